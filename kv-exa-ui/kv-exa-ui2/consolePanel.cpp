/*
 * Shows the program's output lines in a read-only text control. Lines from syslog sinks and from
 * wxLog (through consoleLog) are queued by kv_output_*, and wake() arranges for them to be shown
 * on the GUI thread. showSlice() shows one slice at a time and re-arms a one-shot timer while
 * lines remain, so paint and input run between slices. flushOutput(), clearOutput() and
 * saveOutput() take all waiting lines at once.
 */
#include "consolePanel.h"

#include <cstdio>
#include <deque>
#include <string>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "kv_events.h"
#include "kv_file.h"
#include "kv_log.h"
#include "kv_record.h"

// The page's log target: the toolkit's messages join the same queue (the
// toolkit hands messages of other threads over on the GUI thread, with the
// time they were logged).
class consoleLog : public wxLog {
protected:
    // Toolkit messages go into the same queue as the console's own lines, so both appear in one
    // order.
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override
    {
        kv_output_log(level, msg, info);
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

    // The panel is attached to the output queue before it becomes the log target, and the old
    // target is kept so the destructor can restore it.
    kv_output_attach(this);
    target = new consoleLog;
    previous = wxLog::SetActiveTarget(target);
}

consolePanel::~consolePanel()
{
    slice.Stop();
    kv_output_detach(this);
    // The panel's target is restored and freed only while it is still the active one.
    if (wxLog::GetActiveTarget() == target) {
        wxLog::SetActiveTarget(previous ? previous : new wxLogStderr);
        delete target;
    }
}

void consolePanel::show(const std::deque<kv_output_line> &lines)
{
    if (lines.empty())
        return;
    // The lines are formatted into one block and appended between Freeze and Thaw, so the control
    // redraws once per batch rather than once per line.
    const wxLogFormatter format;
    wxString block;
    for (const kv_output_line &line : lines)
        block << format.Format(line.level, line.text, line.info) << '\n';
    text->Freeze();
    text->AppendText(block);
    text->Thaw();
}

// any thread, under the output path's lock: the slice comes from the event
// loop
void consolePanel::wake()
{
    // CallAfter moves the work to the GUI thread, because wake() may be called from any thread.
    CallAfter(&consolePanel::showSlice);
}

void consolePanel::showSlice()
{
    bool more = false;
    // Passing false takes one slice; more reports whether lines are still waiting.
    show(kv_output_take(false, &more));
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
    show(kv_output_take(true, &more));
}

size_t consolePanel::waitingLines() const
{
    return kv_output_waiting();
}

void consolePanel::clearOutput()
{
    bool more = false;
    // The waiting lines are discarded too, so lines queued before the clear do not appear after
    // it.
    kv_output_take(true, &more);
    text->Clear();
}

int consolePanel::saveOutput(const wxString &path)
{
    flushOutput();
    const wxString all = text->GetValue();
    // An empty page is an error, and nothing is written.
    if (all.empty())
        return SYSERR("failed to save output -- empty");
    const wxScopedCharBuffer bytes = all.utf8_str();
    const wxScopedCharBuffer target8 = path.utf8_str();
    if (kv_file_write_atomic(target8.data(), bytes.data(), bytes.length()) != kv_file_written)
        return SYSERR_ERRNO("failed to write output -- %s", target8.data());
    // The folder is remembered only after the write succeeded.
    lastSaveFolder = wxFileName(path).GetPath();
    return 0;
}

wxString consolePanel::suggestedSaveName() const
{
    return wxDateTime::Now().Format("korvane-output-%Y%m%d-%H%M%S.txt");
}

void kv_syslog_logmessage(const char *text, uint64_t length, void *sink_data, int)
{
    // A non-null sink_data is a FILE to which the raw text is also written and flushed.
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
    // When the queue does not take the line, the raw bytes go to stderr and no status-bar event is
    // posted.
    if (!kv_output_post(report)) {
        fwrite(text, 1, length, stderr);
        return;
    }
    // the status bar shows the last failure in plain words
    auto *copy = new wxString(report);
    // The copy belongs to the event once it is posted; if posting fails, it is freed here.
    if (!postFrameEvent(EVT_SYSLOG, copy))
        delete copy;
}
