// The Output page: every diagnostics report and the output of the commands
// whose callers asked for it, one time-stamped line per logged message.
//
// The page is the sink of the one output path (kv_output): reports (any
// thread), tool output (worker thread) and the toolkit's log messages (the
// page's log target is the application's active log target while the page
// exists) reach it in the order they were made. The GUI thread appends what
// waits in slices, each slice one insert inside Freeze/Thaw, and gives the
// event loop a turn between slices, so a flood of output never stalls the
// window. A line is "<time of day>: <text>" exactly as the toolkit's log
// formats it.
#ifndef CONSOLEPANEL_H
#define CONSOLEPANEL_H

#include <cstdint>
#include <deque>

#include <wx/panel.h>
#include <wx/timer.h>

#include "kv_output.h"

class wxTextCtrl;
class wxLog;

class consolePanel : public wxPanel, private kv_output_sink {
public:
    explicit consolePanel(wxWindow *parent);
    // Gives the log back to the target it replaced, so that messages logged
    // after the frame has gone (worker output still draining) never reach a
    // destroyed text control; lines still waiting are dropped.
    ~consolePanel() override;

    // Writes the Output text (lines still waiting included) to path,
    // replacing the file atomically. 0/1; reports "failed to save output --
    // empty" or "failed to write output -- %s".
    int saveOutput(const wxString &path);
    // What Save offers: the folder of the last save that wrote a file (empty
    // before the first) and a new file name with its extension,
    // "korvane-output-YYYYMMDD-HHMMSS.txt" (local time now).
    const wxString &saveFolder() const { return lastSaveFolder; }
    wxString suggestedSaveName() const;
    // Empties the page, with the lines still waiting to be shown.
    void clearOutput();
    // Appends every waiting line now (GUI thread).
    void flushOutput();
    // Lines posted and not yet shown.
    size_t waitingLines() const;
    wxTextCtrl *getText() const { return text; }

private:
    // Appends one slice of the waiting lines; schedules the next slice.
    void showSlice();
    // One insert of these lines, formatted as the toolkit's log does.
    void show(const std::deque<kv_output_line> &lines) override;
    void wake() override;
    void onSliceTimer(wxTimerEvent &event);

    wxTextCtrl *text = nullptr;
    wxLog *target = nullptr;
    wxLog *previous = nullptr;
    wxTimer slice;
    wxString lastSaveFolder;
};

// Diagnostics sinks (log_sink). kv_syslog_logmessage logs the report as one
// message-level message; when sink_data is a FILE* it also writes the report
// there (start-up uses standard error). kv_syslog_postevent hands the report
// to the Output page (kv_output_post) while sink data (the frame) is given;
// with no page it goes to standard error.
void kv_syslog_logmessage(const char *text, uint64_t length, void *sink_data, int level);
void kv_syslog_postevent(const char *text, uint64_t length, void *sink_data, int level);

#endif
