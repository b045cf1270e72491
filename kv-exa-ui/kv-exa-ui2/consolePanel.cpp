#include "consolePanel.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/time.h>

#include "kv_answer.h"
#include "kv_events.h"
#include "kv_file.h"
#include "kv_log.h"
#include "kv_record.h"

// One line waiting for the page: the toolkit's log record of it.
struct waitingLine {
    wxLogLevel level;
    wxString text;
    wxLogRecordInfo info;
};

namespace {
// One slice of waiting lines goes into the text control in one insert: at
// about 30 us a line this keeps each slice well under the 100 ms a user
// notices, and the event loop runs (paint, timers, input) between slices.
const size_t sliceLines = 1000;
const size_t sliceBytes = 256 * 1024;
}  // namespace

// The ordered path to the Output page, shared by every thread. The page
// registers itself while it exists; a post finds it under the same lock, so
// nothing is queued on a page that is going.
struct outputQueue {
    std::mutex lock;
    consolePanel *page = nullptr;
    std::deque<waitingLine> lines;
    // a slice is due: the page has been woken and not yet emptied the queue
    bool woken = false;

    static outputQueue &get()
    {
        static outputQueue queue;
        return queue;
    }

    // before thread jump: any thread. On the GUI thread with nothing
    // waiting the line is shown at once (so the page reads the same as
    // before the call returned); otherwise it waits its turn.
    bool post(wxLogLevel level, const wxString &text, const wxLogRecordInfo &info)
    {
        consolePanel *now = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!page)
                return false;
            if (lines.empty() && wxThread::IsMain()) {
                now = page;
            } else {
                lines.push_back({level, text, info});
                if (!woken) {
                    woken = true;
                    page->CallAfter(&consolePanel::showSlice);
                }
            }
        }
        if (now)
            now->appendLines({waitingLine{level, text, info}});
        return true;
    }

    // after thread jump: the GUI thread takes at most one slice
    std::deque<waitingLine> take(bool all, bool *more)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::deque<waitingLine> out;
        size_t bytes = 0;
        while (!lines.empty() && (all || (out.size() < sliceLines && bytes < sliceBytes))) {
            bytes += lines.front().text.length();
            out.push_back(std::move(lines.front()));
            lines.pop_front();
        }
        *more = !lines.empty();
        if (!*more)
            woken = false;
        return out;
    }
};

// The page's log target: the toolkit's messages join the same queue (the
// toolkit hands messages of other threads over on the GUI thread, with the
// time they were logged).
class consoleLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override
    {
        outputQueue::get().post(level, msg, info);
    }
};

consolePanel::consolePanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), slice(this)
{
    text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL, wxDefaultValidator, "text");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(sizer);
    Bind(wxEVT_TIMER, &consolePanel::onSliceTimer, this, slice.GetId());

    {
        outputQueue &queue = outputQueue::get();
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.page = this;
        queue.lines.clear();
        queue.woken = false;
    }
    target = new consoleLog;
    previous = wxLog::SetActiveTarget(target);
}

consolePanel::~consolePanel()
{
    slice.Stop();
    {
        outputQueue &queue = outputQueue::get();
        std::lock_guard<std::mutex> hold(queue.lock);
        if (queue.page == this) {
            queue.page = nullptr;
            queue.lines.clear();
            queue.woken = false;
        }
    }
    if (wxLog::GetActiveTarget() == target) {
        wxLog::SetActiveTarget(previous ? previous : new wxLogStderr);
        delete target;
    }
}

void consolePanel::appendLines(const std::deque<waitingLine> &lines)
{
    if (lines.empty())
        return;
    const wxLogFormatter format;
    wxString block;
    for (const waitingLine &line : lines)
        block << format.Format(line.level, line.text, line.info) << '\n';
    text->Freeze();
    text->AppendText(block);
    text->Thaw();
}

void consolePanel::showSlice()
{
    bool more = false;
    appendLines(outputQueue::get().take(false, &more));
    // The next slice comes from the event loop, after paint and input.
    if (more)
        slice.StartOnce(1);
}

void consolePanel::onSliceTimer(wxTimerEvent &)
{
    showSlice();
}

void consolePanel::flushOutput()
{
    bool more = false;
    appendLines(outputQueue::get().take(true, &more));
}

size_t consolePanel::waitingLines() const
{
    outputQueue &queue = outputQueue::get();
    std::lock_guard<std::mutex> hold(queue.lock);
    return queue.lines.size();
}

void consolePanel::clearOutput()
{
    bool more = false;
    outputQueue::get().take(true, &more);
    text->Clear();
}

int consolePanel::saveOutput(const wxString &path)
{
    flushOutput();
    const wxString all = text->GetValue();
    if (all.empty())
        return SYSERR("failed to save output -- empty");
    const wxScopedCharBuffer bytes = all.utf8_str();
    const wxScopedCharBuffer target8 = path.utf8_str();
    if (kv_file_write_atomic(target8.data(), bytes.data(), bytes.length()) != kv_file_written)
        return SYSERR_ERRNO("failed to write output -- %s", target8.data());
    lastSaveFolder = wxFileName(path).GetPath();
    return 0;
}

wxString consolePanel::suggestedSaveName() const
{
    return wxDateTime::Now().Format("korvane-output-%Y%m%d-%H%M%S.txt");
}

bool kv_output_post(const wxString &text)
{
    wxLogRecordInfo info(__FILE__, __LINE__, __func__, wxLOG_COMPONENT);
    info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = info.timestampMS / 1000;
#endif
    return outputQueue::get().post(wxLOG_Message, text, info);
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

void kv_syslog_logmessage(const char *text, uint64_t length, void *sink_data, int)
{
    if (sink_data) {
        FILE *echo = static_cast<FILE *>(sink_data);
        fwrite(text, 1, length, echo);
        fflush(echo);
    }
    const wxString report = kv_output_text(text, length);
    kv_record_session().report(report);
    wxLogMessage("%s", report);
}

void kv_syslog_postevent(const char *text, uint64_t length, void *sink_data, int)
{
    if (!sink_data)
        return;
    const wxString report = kv_output_text(text, length);
    kv_record_session().report(report);
    if (!kv_output_post(report)) {
        fwrite(text, 1, length, stderr);
        return;
    }
    // the status bar shows the last failure in plain words
    auto *copy = new wxString(report);
    if (!postFrameEvent(EVT_SYSLOG, copy))
        delete copy;
}
