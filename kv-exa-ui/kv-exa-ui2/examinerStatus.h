// The status bar of the main frame: a sunken field with the version text, a
// second field with the last failure report in plain words, kept until the
// examiner's next menu command, and a third with the last success: the last
// command whose output the examiner asked to see that ran and exited 0.
#ifndef EXAMINERSTATUS_H
#define EXAMINERSTATUS_H

#include <wx/statusbr.h>

// The version text of this build (four numbers separated by dots).
wxString kvVersionText();

// The plain words of a "[syserr]" report: its message without the source
// file, function and line and without the closing ".", followed by the
// system's description in parentheses when the report names an error
// number. Any other text comes back with its line breaks turned into blanks.
wxString kvReportWords(const wxString &report);

class examinerStatus : public wxStatusBar {
public:
    enum { versionField, reportField, successField };

    // parent: the frame; every menu command that reaches it clears the
    // report field before it runs.
    explicit examinerStatus(wxWindow *parent);
    ~examinerStatus() override;

    // Shows the report in plain words (kvReportWords).
    void showReport(const wxString &report);
    void clearReport();
    // Shows "done HH:MM:SS: <command>" (local time of day now); command is
    // the display form.
    void showSuccess(const wxString &command);

private:
    void onMenuCommand(wxCommandEvent &event);
};

#endif
