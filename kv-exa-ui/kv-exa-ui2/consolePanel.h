// The Output page: every diagnostics report and the output of the commands
// whose callers asked for it, one time-stamped line per logged message. Its
// text control is the application's active log target while the page exists.
#ifndef CONSOLEPANEL_H
#define CONSOLEPANEL_H

#include <cstdint>

#include <wx/panel.h>

class wxTextCtrl;
class wxLog;

class consolePanel : public wxPanel {
public:
    explicit consolePanel(wxWindow *parent);
    // Gives the log back to the target it replaced, so that messages logged
    // after the frame has gone (worker output still draining) never reach a
    // destroyed text control.
    ~consolePanel() override;

    // Writes the Output text to path, replacing the file atomically. 0/1;
    // reports "failed to save output -- empty" or "failed to write output -- %s".
    int saveOutput(const wxString &path);
    void clearOutput();
    wxTextCtrl *getText() const { return text; }

private:
    wxTextCtrl *text = nullptr;
    wxLog *target = nullptr;
    wxLog *previous = nullptr;
};

// Diagnostics sinks (log_sink). kv_syslog_logmessage logs the report as one
// message-level message; when sink_data is a FILE* it also writes the report
// there (start-up uses standard error). kv_syslog_postevent copies the report
// and posts EVT_SYSLOG to the frame given as sink data.
void kv_syslog_logmessage(const char *text, uint64_t length, void *sink_data, int level);
void kv_syslog_postevent(const char *text, uint64_t length, void *sink_data, int level);
// One report or one command's output as shown on the Output page: decoded as
// UTF-8 (Latin-1 when it is not), without trailing line ends and NULs.
wxString kv_output_text(const char *bytes, uint64_t length);

#endif
