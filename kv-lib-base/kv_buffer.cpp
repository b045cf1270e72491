// Growable buffers, counted texts and decimal conversions.
#include "kv_buffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int dyn_buffer_create(dyn_buffer **slot, uint64_t capacity)
{
    // A buffer can only be created into an empty slot. calloc zeroes the struct, so a buffer made
    // with capacity 0 starts with used 0, capacity 0 and null bytes, and gets its storage from the
    // first reserve.
    if (slot == nullptr || *slot != nullptr)
        return 1;
    dyn_buffer *b = static_cast<dyn_buffer *>(calloc(1, sizeof(dyn_buffer)));
    if (b == nullptr)
        return 1;
    if (capacity > 0) {
        // On a platform whose size_t is narrower than 64 bits, a capacity that cannot be passed to
        // calloc is refused rather than truncated.
        if (capacity > SIZE_MAX) {
            free(b);
            return 1;
        }
        b->bytes = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(capacity)));
        if (b->bytes == nullptr) {
            free(b);
            return 1;
        }
        b->capacity = capacity;
    }
    // The buffer starts as a one-element ring linked to itself, as ring_insert_after and
    // ring_unlink expect.
    b->prev = b;
    b->next = b;
    *slot = b;
    return 0;
}

int dyn_buffer_destroy(dyn_buffer **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    free((*slot)->bytes);
    free(*slot);
    *slot = nullptr;
    return 0;
}

int dyn_buffer_reserve(dyn_buffer *buffer, uint64_t n)
{
    if (buffer == nullptr || n == 0)
        return 1;
    // Refuses a buffer whose used length exceeds its capacity, because capacity - used would wrap
    // to a huge value and skip the growth.
    if (buffer->used > buffer->capacity)
        return 1;
    if (buffer->capacity - buffer->used >= n)
        return 0;
    // Example: used 10, capacity 12, n 5 leaves 2 free bytes, which is too few, so the buffer is
    // reallocated to exactly 15 bytes.
    uint64_t wanted = buffer->used + n;
    if (wanted < buffer->used || wanted > SIZE_MAX)
        return 1;  // overflow
    void *grown = realloc(buffer->bytes, static_cast<size_t>(wanted));
    if (grown == nullptr)
        return 1;
    buffer->bytes = static_cast<unsigned char *>(grown);
    buffer->capacity = wanted;
    return 0;
}

int dyn_buffer_append(dyn_buffer *buffer, const void *bytes, uint64_t n)
{
    // Reserving before the copy means a failed append leaves the buffer untouched; n 0 fails
    // inside reserve.
    if (bytes == nullptr || dyn_buffer_reserve(buffer, n) != 0)
        return 1;
    memcpy(buffer->bytes + buffer->used, bytes, static_cast<size_t>(n));
    buffer->used += n;
    return 0;
}

int dyn_buffer_append_cb(const char *bytes, size_t n, void *buffer)
{
    return dyn_buffer_append(static_cast<dyn_buffer *>(buffer), bytes, n) == 0 ? 0 : -1;
}

int dyn_buffer_vprintf(dyn_buffer *buffer, const char *fmt, va_list ap)
{
    if (buffer == nullptr || fmt == nullptr)
        return 1;
    va_list measure;
    va_copy(measure, ap);
    // The text's length is measured on a copy of the list, because vsnprintf consumes the va_list
    // it is given.
    int length = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length <= 0)
        return 1;  // an empty formatted text counts as a failure
    uint64_t l = static_cast<uint64_t>(length);
    // One byte more than the text is reserved for the terminating NUL. For "%d" with 42, length is
    // 2, 3 bytes are reserved and used grows by 2, so the NUL sits just past the used length.
    if (dyn_buffer_reserve(buffer, l + 1) != 0)
        return 1;
    va_list out;
    va_copy(out, ap);
    int written = vsnprintf(reinterpret_cast<char *>(buffer->bytes + buffer->used), static_cast<size_t>(l + 1), fmt, out);
    va_end(out);
    if (written != length)
        return 1;
    buffer->used += l;
    return 0;
}

int dyn_buffer_printf(dyn_buffer *buffer, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int result = dyn_buffer_vprintf(buffer, fmt, ap);
    va_end(ap);
    return result;
}

int dyn_buffer_get(const dyn_buffer *buffer, unsigned char **bytes, uint64_t *used)
{
    // A null buffer leaves both outputs untouched and still returns 0.
    if (buffer != nullptr) {
        if (bytes != nullptr)
            *bytes = buffer->bytes;
        if (used != nullptr)
            *used = buffer->used;
    }
    return 0;
}

