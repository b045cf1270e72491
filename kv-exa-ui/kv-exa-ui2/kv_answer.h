// A tool's answer on its way from the worker thread to a page: the callback
// of a query decodes the output and builds the records there, so the GUI
// thread only merges them.
//
// A query that failed (non-zero status) or whose output does not decode is
// not an empty answer: it is reported on the Output page with the command,
// its exit status and the first lines of its output, and the answer carries
// no records (the page decides what to keep).
#ifndef KV_ANSWER_H
#define KV_ANSWER_H

#include <memory>
#include <string>

#include <wx/string.h>

#include "kv_work.h"

struct kv_json_obj;

// The payload of an event that carries a loaded answer; freeEventPayload
// deletes it through this base.
struct kvPayload {
    virtual ~kvPayload() = default;
};

template <class Records>
struct kvAnswer : kvPayload {
    std::unique_ptr<Records> records;  // null: no usable answer (reported)
    std::string key;                   // what the query was for, when it matters
};

// "exit status N", "killed by signal N" or "status N" for a raw wait status.
wxString kv_status_text(int status);
// The first lines of a command's output, for a report: at most `lines` lines
// and about 300 bytes; invalid UTF-8 is shown as Latin-1, NUL as "\0".
wxString kv_output_head(const char *bytes, size_t length, unsigned lines = 3);
// Replaces every byte that is not part of valid UTF-8 by replacement (U+FFFD
// unless given); gives the number of bytes replaced.
size_t kv_utf8_repair(std::string &text, const char *replacement = "\xEF\xBF\xBD");

// Worker thread: the decoded output of a query, or null. A non-zero status
// is reported as "failed to query -- <command> (<status text>): <first
// lines>", the command's secrets masked in them; output that does not
// decode as `failure` (the described message, e.g. "failed to decode
// subject list"). Output with invalid UTF-8 is
// repaired (reported with the number of bytes) so that one bad text does not
// cost the whole answer.
kv_json_obj *kv_answer_decode(const kv_work *item, int status, dyn_buffer *output, const char *failure);

#endif
