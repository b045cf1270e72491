// Buffers, counted texts, numbers and the ring discipline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kv_buffer.h"

namespace {

// Owns one dyn_buffer for a scope: the constructor expects creation to succeed and the destructor
// releases it, so tests need no cleanup of their own.
struct Buffer {
    dyn_buffer *b = nullptr;
    explicit Buffer(uint64_t capacity) { EXPECT_EQ(0, dyn_buffer_create(&b, capacity)); }
    ~Buffer() { dyn_buffer_destroy(&b); }
};

// Create and destroy take the address of a slot. Create needs an empty slot and destroy needs a
// full one, and each returns 1 when the slot is in the wrong state.
TEST(DynBuffer, CreateDestroySlotRule)
{
    dyn_buffer *b = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&b, 8));
    dyn_buffer *kept = b;
    // A second create on the filled slot fails and keeps the first buffer, which the next check
    // confirms by pointer.
    EXPECT_EQ(1, dyn_buffer_create(&b, 8));
    EXPECT_EQ(kept, b);
    EXPECT_EQ(8u, b->capacity);
    EXPECT_EQ(0, b->bytes[7]);  // zeroed
    // A fresh buffer links to itself in both directions, so it is a ring of one, as in the ring
    // test at the end of this file.
    EXPECT_EQ(b, b->next);
    EXPECT_EQ(b, b->prev);
    EXPECT_EQ(0, dyn_buffer_destroy(&b));
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(1, dyn_buffer_destroy(&b));
    EXPECT_EQ(1, dyn_buffer_destroy(nullptr));
}

// Growth is exact, with no doubling: from capacity 0, appending 5 bytes gives capacity 5, and one
// more byte gives 6.
TEST(DynBuffer, GrowthIsExact)
{
    Buffer buf(0);
    // A zero-length append is an error, not a no-op.
    EXPECT_EQ(1, dyn_buffer_append(buf.b, "x", 0));
    EXPECT_EQ(0, dyn_buffer_append(buf.b, "hello", 5));
    EXPECT_EQ(5u, buf.b->capacity);
    EXPECT_EQ(0, dyn_buffer_append(buf.b, "!", 1));
    EXPECT_EQ(6u, buf.b->capacity);
    EXPECT_EQ(6u, buf.b->used);
    EXPECT_EQ(0, memcmp(buf.b->bytes, "hello!", 6));
    EXPECT_EQ(1, dyn_buffer_reserve(buf.b, 0));  // n = 0 fails
    // a reserve that cannot be satisfied leaves the buffer untouched
    EXPECT_EQ(1, dyn_buffer_reserve(buf.b, UINT64_MAX));
    EXPECT_EQ(6u, buf.b->capacity);
    EXPECT_EQ(6u, buf.b->used);
}

// printf keeps a NUL just past the counted bytes, so capacity is one more than used: "abc" gives
// used 3 and capacity 4.
TEST(DynBuffer, PrintfKeepsUncountedNul)
{
    Buffer buf(0);
    ASSERT_EQ(0, dyn_buffer_printf(buf.b, "%s", "abc"));
    EXPECT_EQ(3u, buf.b->used);
    EXPECT_EQ(4u, buf.b->capacity);
    EXPECT_EQ('\0', buf.b->bytes[3]);
    EXPECT_EQ(1, dyn_buffer_printf(buf.b, "%s", ""));  // empty text fails
    // The next printf writes over the old NUL at bytes[3], so the whole buffer reads as the C
    // string "abc-42".
    ASSERT_EQ(0, dyn_buffer_printf(buf.b, "-%d", 42));
    EXPECT_STREQ("abc-42", reinterpret_cast<char *>(buf.b->bytes));
    // The callback form takes the data first and the buffer last, and it reports an empty chunk
    // with -1 rather than 1.
    EXPECT_EQ(0, dyn_buffer_append_cb("z", 1, buf.b));
    EXPECT_EQ(-1, dyn_buffer_append_cb("z", 0, buf.b));
}

// span(buf, &p, offset, n) returns a pointer at offset, sets used to offset and grows capacity to
// offset + n: offset 2 and 6 bytes turn capacity 4 into 8.
TEST(DynBuffer, SpanBelowAndBeyondCapacity)
{
    Buffer buf(4);
    unsigned char *p = nullptr;
    ASSERT_EQ(0, dyn_buffer_span(buf.b, &p, 2, 6));
    EXPECT_EQ(buf.b->bytes + 2, p);
    EXPECT_EQ(2u, buf.b->used);
    EXPECT_EQ(8u, buf.b->capacity);
    // The zeroing form may start past the end: offset 20 with 4 bytes gives used 20, capacity 24,
    // and those 4 bytes read as zero.
    ASSERT_EQ(0, dyn_buffer_span_zero(buf.b, &p, 20, 4));
    EXPECT_EQ(20u, buf.b->used);
    EXPECT_EQ(24u, buf.b->capacity);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0, p[i]);
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    EXPECT_EQ(0, dyn_buffer_get(buf.b, &bytes, &used));
    EXPECT_EQ(20u, used);
}

