/*
 * Turns the result of a tool run into a decoded JSON document or a logged report. A failed run is
 * reported with its status text and the head of its output, with secrets masked first. Otherwise
 * the output is decoded, with one retry after repairing bytes that are not UTF-8.
 */
#include "kv_answer.h"

#include <sys/wait.h>

#include "kv_json.h"
#include "kv_log.h"
#include "kv_output.h"

wxString kv_status_text(int status)
{
    if (WIFEXITED(status))
        return wxString::Format("exit status %d", WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return wxString::Format("killed by signal %d", WTERMSIG(status));
    return wxString::Format("status %d", status);
}

wxString kv_output_head(const char *bytes, size_t length, unsigned lines)
{
    const size_t limit = 300;
    std::string head;
    unsigned seen = 0;
    // The limit is checked before each byte, so the head can pass 300 bytes by the few bytes of a
    // last separator or escape.
    for (size_t i = 0; i < length && head.size() < limit; i++) {
        const char c = bytes[i];
        if (c == '\n') {
            // trailing line ends give no empty line
            if (++seen >= lines)
                break;
            head += " | ";
            continue;
        }
        if (c == '\0') {
            if (i + 1 == length)
                break;  // the terminating NUL of the buffer
            head += "\\0";
            continue;
        }
        head += c;
    }
    // Drops separators left by blank lines at the end. For example, "a\n\n" builds "a |  | ", and
    // both separators are stripped to leave "a".
    while (head.size() >= 3 && head.compare(head.size() - 3, 3, " | ") == 0)
        head.resize(head.size() - 3);
    wxString text = wxString::FromUTF8(head.data(), head.size());
    // An empty result from a non-empty head means the bytes were not UTF-8, so they are read as
    // Latin-1, where every byte maps to a character.
    if (text.empty() && !head.empty())
        text = wxString(head.data(), wxConvISO8859_1, head.size());
    return text;
}

kv_json_obj *kv_answer_decode(const kv_work *item, int status, dyn_buffer *output, const char *failure)
{
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    // A missing buffer or a failed read leaves used at zero, so decoding is skipped and the repair
    // works on an empty copy.
    if (!output || dyn_buffer_get(output, &bytes, &used) || !bytes)
        used = 0;
    const char *text = reinterpret_cast<const char *>(bytes);
    // A failed run gives null even when its output would decode, so the answer carries no records.
    if (status != 0) {
        const wxString &command = item ? item->command.display() : wxString();
        // the tool may have echoed a credential of the command in its complaint
        std::string said(kv_output_bytes(output));
        kv_mask_secrets(said, kv_work_secrets(item));
        SYSERR("failed to query -- %s (%s): %s", command.utf8_str().data(), kv_status_text(status).utf8_str().data(),
               kv_output_head(said.data(), said.size()).utf8_str().data());
        return nullptr;
    }
    kv_json_obj *doc = nullptr;
    if (used && kv_json_obj_decode(&doc, text, used) == 0)
        return doc;
    // one text with bytes that are not UTF-8 must not cost every other
    // element: repair those bytes and try again
    std::string copy(text ? text : "", used);
    // With nothing repaired, the same bytes are not decoded again, and the failure message is
    // logged.
    const size_t repaired = used ? kv_utf8_repair(copy) : 0;
    if (repaired && kv_json_obj_decode(&doc, copy.data(), copy.size()) == 0) {
        SYSERR("replaced bytes that are not UTF-8 in the answer -- %zu", repaired);
        return doc;
    }
    SYSERR("%s", failure);
    return nullptr;
}