int dyn_buffer_span(dyn_buffer *buffer, unsigned char **out, uint64_t p, uint64_t n)
{
    if (buffer == nullptr || out == nullptr)
        return 1;
    // Inside the current capacity, used is moved to p and n bytes are reserved from there, so the
    // capacity becomes at least p + n. A zero n fails on this path because reserve refuses 0.
    if (p < buffer->capacity) {
        uint64_t old = buffer->used;
        buffer->used = p;
        if (dyn_buffer_reserve(buffer, n) != 0) {
            buffer->used = old;
            return 1;
        }
    } else {
        uint64_t old = buffer->used;
        // Beyond the capacity, used is set to the capacity so that the reserve grows the buffer to
        // exactly p + n. Example: capacity 8, p 10, n 4 gives extra 6 and capacity 14. The bytes
        // between the old capacity and p are not initialised by realloc.
        uint64_t extra = p + n - buffer->capacity;
        if (p + n < p) // overflow
            return 1;
        buffer->used = buffer->capacity;
        if (dyn_buffer_reserve(buffer, extra) != 0) {
            buffer->used = old;
            return 1;
        }
        buffer->used = p;
    }
    *out = buffer->bytes + p;
    return 0;
}

int dyn_buffer_span_zero(dyn_buffer *buffer, unsigned char **out, uint64_t p, uint64_t n)
{
    if (dyn_buffer_span(buffer, out, p, n) != 0)
        return 1;
    // Zeroing gives the caller a known region of n bytes, which the plain span does not.
    memset(*out, 0, static_cast<size_t>(n));
    return 0;
}

int counted_text_dup(counted_text *text, const char *src, uint64_t n)
{
    // Only an empty text is filled. n below SIZE_MAX keeps n + 1 from wrapping.
    if (text == nullptr || text->text != nullptr || src == nullptr || n == 0 || n >= SIZE_MAX)
        return 1;
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr)
        return 1;
    memcpy(copy, src, static_cast<size_t>(n));
    copy[n] = '\0';
    text->text = copy;
    return 0;
}

int counted_text_set(counted_text *text, const char *src, uint64_t n)
{
    if (text == nullptr)
        return 1;
    text->length = n;
    return counted_text_dup(text, src, n);
}

int counted_text_copy(counted_text *dst, const counted_text *src)
{
    if (src == nullptr)
        return 1;
    return counted_text_set(dst, src->text, src->length);
}

int parse_u64(const char *text, uint64_t n, uint64_t *out)
{
    if (text == nullptr || out == nullptr || n == 0)
        return 1;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno == EINVAL || errno == ERANGE)
        return 1;
    // The parse must stop exactly at n bytes. "12a" with n 3 stops after 2 and fails, and digits
    // that continue past n fail the same way.
    if (end == nullptr || static_cast<uint64_t>(end - text) != n)
        return 1;
    *out = static_cast<uint64_t>(value);
    return 0;
}

int parse_int(const char *text, uint64_t n, int32_t *out)
{
    if (text == nullptr || out == nullptr || n == 0)
        return 1;
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno == EINVAL || errno == ERANGE)
        return 1;
    if (end == nullptr || static_cast<uint64_t>(end - text) != n)
        return 1;
    *out = static_cast<int32_t>(value);
    return 0;
}

int format_u64(uint64_t value, char **out, uint64_t *length)
{
    if (out == nullptr || length == nullptr)
        return 1;
    // The length is measured first. Because calloc zeroes the block, it holds the digits and a
    // terminating NUL.
    int l = snprintf(nullptr, 0, "%lu", static_cast<unsigned long>(value));
    if (l <= 0)
        return 1;
    char *text = static_cast<char *>(calloc(1, static_cast<size_t>(l) + 1));
    if (text == nullptr)
        return 1;
    snprintf(text, static_cast<size_t>(l) + 1, "%lu", static_cast<unsigned long>(value));
    *out = text;
    *length = static_cast<uint64_t>(l);
    return 0;
}

int mem_free(void *slot)
{
    // slot is the address of a pointer variable. Example: char *p; mem_free(&p) frees p and sets
    // it to null.
    void **p = static_cast<void **>(slot);
    if (p == nullptr || *p == nullptr)
        return 1;
    free(*p);
    *p = nullptr;
    return 0;
}
