// Address texts and their reachability: the one reading of an address that
// every field of the console uses, then resolve and connect with a bounded
// wait. 0 for success, 1 for failure (reported).
#ifndef KV_SOCKET_H
#define KV_SOCKET_H

#include <string>

#include <sys/socket.h>

struct kv_connection {
    int fd;  // -1 when none
    unsigned char local[28];
    socklen_t local_length;
    unsigned char remote[28];
    socklen_t remote_length;
};

struct addrinfo;

// An address text taken apart.
struct kv_address {
    std::string host;  // name, IPv4 or IPv6 address; an IPv6 address without brackets
    unsigned port;     // 1 to 65535; 0 when the text names none
};

// Reads an address text, the same way for every field:
//   "[addr]:port" and "[addr]"  an IPv6 address in brackets;
//   "name:port", "ipv4:port"    split at the one ":";
//   "name", "ipv4"              no port;
//   a bare IPv6 address         no port ("fe80::1"), except that when the
//                               part before its last ":" is an IPv6 address
//                               of its own and the rest a port, that is read
//                               as address and port ("::1:3262": ::1, 3262);
//                               brackets say which is meant.
// Ports are decimal, 1 to 65535. A host is never empty, never begins with
// "-" (a tool would take it for an option) and holds no control character
// or blank. 1 on refusal, with the reason in why (nothing reported).
int kv_address_parse(const char *text, kv_address *out, std::string *why);
// The host as written before a port or alone: an IPv6 address in brackets.
std::string kv_address_host_text(const kv_address &address);
// Host and port as one text ("[::1]:22", "host:22"); the host alone when the
// address has no port.
std::string kv_address_text(const kv_address &address);
// True when text could be taken for an option by a tool or holds a control
// character: it begins with "-" or holds a byte below 0x20 or 0x7f.
bool kv_text_option_like(const char *text);

// 0 when a TCP connection to address (read by kv_address_parse; it must name
// a port) could be opened and closed.
int kv_test_connect(const char *address);
// A connected, blocking socket in *fd that the caller closes.
int kv_connect_socket(int *fd, const char *host, const char *port, int timeout_ms);
int connect_socket(const char *host, const char *port, kv_connection *record, int timeout_ms);
int connect_socket_loop(kv_connection *record, struct addrinfo *list, int timeout_ms);

#endif
