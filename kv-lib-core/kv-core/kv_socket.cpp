// Reachability of addresses: split, resolve, connect with a bounded wait.
#include "kv_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "kv_log.h"

namespace {

const int receive_buffer_size = 61440;
const int send_timeout_s = 60;

int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return SYSERR_ERRNO("failed to set non-blocking flag on socket");
    return 0;
}

int set_cloexec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
        return SYSERR_ERRNO("failed to set cloexec flag on socket");
    return 0;
}

int clear_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return SYSERR_ERRNO("failed to clear non-blocking flag on socket");
    return 0;
}

// One attempt on an open socket; 0 when connected and the record is filled.
int attempt(kv_connection *record, const struct addrinfo *ai, int timeout_ms)
{
    int fd = record->fd;
    if (set_nonblocking(fd) != 0)
        return SYSERR_ERRNO("failed to set non-blocking flag on socket");
    if (set_cloexec(fd) != 0)
        return SYSERR_ERRNO("failed to set cloexec flag on socket");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_size, sizeof receive_buffer_size) != 0)
        return SYSERR_ERRNO("failed to set socket receive buffer size");
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS)
        return 1;
    if (clear_nonblocking(fd) != 0)
        return SYSERR_ERRNO("failed to set blocking flag on socket");

    // The wait is in whole seconds: 1500 ms waits one second. poll rather
    // than select, so that a descriptor above FD_SETSIZE is still safe.
    struct pollfd pfd = {fd, POLLOUT, 0};
    int ready;
    do
        ready = poll(&pfd, 1, (timeout_ms / 1000) * 1000);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
        return 1;
    int pending = 0;
    socklen_t pending_length = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pending_length) != 0 || pending != 0)
        return 1;

    socklen_t local_length = sizeof record->local;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(record->local), &local_length) != 0)
        return SYSERR_ERRNO("failed to get the local socket address structure");
    struct timeval send_timeout = {send_timeout_s, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) != 0)
        return SYSERR_ERRNO("failed to set socket timeout");
    record->local_length = local_length;
    return 0;
}

}  // namespace

int connect_socket_loop(kv_connection *record, struct addrinfo *list, int timeout_ms)
{
    if (record == nullptr)
        return SYSERR("invalid parameter");
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        socklen_t remote_length = ai->ai_addrlen;
        if (remote_length > sizeof record->remote)
            remote_length = sizeof record->remote;
        memcpy(record->remote, ai->ai_addr, remote_length);
        record->remote_length = remote_length;

        // Close-on-exec from the start: the worker thread may start a command
        // between socket() and a later fcntl.
        record->fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (record->fd == -1)
            continue;
        if (attempt(record, ai, timeout_ms) == 0)
            return 0;
        if (close(record->fd) != 0)
            SYSERR_ERRNO("failed to close socket");
        record->fd = -1;
    }
    return 1;
}

int connect_socket(const char *host, const char *port, kv_connection *record, int timeout_ms)
{
    if (host == nullptr || port == nullptr || record == nullptr)
        return SYSERR("invalid host and port");
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, port, &hints, &list);
    if (rc != 0)
        return SYSERR("failed to get connect socket addresses; %s", gai_strerror(rc));
    int result = connect_socket_loop(record, list, timeout_ms);
    freeaddrinfo(list);
    return result;
}

int kv_connect_socket(int *fd, const char *host, const char *port, int timeout_ms)
{
    if (fd == nullptr)
        return SYSERR("invalid parameter");
    kv_connection record;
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
    char *copy = strdup(address);
    if (copy == nullptr)
        return SYSERR("out of memory");
    char *colon = strrchr(copy, ':');
    if (colon == nullptr) {
        free(copy);
        return SYSERR("invalid port");
    }
    *colon = '\0';
    int fd = -1;
    int result = kv_connect_socket(&fd, copy, colon + 1, 1000);
    if (result == 0)
        close(fd);
    free(copy);
    return result;
}
