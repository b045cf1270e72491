// Frees large things away from the GUI thread. Freeing the records of a
// 50,000-subject answer takes tens of milliseconds, long enough to freeze the
// window; a page hands such garbage here and one disposal thread frees it.
//
// The thread starts with the first disposal and is joined, after freeing
// everything handed over, when the program ends (or by kv_dispose_flush).
// The garbage must not be used by anyone once handed over.
#ifndef KV_DISPOSE_H
#define KV_DISPOSE_H

#include <memory>
#include <utility>

#include "kv_answer.h"

// Frees garbage on the disposal thread (at once, on the calling thread, when
// that thread cannot be started).
void kv_dispose(std::unique_ptr<kvPayload> garbage);

// Any movable value (a map of records, a vector of unique_ptr...).
template <class T>
void kv_dispose_value(T &&value)
{
    struct held : kvPayload {
        explicit held(T &&v) : value(std::move(v)) {}
        T value;
    };
    kv_dispose(std::make_unique<held>(std::move(value)));
}

// Waits until everything handed over so far has been freed.
void kv_dispose_flush();

#endif
