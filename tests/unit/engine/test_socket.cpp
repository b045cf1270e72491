// Address texts read one way, reachability: connecting, options.
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_socket.h"

namespace {

// A TCP socket bound to an ephemeral port of a loopback address; listening
// or not (then connections are refused).
class Loopback {
public:
    // Binds to port 0 of the family's loopback address so the kernel picks a free port, which
    // getsockname then reads back for port(). The && chain stops at the first failing step and
    // leaves ok_ false, so each test checks ok() before it uses port().
    Loopback(int family, bool listening)
    {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing the storage leaves the port field at 0, and a zero port is what makes bind
        // choose an ephemeral port.
        sockaddr_storage ss;
        memset(&ss, 0, sizeof ss);
        socklen_t len;
        if (family == AF_INET) {
            sockaddr_in *in = reinterpret_cast<sockaddr_in *>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *in;
        } else {
            sockaddr_in6 *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof *in6;
        }
        // With listening false the socket is bound but never listens, so nothing else can take the
        // port and a connect to it is refused.
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
              (!listening || listen(fd_, 4) == 0) &&
              getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    ~Loopback()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_;
    bool ok_;
    unsigned port_ = 0;
};

// A reachable host:port must connect with result 0 and leave no diagnostic behind.
TEST(Socket, ListeningPortAnswers)
{
    Loopback server(AF_INET, true);
    ASSERT_TRUE(server.ok());
    SyserrCapture capture;
    EXPECT_EQ(0, kv_test_connect(("127.0.0.1:" + server.port()).c_str()));
    EXPECT_TRUE(capture.messages().empty());
}

// "::1:<port>" reads as the address before the last colon plus a port, and "[::1]:<port>" as the
// bracketed form; both must reach the same listener. A host that cannot bind the IPv6 loopback
// skips the test rather than failing it.
TEST(Socket, Ipv6InBracketsOrWithAPortAfterItsLastColonIsReached)
{
    Loopback server(AF_INET6, true);
    if (!server.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    for (const std::string &address : {"::1:" + server.port(), "[::1]:" + server.port()}) {
        SyserrCapture capture;
        EXPECT_EQ(0, kv_test_connect(address.c_str())) << address;
        EXPECT_TRUE(capture.messages().empty()) << address;
    }
}

// One reading of an address for every field: host, port (0: none), or the
// reason it is refused.
TEST(Address, EveryFormReadsOneWay)
{
    struct {
        const char *text;
        const char *host;  // null: refused
        unsigned port;
        const char *written;  // kv_address_text
        const char *why;      // the refusal's reason starts so
    } cases[] = {
        {"host", "host", 0, "host", ""},
        {"host:22", "host", 22, "host:22", ""},
        {"10.0.0.5", "10.0.0.5", 0, "10.0.0.5", ""},
        {"10.0.0.5:3262", "10.0.0.5", 3262, "10.0.0.5:3262", ""},
        {"[::1]:3262", "::1", 3262, "[::1]:3262", ""},
        {"[::1]", "::1", 0, "[::1]", ""},
        {"[fe80::1%eth0]:22", "fe80::1%eth0", 22, "[fe80::1%eth0]:22", ""},
        {"fe80::1", "fe80::1", 0, "[fe80::1]", ""},  // a bare address: no port
        {"::1", "::1", 0, "[::1]", ""},
        {"::1:2222", "::1", 2222, "[::1]:2222", ""},  // the address before the last ":" and a port
        {"2001:db8::7", "2001:db8::7", 0, "[2001:db8::7]", ""},
        {"host:65535", "host", 65535, "host:65535", ""},
        {"host:1", "host", 1, "host:1", ""},
        {"127.0.0.1:99999", nullptr, 0, "", "invalid port"},  // the resolver would wrap it to 34463
        {"host:0", nullptr, 0, "", "invalid port"},
        {"host:65536", nullptr, 0, "", "invalid port"},
        {"host:+22", nullptr, 0, "", "invalid port"},
        {"host:ssh", nullptr, 0, "", "invalid port"},
        {"host:22/sub", nullptr, 0, "", "invalid port"},
        {"host:", nullptr, 0, "", "empty port"},
        {"[::1]:", nullptr, 0, "", "empty port"},
        {"[::1", nullptr, 0, "", "unclosed bracket"},
        {"[::1]x", nullptr, 0, "", "text after the bracket"},
        {"[host]:22", nullptr, 0, "", "not an IPv6 address"},
        {"a:b:c", nullptr, 0, "", "not an address"},
        {"", nullptr, 0, "", "empty host"},
        {":22", nullptr, 0, "", "empty host"},
        {"-oProxyCommand=touch X", nullptr, 0, "", "host begins with '-'"},
        {"-h:22", nullptr, 0, "", "host begins with '-'"},
        {"a\nb:22", nullptr, 0, "", "control character"},
        {"a\x7f", nullptr, 0, "", "control character"},
        {"a b:22", nullptr, 0, "", "invalid character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Pre-filling the output with a host and a port makes each accepted case prove that
        // parsing overwrote both fields.
        kv_address address{"unchanged", 7};
        std::string why;
        const int rc = kv_address_parse(c.text, &address, &why);
        if (c.host == nullptr) {
            EXPECT_EQ(1, rc);
            // rfind(prefix, 0) is 0 only when why starts with the expected text, so a refusal may
            // carry more detail after its reason.
            EXPECT_EQ(0u, why.rfind(c.why, 0)) << why;
            continue;
        }
        ASSERT_EQ(0, rc) << why;
        EXPECT_EQ(c.host, address.host);
        EXPECT_EQ(c.port, address.port);
        // kv_address_text writes an IPv6 host back in brackets even when it was read bare; for
        // example "::1:2222" comes back as "[::1]:2222".
        EXPECT_EQ(c.written, kv_address_text(address));
    }
}

TEST(Address, OptionLikeTexts)
{
    // A text counts as option-like when it begins with '-' or holds a control byte such as tab,
    // 0x01 or 0x7f. A '-' later in the text, a backslash, the empty text and non-ASCII UTF-8 bytes
    // do not count.
    for (const char *text : {"-", "-x", "--json", "a\tb", "\x01", "x\x7f"})
        EXPECT_TRUE(kv_text_option_like(text)) << text;
    for (const char *text : {"", "a-b", "x -y", "CORP\\alice", "\xc3\xa9"})
        EXPECT_FALSE(kv_text_option_like(text)) << text;
}

TEST(Socket, APortOutOfRangeIsRefusedBeforeAnyConnection)
{
    // 99999 wraps to 34463 in the resolver: that port listens here, and
    // the test must still fail
    Loopback server(AF_INET, true);
    ASSERT_TRUE(server.ok());
    // Adding 65536 keeps the low 16 bits equal to the listening port: a listener on 40000 gives
    // 105536, and 105536 - 65536 = 40000. The connect must still fail with one "invalid address"
    // report, which shows the range check happens before any resolver sees the port.
    const std::string wrapped = std::to_string(std::stoul(server.port()) + 65536);
    SyserrCapture capture;
    EXPECT_EQ(1, kv_test_connect(("127.0.0.1:" + wrapped).c_str()));
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_EQ(0u, capture.messages()[0].rfind("invalid address -- 127.0.0.1:" + wrapped, 0)) << capture.messages()[0];
}

TEST(Socket, RefusedPortFails)
{
    Loopback closed(AF_INET, false);
    ASSERT_TRUE(closed.ok());
    SyserrCapture capture;
    EXPECT_EQ(1, kv_test_connect(("127.0.0.1:" + closed.port()).c_str()));
    // The report is compared whole, not by prefix, and it must be the only one.
    std::vector<std::string> want = {"failed to connect to 127.0.0.1:" + closed.port()};
    EXPECT_EQ(want, capture.messages());
}

TEST(Socket, MalformedAddressesFailWithTheirReports)
{
    struct {
        const char *address;
        std::vector<std::string> report_prefixes;
    } cases[] = {
        {"host", {"invalid port -- host"}},
        {"fe80::1", {"invalid port -- fe80::1"}},  // one address without a port
        {"127.0.0.1:", {"invalid address -- 127.0.0.1:"}},
        {"127.0.0.1:3262/sub", {"invalid address -- 127.0.0.1:3262/sub"}},
    };
    // Each address must fail with result 1 and exactly as many reports as prefixes, each report
    // starting with its prefix in order. "host" and "fe80::1" parse but have no port, so they are
    // reported as an invalid port rather than an invalid address.
    for (const auto &c : cases) {
        SyserrCapture capture;
        EXPECT_EQ(1, kv_test_connect(c.address)) << c.address;
        std::vector<std::string> messages = capture.messages();
        ASSERT_EQ(c.report_prefixes.size(), messages.size()) << c.address;
        for (size_t i = 0; i < messages.size(); i++)
            EXPECT_EQ(0u, messages[i].rfind(c.report_prefixes[i], 0)) << messages[i];
    }
}

TEST(Socket, ConnectedSocketIsBlockingCloexecWithItsOptions)
{
    Loopback server(AF_INET, true);
    ASSERT_TRUE(server.ok());
    int fd = -1;
    // kv_connect_socket fills fd with a connected socket. The checks that follow read back its
    // file-status flags, its descriptor flags and two socket options, and the test closes the
    // descriptor itself.
    ASSERT_EQ(0, kv_connect_socket(&fd, "127.0.0.1", server.port().c_str(), 1000));
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    struct timeval tv = {0, 0};
    socklen_t len = sizeof tv;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len));
    // Only the whole seconds of the send timeout are compared.
    EXPECT_EQ(60, tv.tv_sec);
    int rcvbuf = 0;
    len = sizeof rcvbuf;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len));
    EXPECT_EQ(2 * 61440, rcvbuf);  // the kernel doubles what was asked for
    close(fd);
}

}  // namespace
