// The one path of reports and tool output to the Output page, and the one
// place where a command's credentials are taken out of what it printed.
// Display-free (wx base only): the Output page registers itself as the sink
// while it exists; without one nothing is queued and a post says so.
//
// Order: reports (any thread), tool output (worker thread) and the toolkit's
// log messages all enter one queue, in the order they were made, each with
// the time it was made. The sink is woken once when lines start to wait and
// takes them on the GUI thread (kv_output_take), in slices of its choosing.
#ifndef KV_OUTPUT_H
#define KV_OUTPUT_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

#include "kv_work.h"

// One line waiting for the Output page: the toolkit's log record of it.
struct kv_output_line {
    wxLogLevel level;
    wxString text;
    wxLogRecordInfo info;
};

// What shows the lines (the Output page).
class kv_output_sink {
public:
    virtual ~kv_output_sink() = default;
    // GUI thread: appends these lines, in order, now.
    virtual void show(const std::deque<kv_output_line> &lines) = 0;
    // Any thread, called under the path's lock once lines start to wait: the
    // sink arranges for kv_output_take on the GUI thread. It must return at
    // once and must not post itself.
    virtual void wake() = 0;
};

// GUI thread. The sink that shows every line from now on (lines still
// waiting for an earlier sink are dropped).
void kv_output_attach(kv_output_sink *sink);
// GUI thread. Ends the sink's turn, when it is the one attached, and drops
// the lines still waiting for it: nothing reaches a sink that is going.
void kv_output_detach(kv_output_sink *sink);

// Any thread: one line for the Output page, after everything posted before.
// On the GUI thread with nothing waiting the line is shown before the call
// returns. false when no sink is attached: the caller still has the text.
bool kv_output_log(wxLogLevel level, const wxString &text, const wxLogRecordInfo &info);
// Any thread: shows text on the Output page as one message-level line (the
// time of this call), after everything posted before. false when there is
// no Output page: the caller still has the text to put elsewhere.
bool kv_output_post(const wxString &text);
// GUI thread: the lines waiting, at most about one slice of them unless all;
// *more tells whether others still wait (when none do, the next post wakes
// the sink again).
std::deque<kv_output_line> kv_output_take(bool all, bool *more);
// Lines posted and not yet taken.
size_t kv_output_waiting();

// One report or one command's output as shown on the Output page: decoded as
// UTF-8, each byte that is not part of valid UTF-8 shown as U+FFFD, without
// trailing line ends and NULs; a NUL inside the text is shown as U+2400 so
// nothing after it is lost.
wxString kv_output_text(const char *bytes, uint64_t length);

// A command's captured output as the tool wrote it: the runner ends the
// buffer with a NUL of its own, which is not part of it. Empty for no buffer.
// The view points into the buffer.
std::string_view kv_output_bytes(const dyn_buffer *output);
std::string_view kv_output_bytes(const char *bytes, uint64_t length);

// Replaces every occurrence of each secret in text by "********": the value
// as it is, JSON-escaped, as the inside of its single-quoted shell word,
// escaped for double quotes, and with a backslash before every byte; longer
// forms first, so one that contains another is masked whole. A secret
// shorter than kv_secret_word_below characters would match inside ordinary
// words, so it is masked only where it stands as a word of its own (not
// between letters, digits, '_' or non-ASCII characters).
constexpr size_t kv_secret_word_below = 4;
void kv_mask_secrets(std::string &text, const std::vector<std::string> &secrets);

// Worker thread: shows a command's output on the Output page with the
// command's own secrets (kv_work_secrets) masked, and the further ones
// given (a tool may echo any credential it holds). With no Output page (the
// window has closed) the toolkit's log takes it. Nothing for no buffer.
void kv_output_print(const kv_work *item, const dyn_buffer *output,
                     const std::vector<std::string> &further = std::vector<std::string>());
// The worker callback of a command whose output the examiner reads: prints
// it as kv_output_print does.
void kv_print_cb(kv_work *item, int status, dyn_buffer *output);

#endif
