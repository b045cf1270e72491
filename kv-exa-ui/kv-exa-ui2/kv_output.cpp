#include "kv_output.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <jansson.h>
#include <wx/thread.h>
#include <wx/time.h>

#include "kv_misc.h"

namespace {

// One slice of waiting lines goes into the page in one insert: at about
// 30 us a line this keeps each slice well under the 100 ms a user notices,
// and the event loop runs (paint, timers, input) between slices.
const size_t sliceLines = 1000;
const size_t sliceBytes = 256 * 1024;

// The ordered path to the Output page, shared by every thread. The sink is
// attached while the page exists; a post finds it under the same lock, so
// nothing is queued for a page that is going.
struct outputQueue {
    std::mutex lock;
    kv_output_sink *sink = nullptr;
    std::deque<kv_output_line> lines;
    // the sink has been woken and not yet emptied the queue
    bool woken = false;

    static outputQueue &get()
    {
        static outputQueue queue;
        return queue;
    }
};

}  // namespace

void kv_output_attach(kv_output_sink *sink)
{
    outputQueue &queue = outputQueue::get();
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.sink = sink;
    queue.lines.clear();
    queue.woken = false;
}

void kv_output_detach(kv_output_sink *sink)
{
    outputQueue &queue = outputQueue::get();
    std::lock_guard<std::mutex> hold(queue.lock);
    if (queue.sink != sink)
        return;
    queue.sink = nullptr;
    queue.lines.clear();
    queue.woken = false;
}

// before thread jump: any thread. On the GUI thread with nothing waiting the
// line is shown at once (so the page reads the same as before the call
// returned); otherwise it waits its turn.
bool kv_output_log(wxLogLevel level, const wxString &text, const wxLogRecordInfo &info)
{
    outputQueue &queue = outputQueue::get();
    kv_output_sink *now = nullptr;
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        if (!queue.sink)
            return false;
        if (queue.lines.empty() && wxThread::IsMain()) {
            now = queue.sink;
        } else {
            queue.lines.push_back({level, text, info});
            if (!queue.woken) {
                queue.woken = true;
                queue.sink->wake();
            }
        }
    }
    if (now)
        now->show({kv_output_line{level, text, info}});
    return true;
}

bool kv_output_post(const wxString &text)
{
    wxLogRecordInfo info(__FILE__, __LINE__, __func__, wxLOG_COMPONENT);
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = info.timestampMS / 1000;
#endif
    return kv_output_log(wxLOG_Message, text, info);
}

// after thread jump: the GUI thread takes at most one slice
std::deque<kv_output_line> kv_output_take(bool all, bool *more)
{
    outputQueue &queue = outputQueue::get();
    std::lock_guard<std::mutex> hold(queue.lock);
    std::deque<kv_output_line> out;
    size_t bytes = 0;
    while (!queue.lines.empty() && (all || (out.size() < sliceLines && bytes < sliceBytes))) {
        bytes += queue.lines.front().text.length();
        out.push_back(std::move(queue.lines.front()));
        queue.lines.pop_front();
    }
    *more = !queue.lines.empty();
    if (!*more)
        queue.woken = false;
    return out;
}

size_t kv_output_waiting()
{
    outputQueue &queue = outputQueue::get();
    std::lock_guard<std::mutex> hold(queue.lock);
    return queue.lines.size();
}

