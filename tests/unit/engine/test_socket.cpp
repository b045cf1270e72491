// Reachability: splitting host:port at the last ':', connecting, options.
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
    Loopback(int family, bool listening)
    {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

TEST(Socket, ListeningPortAnswers)
{
    Loopback server(AF_INET, true);
    ASSERT_TRUE(server.ok());
    SyserrCapture capture;
    EXPECT_EQ(0, kv_test_connect(("127.0.0.1:" + server.port()).c_str()));
    EXPECT_TRUE(capture.messages().empty());
}

TEST(Socket, SplitAtTheLastColonReachesIpv6)
{
    Loopback server(AF_INET6, true);
    if (!server.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    SyserrCapture capture;
    EXPECT_EQ(0, kv_test_connect(("::1:" + server.port()).c_str()));
}

TEST(Socket, RefusedPortFails)
{
    Loopback closed(AF_INET, false);
    ASSERT_TRUE(closed.ok());
    SyserrCapture capture;
    EXPECT_EQ(1, kv_test_connect(("127.0.0.1:" + closed.port()).c_str()));
    std::vector<std::string> want = {"failed to connect to 127.0.0.1:" + closed.port()};
    EXPECT_EQ(want, capture.messages());
}

TEST(Socket, MalformedAddressesFailWithTheirReports)
{
    const char *resolve = "failed to get connect socket addresses; ";
    struct {
        const char *address;
        std::vector<std::string> report_prefixes;
    } cases[] = {
        {"host", {"invalid port"}},
        // glibc takes the empty service as port 0, which refuses
        {"127.0.0.1:", {"failed to connect to 127.0.0.1:"}},
        {"fe80::1", {resolve, "failed to connect to fe80::1"}},  // host "fe80:", port "1"
        {"127.0.0.1:3262/sub", {resolve, "failed to connect to 127.0.0.1:3262/sub"}},
    };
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
    ASSERT_EQ(0, kv_connect_socket(&fd, "127.0.0.1", server.port().c_str(), 1000));
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    struct timeval tv = {0, 0};
    socklen_t len = sizeof tv;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len));
    EXPECT_EQ(60, tv.tv_sec);
    int rcvbuf = 0;
    len = sizeof rcvbuf;
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len));
    EXPECT_EQ(2 * 61440, rcvbuf);  // the kernel doubles what was asked for
    close(fd);
}

}  // namespace
