// Growable byte buffers, counted texts and exact decimal conversions.
//
// Contract
// - 0 for success, 1 for failure, unless noted. Nothing here reports: callers do.
// - A failed reserve or append leaves used length, capacity and bytes as they were.
// - Growth is exact: a reserve that needs room makes the capacity exactly
//   used + n (no doubling). Appending 0 bytes fails.
// - Text appended by the printf operations is followed by a NUL inside the
//   allocation that the used length does not count.
#ifndef KV_BUFFER_H
#define KV_BUFFER_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct dyn_buffer {
    uint64_t used;
    uint64_t capacity;
    unsigned char *bytes;  // null while the capacity is 0
    dyn_buffer *prev;      // ring links; a new buffer links to itself
    dyn_buffer *next;
};

int dyn_buffer_create(dyn_buffer **slot, uint64_t capacity);
int dyn_buffer_destroy(dyn_buffer **slot);
int dyn_buffer_reserve(dyn_buffer *buffer, uint64_t n);
int dyn_buffer_append(dyn_buffer *buffer, const void *bytes, uint64_t n);
// Writer-callback form (argument order and result of a jansson dump callback):
// 0 on success, -1 on failure.
int dyn_buffer_append_cb(const char *bytes, size_t n, void *buffer);
int dyn_buffer_printf(dyn_buffer *buffer, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int dyn_buffer_vprintf(dyn_buffer *buffer, const char *fmt, va_list ap);
// Always 0; the bytes stay owned by the buffer.
int dyn_buffer_get(const dyn_buffer *buffer, unsigned char **bytes, uint64_t *used);
// Moves the used length to p and makes room for n bytes from p; the caller
// writes them and adds what it wrote to the used length itself.
int dyn_buffer_span(dyn_buffer *buffer, unsigned char **out, uint64_t p, uint64_t n);
int dyn_buffer_span_zero(dyn_buffer *buffer, unsigned char **out, uint64_t p, uint64_t n);

struct counted_text {
    char *text;       // heap, NUL-terminated; null when empty
    uint64_t length;  // bytes, without the NUL
};

// text must be empty; copies n (> 0) bytes and terminates; length untouched.
int counted_text_dup(counted_text *text, const char *src, uint64_t n);
int counted_text_set(counted_text *text, const char *src, uint64_t n);
int counted_text_copy(counted_text *dst, const counted_text *src);

int parse_u64(const char *text, uint64_t n, uint64_t *out);
int parse_int(const char *text, uint64_t n, int32_t *out);
// "%lu" in a new zeroed allocation of length + 1 bytes.
int format_u64(uint64_t value, char **out, uint64_t *length);
// Frees *slot (any pointer variable, passed as its address) and empties it.
int mem_free(void *slot);

// The ring discipline: a lone element links to itself; an empty ring is a root
// linked to itself. Both operations always succeed. T has `prev` and `next`.
template <typename T> inline void ring_insert_after(T *a, T *b)
{
    // b (with any ring it heads) follows a
    T *a_next = a->next;
    T *b_last = b->prev;
    a->next = b;
    b->prev = a;
    b_last->next = a_next;
    a_next->prev = b_last;
}

template <typename T> inline void ring_unlink(T *e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->prev = e;
    e->next = e;
}

#endif
