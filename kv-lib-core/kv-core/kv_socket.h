// Reachability of addresses: split host:port at the last ':', resolve, connect
// with a bounded wait. 0 for success, 1 for failure (reported).
#ifndef KV_SOCKET_H
#define KV_SOCKET_H

#include <sys/socket.h>

struct kv_connection {
    int fd;  // -1 when none
    unsigned char local[28];
    socklen_t local_length;
    unsigned char remote[28];
    socklen_t remote_length;
};

struct addrinfo;

// 0 when a TCP connection to address ("host:port") could be opened and closed.
int kv_test_connect(const char *address);
// A connected, blocking socket in *fd that the caller closes.
int kv_connect_socket(int *fd, const char *host, const char *port, int timeout_ms);
int connect_socket(const char *host, const char *port, kv_connection *record, int timeout_ms);
int connect_socket_loop(kv_connection *record, struct addrinfo *list, int timeout_ms);

#endif
