// Reachability of addresses: split, resolve, connect with a bounded wait.
#include "kv_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "kv_log.h"

namespace {

// Receive buffer size in bytes; attempt sets it before calling connect, so it is already in place
// while the connection is being set up.
const int receive_buffer_size = 61440;
// Send timeout in seconds, set once a connection is up, so a send that blocks fails after this
// long instead of waiting without end.
const int send_timeout_s = 60;

int set_nonblocking(int fd)
{
    // Reads the current status flags and ORs in O_NONBLOCK, so other status flags are kept; a
    // failure of either fcntl call is reported.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return SYSERR_ERRNO("failed to set non-blocking flag on socket");
    return 0;
}

int set_cloexec(int fd)
{
    // Descriptor flags (F_GETFD) are separate from the status flags above; this sets FD_CLOEXEC
    // again even though the socket was already created with SOCK_CLOEXEC.
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
        return SYSERR_ERRNO("failed to set cloexec flag on socket");
    return 0;
}

int clear_nonblocking(int fd)
{
    // Masks out O_NONBLOCK only, keeping every other status flag.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return SYSERR_ERRNO("failed to clear non-blocking flag on socket");
    return 0;
}

// One attempt on an open socket; 0 when connected and the record is filled.
int attempt(kv_connection *record, const struct addrinfo *ai, int timeout_ms)
{
    int fd = record->fd;
    // Non-blocking for the connect call, so connect returns at once with EINPROGRESS instead of
    // waiting out the kernel's own connect timeout.
    if (set_nonblocking(fd) != 0)
        return SYSERR_ERRNO("failed to set non-blocking flag on socket");
    if (set_cloexec(fd) != 0)
        return SYSERR_ERRNO("failed to set cloexec flag on socket");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_size, sizeof receive_buffer_size) != 0)
        return SYSERR_ERRNO("failed to set socket receive buffer size");
    // An immediate error other than EINPROGRESS (a refusal, for example) returns 1 without a
    // report, so the caller's loop moves on to the next address.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS)
        return 1;
    // Blocking again before the wait: the pending connect keeps going, poll still reports when it
    // finishes, and the caller gets back a blocking socket.
    if (clear_nonblocking(fd) != 0)
        return SYSERR_ERRNO("failed to set blocking flag on socket");

    // The wait is in whole seconds: 1500 ms waits one second. poll rather
    // than select, so that a descriptor above FD_SETSIZE is still safe.
    struct pollfd pfd = {fd, POLLOUT, 0};
    int ready;
    // An interrupted poll is restarted with the full timeout.
    do
        ready = poll(&pfd, 1, (timeout_ms / 1000) * 1000);
    while (ready < 0 && errno == EINTR);
    // A result of 0 means the wait ran out; no writable, error or hangup event also counts as
    // failure.
    if (ready <= 0 || (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
        return 1;
    // Readiness alone does not mean success: SO_ERROR holds the connect result, and any nonzero
    // value (refused, unreachable) fails this address.
    int pending = 0;
    socklen_t pending_length = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pending_length) != 0 || pending != 0)
        return 1;

    // The buffer holds 28 bytes, room for an IPv6 socket address; getsockname truncates anything
    // longer and returns the real length.
    socklen_t local_length = sizeof record->local;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(record->local), &local_length) != 0)
        return SYSERR_ERRNO("failed to get the local socket address structure");
    struct timeval send_timeout = {send_timeout_s, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
        return SYSERR_ERRNO("failed to set socket timeout");
    // The local length is stored only after every step has succeeded.
    record->local_length = local_length;
    return 0;
}

// An IPv6 address, optionally with a zone ("fe80::1%eth0").
bool ipv6_text(const std::string &text)
{
    // With no '%', npos makes substr take the whole text.
    const size_t percent = text.find('%');
    const std::string address = text.substr(0, percent);
    // A trailing '%' with no zone ("fe80::1%") is refused.
    if (percent != std::string::npos && percent + 1 == text.size())
        return false;
    unsigned char bytes[16];
    // Only the part before '%' is checked; inet_pton returns 1 only for a well-formed IPv6
    // address.
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// A decimal port of 1 to 65535 (no sign, no blank, no service name).
bool port_text(const std::string &text, unsigned *port)
{
    // Digits only, so a sign, blank or service name fails; at most five digits keeps strtoul far
    // from overflow.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = strtoul(text.c_str(), nullptr, 10);
    // "0" and "00000" fail the lower bound; "99999" fails the upper one.
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<unsigned>(value);
    return true;
}

// Always returns 1; the reason is stored only when the caller asked for it.
int refuse(std::string *why, const std::string &reason)
{
    if (why)
        *why = reason;
    return 1;
}

}  // namespace