TEST(CountedText, DupSetCopy)
{
    counted_text t = {nullptr, 0};
    // A zero count or a null source is refused.
    EXPECT_EQ(1, counted_text_dup(&t, "abc", 0));
    EXPECT_EQ(1, counted_text_dup(&t, nullptr, 3));
    // Only 3 bytes of "abcdef" are copied, and the copy is NUL-terminated.
    ASSERT_EQ(0, counted_text_dup(&t, "abcdef", 3));
    EXPECT_STREQ("abc", t.text);
    EXPECT_EQ(0u, t.length);  // dup leaves the length alone
    EXPECT_EQ(1, counted_text_dup(&t, "x", 1));  // must be empty
    counted_text u = {nullptr, 0};
    ASSERT_EQ(0, counted_text_set(&u, "hello", 5));
    counted_text v = {nullptr, 0};
    ASSERT_EQ(0, counted_text_copy(&v, &u));
    EXPECT_STREQ("hello", v.text);
    EXPECT_EQ(5u, v.length);
    // mem_free frees through the slot and nulls it, so a second call finds the slot empty and
    // returns 1.
    EXPECT_EQ(0, mem_free(&t.text));
    EXPECT_EQ(nullptr, t.text);
    EXPECT_EQ(1, mem_free(&t.text));
    free(u.text);
    free(v.text);
}

// parse_u64 reads exactly n characters: "42x" fails with n 3 but gives 42 with n 2. The largest
// 64-bit value parses, one more overflows and fails, and an empty text fails.
TEST(Numbers, ParseAndFormat)
{
    struct {
        const char *text;
        uint64_t n;
        int result;
        uint64_t value;
    } u64[] = {
        {"42", 2, 0, 42},
        {"42x", 3, 1, 0},
        {"42x", 2, 0, 42},
        {"18446744073709551615", 20, 0, UINT64_MAX},
        {"18446744073709551616", 20, 1, 0},
        {"", 0, 1, 0},
    };
    for (const auto &c : u64) {
        uint64_t v = 0;
        EXPECT_EQ(c.result, parse_u64(c.text, c.n, &v)) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    int32_t i = 0;
    EXPECT_EQ(0, parse_int("-17", 3, &i));
    EXPECT_EQ(-17, i);
    EXPECT_EQ(1, parse_int("99999999999999999999", 20, &i));

    // format_u64 allocates the decimal text and reports its length, which is checked against
    // std::to_string; the caller frees the text.
    for (uint64_t value : {uint64_t{0}, uint64_t{7}, UINT64_MAX}) {
        char *text = nullptr;
        uint64_t length = 0;
        ASSERT_EQ(0, format_u64(value, &text, &length));
        EXPECT_EQ(std::to_string(value), std::string(text));
        EXPECT_EQ(std::to_string(value).size(), length);
        free(text);
    }
}

struct node {
    int id;
    node *prev;
    node *next;
};

TEST(Ring, InsertAfterAndUnlink)
{
    node root{0, nullptr, nullptr}, a{1, nullptr, nullptr}, b{2, nullptr, nullptr};
    // Each node starts as a ring of one, the same state ring_unlink leaves behind.
    for (node *n : {&root, &a, &b})
        n->prev = n->next = n;
    ring_insert_after(root.prev, &a);  // tail insert
    // Inserting after root.prev appends at the tail, so a then b gives root -> a -> b -> root.
    ring_insert_after(root.prev, &b);
    EXPECT_EQ(&a, root.next);
    EXPECT_EQ(&b, a.next);
    EXPECT_EQ(&root, b.next);
    EXPECT_EQ(&b, root.prev);
    // Unlinking a joins root to b and leaves a pointing to itself again.
    ring_unlink(&a);
    EXPECT_EQ(&b, root.next);
    EXPECT_EQ(&a, a.next);
    EXPECT_EQ(&a, a.prev);
    ring_unlink(&b);
    EXPECT_EQ(&root, root.next);
    EXPECT_EQ(&root, root.prev);
}

}  // namespace
