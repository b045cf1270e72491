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

#include "kv_events.h"
#include "kv_json.h"
#include "kv_misc.h"
#include "kv_work.h"

// Something freed through its base: a loaded answer, or garbage handed to
// the disposal thread.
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

// Worker thread: the decoded output of a query, or null. A non-zero status
// is reported as "failed to query -- <command> (<status text>): <first
// lines>", the command's secrets masked in them; output that does not
// decode as `failure` (the described message, e.g. "failed to decode
// subject list"). Output with invalid UTF-8 is
// repaired (reported with the number of bytes) so that one bad text does not
// cost the whole answer.
kv_json_obj *kv_answer_decode(const kv_work *item, int status, dyn_buffer *output, const char *failure);

// Worker thread: the usual load of an answer: decode (as above), then fill
// fresh records from the document. Without a document the answer has no
// records.
template <class Answer, class Fill>
std::unique_ptr<Answer> kv_answer_load(const kv_work *item, int status, dyn_buffer *output, const char *failure,
                                       Fill fill)
{
    auto answer = std::make_unique<Answer>();
    if (kv_json_obj *doc = kv_answer_decode(item, status, output, failure)) {
        answer->records = std::make_unique<typename decltype(answer->records)::element_type>();
        fill(doc, *answer->records);
        kv_json_obj_free(&doc);
    }
    return answer;
}

// The usual query, as a base of its traits: the answer's records are filled
// from the decoded document by Query::fill, a failed decode is reported with
// Query::failure, and Query::apply hands the answer to the page.
template <class Query, class Answer, class Page>
struct kvQuery {
    typedef Answer answer;
    typedef Page page;
    static std::unique_ptr<Answer> load(kv_work *item, int status, dyn_buffer *output)
    {
        return kv_answer_load<Answer>(item, status, output, Query::failure, Query::fill);
    }
};

// An answer on its way to its page. Traits names
//   answer: the answer type,
//   page:   the page type (which holds a kvAnswerPage<page>),
//   static std::unique_ptr<answer> load(kv_work *, int status, dyn_buffer *)
//           (worker thread: decode and build the records),
//   static void apply(page &, answer *) (GUI thread: the page takes it over).
// An answer whose page is gone is freed with the delivery.
template <class Traits>
struct kvAnswerDelivery : kvDelivery {
    std::unique_ptr<typename Traits::answer> answer;

    void deliver() override
    {
        if (auto *page = kvAnswerPage<typename Traits::page>::get())
            Traits::apply(*page, answer.release());
    }
};

// The worker callback of a query: decode -> load -> deliver.
// worker thread, before thread jump: only the delivery runs on the GUI thread.
template <class Traits>
void kv_answer_cb(kv_work *item, int status, dyn_buffer *output)
{
    auto made = std::make_unique<kvAnswerDelivery<Traits>>();
    made->answer = Traits::load(item, status, output);
    std::unique_ptr<kvDelivery> delivery(std::move(made));
    kv_deliver(delivery);  // with the gate closed the answer is freed here
}

#endif