bool kv_text_option_like(const char *text)
{
    // A null text is not treated as option-like.
    if (text == nullptr)
        return false;
    if (text[0] == '-')
        return true;
    // The cast to unsigned char keeps bytes of 0x80 and above (UTF-8) from counting as below 0x20
    // where char is signed.
    for (const char *c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return true;
    return false;
}

int kv_address_parse(const char *text, kv_address *out, std::string *why)
{
    if (text == nullptr || out == nullptr)
        return refuse(why, "invalid parameter");
    const std::string all = text;
    std::string host;
    std::string port;
    bool bracketed = false;
    if (!all.empty() && all[0] == '[') {
        const size_t close = all.find(']');
        if (close == std::string::npos)
            return refuse(why, "unclosed bracket");
        // "[]" gives an empty host, which ipv6_text then refuses.
        host = all.substr(1, close - 1);
        const std::string rest = all.substr(close + 1);
        // "[::1]" with nothing after the bracket leaves the port empty, so the address has no
        // port.
        if (!rest.empty()) {
            if (rest[0] != ':')
                return refuse(why, "text after the bracket");
            port = rest.substr(1);
            if (port.empty())
                return refuse(why, "empty port");
        }
        if (!ipv6_text(host))
            return refuse(why, "not an IPv6 address in brackets");
        bracketed = true;
    } else {
        const size_t last = all.rfind(':');
        // The number of colons picks the reading: two or more means a bare IPv6 address, one
        // splits host from port.
        const size_t colons = static_cast<size_t>(std::count(all.begin(), all.end(), ':'));
        unsigned ignored = 0;
        if (colons >= 2) {
            // "::1:3262" is ::1 at port 3262; "fe80::1" is one address
            const std::string before = all.substr(0, last), after = all.substr(last + 1);
            if (ipv6_text(before) && port_text(after, &ignored)) {
                host = before;
                port = after;
            } else if (ipv6_text(all)) {
                host = all;
            } else {
                return refuse(why, "not an address");
            }
            // Marked bracketed so the character check below is skipped; ipv6_text has already
            // vetted the host.
            bracketed = true;
        } else if (colons == 1) {
            // "host:" is refused here for its empty port; ":22" gets past this and is refused
            // below for its empty host.
            host = all.substr(0, last);
            port = all.substr(last + 1);
            if (port.empty())
                return refuse(why, "empty port");
        } else {
            host = all;
        }
    }
    if (host.empty())
        return refuse(why, "empty host");
    if (kv_text_option_like(host.c_str()))
        return refuse(why, host[0] == '-' ? "host begins with '-'" : "control character in host");
    if (!bracketed && host.find_first_of(" \t[]/") != std::string::npos)
        return refuse(why, "invalid character in host");
    // Stays 0 when the text names no port, which means "none" in kv_address.
    unsigned number = 0;
    if (!port.empty() && !port_text(port, &number))
        return refuse(why, "invalid port " + port + " (1 to 65535)");
    // The output is written only on success, so a refusal leaves it unchanged.
    out->host = host;
    out->port = number;
    return 0;
}

std::string kv_address_host_text(const kv_address &address)
{
    // A host from kv_address_parse can hold a colon only when it is an IPv6 address, which needs
    // brackets before a port.
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]";
    return address.host;
}

std::string kv_address_text(const kv_address &address)
{
    std::string text = kv_address_host_text(address);
    // Port 0 means none, so the text is the host alone.
    if (address.port != 0)
        text += ":" + std::to_string(address.port);
    return text;
}

int connect_socket_loop(kv_connection *record, struct addrinfo *list, int timeout_ms)
{
    if (record == nullptr)
        return SYSERR("invalid parameter");
    // Addresses are tried in resolver order; the first one that connects returns with its socket
    // still open in the record.
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        socklen_t remote_length = ai->ai_addrlen;
        // The copy is clipped to the 28-byte buffer.
        if (remote_length > sizeof record->remote)
            remote_length = sizeof record->remote;
        memcpy(record->remote, ai->ai_addr, remote_length);
        record->remote_length = remote_length;

        // Close-on-exec from the start: the worker thread may start a command
        // between socket() and a later fcntl.
        record->fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        // A family that cannot be opened is skipped rather than ending the loop.
        if (record->fd == -1)
            continue;
        if (attempt(record, ai, timeout_ms) == 0)
            return 0;
        // After each failed address the socket is closed and fd reset, so when the loop returns 1
        // the record holds fd -1.
        if (close(record->fd) != 0)
            SYSERR_ERRNO("failed to close socket");
        record->fd = -1;
    }
    // Returned without a report when every address fails or the list is empty; the callers report
    // it.
    return 1;
}

int connect_socket(const char *host, const char *port, kv_connection *record, int timeout_ms)
{
    if (host == nullptr || port == nullptr || record == nullptr)
        return SYSERR("invalid host and port");
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // AF_UNSPEC returns both IPv4 and IPv6 addresses, so the loop can fall back from one family to
    // the other.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, port, &hints, &list);
    if (rc != 0)
        return SYSERR("failed to get connect socket addresses; %s", gai_strerror(rc));
    int result = connect_socket_loop(record, list, timeout_ms);
    // Freed once the loop is done; the record keeps its own copy of the remote address, not a
    // pointer into the list.
    freeaddrinfo(list);
    return result;
}

int kv_connect_socket(int *fd, const char *host, const char *port, int timeout_ms)
{
    if (fd == nullptr)
        return SYSERR("invalid parameter");
    kv_connection record;
    // Zeroed, then fd set to -1, so the record never holds a stale descriptor.
    memset(&record, 0, sizeof record);
    record.fd = -1;
    if (connect_socket(host, port, &record, timeout_ms) != 0)
        return SYSERR("failed to connect to %s:%s", host ? host : "(null)", port ? port : "(null)");
    *fd = record.fd;
    return 0;
}

int kv_test_connect(const char *address)
{
    if (address == nullptr)
        return SYSERR("invalid parameter");
    kv_address parsed;
    std::string why;
    if (kv_address_parse(address, &parsed, &why) != 0)
        return SYSERR("invalid address -- %s: %s", address, why.c_str());
    // A reachability test needs a port, so a bare host is refused.
    if (parsed.port == 0)
        return SYSERR("invalid port -- %s", address);
    // the number checked here is the one connected to (the resolver would
    // wrap 99999 to 34463)
    const std::string port = std::to_string(parsed.port);
    int fd = -1;
    // 1000 ms gives a one-second wait for each resolved address.
    int result = kv_connect_socket(&fd, parsed.host.c_str(), port.c_str(), 1000);
    if (result == 0)
        close(fd);
    return result;
}