wxString kv_output_text(const char *bytes, uint64_t length)
{
    while (length > 0 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r' || bytes[length - 1] == '\0'))
        --length;
    // Only the bytes that are not UTF-8 are replaced (U+FFFD): one bad byte
    // must not turn the whole output into another encoding.
    std::string utf8(bytes, size_t(length));
    kv_utf8_repair(utf8);
    wxString shown = wxString::FromUTF8(utf8.data(), utf8.size());
    // The text control and the log's formatting end a text at its first NUL:
    // show it instead, so that the rest of the output stays readable.
    shown.Replace(wxString(wxUniChar(0)), wxString(wxUniChar(0x2400)));
    return shown;
}

std::string_view kv_output_bytes(const char *bytes, uint64_t length)
{
    if (!bytes)
        return std::string_view();
    if (length > 0 && bytes[length - 1] == '\0')
        --length;
    return std::string_view(bytes, size_t(length));
}

std::string_view kv_output_bytes(const dyn_buffer *output)
{
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (!output || dyn_buffer_get(output, &bytes, &used))
        return std::string_view();
    return kv_output_bytes(reinterpret_cast<const char *>(bytes), used);
}

namespace {

// The forms in which a tool may echo a credential: as it is, JSON-escaped
// (with non-ASCII as it is or as \uXXXX in either case), the inside of the
// single-quoted shell word of the command line (the quotes stay visible
// around the mask), the inside of a double-quoted word, and with a backslash
// before every byte. Each form once, the longest first.
std::vector<std::string> secretForms(const std::string &secret)
{
    std::vector<std::string> forms{secret};
    for (size_t flags : {size_t(JSON_ENCODE_ANY), size_t(JSON_ENCODE_ANY | JSON_ENSURE_ASCII)}) {
        json_t *value = json_stringn(secret.data(), secret.size());
        char *encoded = value ? json_dumps(value, flags) : nullptr;
        if (encoded && strlen(encoded) >= 2) {
            std::string form(encoded + 1, strlen(encoded) - 2);  // without the quotes
            forms.push_back(form);
            // \u00FC and \u00fc stand for the same character
            for (size_t at = form.find("\\u"); at != std::string::npos; at = form.find("\\u", at + 2))
                for (size_t i = at + 2; i < at + 6 && i < form.size(); ++i)
                    form[i] = char(tolower(static_cast<unsigned char>(form[i])));
            forms.push_back(form);
        }
        free(encoded);
        json_decref(value);
    }
    const std::string quoted = kv_shell_quote(secret.data(), secret.size());
    forms.push_back(quoted.substr(1, quoted.size() - 2));
    std::string doubled, escaped;
    for (char c : secret) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            doubled += '\\';
        doubled += c;
        escaped += '\\';
        escaped += c;
    }
    forms.push_back(doubled);
    forms.push_back(escaped);
    std::sort(forms.begin(), forms.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

// Letters, digits, '_' and every byte of a non-ASCII character continue a word.
bool wordByte(unsigned char c)
{
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void kv_mask_secrets(std::string &text, const std::vector<std::string> &secrets)
{
    static const std::string mask = "********";
    struct form {
        std::string bytes;
        bool wholeWord;
    };
    std::vector<form> forms;
    for (const std::string &secret : secrets) {
        if (secret.empty())
            continue;
        const bool isShort = wxString::FromUTF8(secret.data(), secret.size()).length() < kv_secret_word_below;
        for (std::string &bytes : secretForms(secret))
            forms.push_back({std::move(bytes), isShort});
    }
    // longer forms first, so one that contains another is masked whole
    std::stable_sort(forms.begin(), forms.end(),
                     [](const form &a, const form &b) { return a.bytes.size() > b.bytes.size(); });
    for (const form &f : forms) {
        size_t at = 0;
        while ((at = text.find(f.bytes, at)) != std::string::npos) {
            const size_t end = at + f.bytes.size();
            // a short credential counts only where it stands as a word of its
            // own; inside other words it would mask ordinary text
            if (f.wholeWord && ((at > 0 && wordByte(text[at - 1]) && wordByte(f.bytes.front())) ||
                                (end < text.size() && wordByte(text[end]) && wordByte(f.bytes.back())))) {
                ++at;
                continue;
            }
            text.replace(at, f.bytes.size(), mask);
            at += mask.size();
        }
    }
}

// after thread jump: the print callback runs on the worker thread and
// touches no window; what it shows goes to the Output page's ordered path.
void kv_output_print(const kv_work *item, const dyn_buffer *output, const std::vector<std::string> &further)
{
    if (!output)
        return;
    std::string text(kv_output_bytes(output));
    std::vector<std::string> secrets = kv_work_secrets(item);
    secrets.insert(secrets.end(), further.begin(), further.end());
    // A tool may echo its arguments, credentials among them.
    kv_mask_secrets(text, secrets);
    const wxString shown = kv_output_text(text.data(), text.size());
    // With no Output page (the window has closed) the toolkit's log takes it.
    if (!kv_output_post(shown) && wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("%s", shown);
}

void kv_print_cb(kv_work *item, int, dyn_buffer *output)
{
    kv_output_print(item, output);
}
