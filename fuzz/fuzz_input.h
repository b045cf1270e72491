// The start the harnesses share: the diagnostics channel's reports go nowhere
// (the loaders report every input they refuse), and an input is decoded as
// the console decodes a tool's output or a file it reads.
#ifndef KV_FUZZ_INPUT_H
#define KV_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv_json.h"
#include "kv_log.h"

namespace kvfuzz {

inline void quiet_sink(const char *, uint64_t, void *, int) {}

// Opens the diagnostics channel on a sink that drops every report (once).
inline void quiet_reports()
{
    if (!syserr_channel)
        log_channel_open_sink(&syserr_channel, quiet_sink, nullptr);
}

// Decodes the input into *doc (null before): the text arrives NUL-terminated,
// and the length counts the NUL. False when it does not decode; *doc is then
// whatever the decoder left there.
inline bool decode_input(const uint8_t *data, size_t size, kv_json_obj **doc)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    *doc = nullptr;
    return kv_json_obj_decode(doc, text.c_str(), text.size() + 1) == 0;
}

// The entry of the harnesses over one decoded document: reports dropped, the
// input decoded; an input that does not decode must leave no document, and
// run(doc) is given each one that does, which is freed after it. Returns 0,
// as libFuzzer wants.
template <class Run>
int with_document(const uint8_t *data, size_t size, Run run)
{
    quiet_reports();
    kv_json_obj *doc = nullptr;
    if (!decode_input(data, size, &doc)) {
        if (doc != nullptr)
            abort();
        return 0;
    }
    run(doc);
    kv_json_obj_free(&doc);
    return 0;
}

}  // namespace kvfuzz

#endif
