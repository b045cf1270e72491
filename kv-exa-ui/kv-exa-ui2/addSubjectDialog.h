// "Add Subject(s)": the examiner types one address per line, checks which
// answer, and adds the reachable ones as infinite subjects of kv_ace.
//
// An address line is host or address, optionally ":" and a port, optionally
// a path beginning with "/"; the dialog only fills in the missing parts.
//
// Check and "Add" test the lines off the GUI thread, all at once (a few
// test threads share the lines), so the dialog keeps answering and a check
// takes about one connection timeout however many lines fail. While a check
// runs, Check and Add are disabled and the address list is read-only (its
// text is about to be rewritten); Cancel closes the dialog at any time.
// The test threads touch no window: the last one to finish posts the
// results to the dialog, and the dialog's destruction stops any further
// post and joins the threads first.
#ifndef ADDSUBJECTDIALOG_H
#define ADDSUBJECTDIALOG_H

#include <memory>
#include <vector>

#include <wx/dialog.h>

class wxTextCtrl;
class wxThreadEvent;

class addSubjectDialog : public wxDialog {
public:
    enum { idAdd = wxID_HIGHEST + 1, idCheck };

    explicit addSubjectDialog(wxWindow *parent);
    // Waits for address tests still running (each ends within its timeout).
    ~addSubjectDialog() override;

    // Starts testing every address line (before any "--" line) and returns
    // at once; when the last test has answered, the list is rewritten with
    // the reachable lines first, then "-- failed to connect to host(s)
    // listed below" and the unreachable ones, each group in line order.
    // Does nothing while a check runs.
    void startCheck();
    // True from startCheck until the list has been rewritten.
    bool checking() const { return run != nullptr; }
    // startCheck, then waits for the answers (without handling events) and
    // rewrites the list: for callers that need the result at once.
    void check();
    // The lines to add, completed with the default port and path.
    std::vector<wxString> addresses() const;

    wxTextCtrl *portField() const { return port; }
    wxTextCtrl *pathField() const { return path; }
    wxTextCtrl *addressList() const { return list; }

    struct checkRun;  // shared by the dialog and its test threads

private:
    void onAddSubject(wxCommandEvent &event);
    void onCheck(wxCommandEvent &event);
    void onChecked(wxThreadEvent &event);
    // Rewrites the list from the finished run (waiting for its threads)
    // and re-enables the controls.
    void finishCheck();
    // "Add" after its check: OK with at least one address, else reported.
    void addChecked();
    // Stops the run's posts and joins its threads; returns the run.
    std::shared_ptr<checkRun> endRun();
    void showChecking(bool busy);

    unsigned short portValue = 3262;  // the port field's validator writes here
    wxTextCtrl *port = nullptr;
    wxTextCtrl *path = nullptr;
    wxTextCtrl *list = nullptr;
    std::shared_ptr<checkRun> run;
    int runs = 0;
    bool addWhenChecked = false;  // the running check was started by "Add"
};

#endif
