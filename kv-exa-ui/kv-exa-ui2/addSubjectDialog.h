// "Add Subject(s)": the examiner types one address per line, checks which
// answer, and adds the reachable ones as infinite subjects of kv_ace.
//
// An address line is host or address, optionally ":" and a port, optionally
// a path beginning with "/"; the dialog only fills in the missing parts.
// Check and "Add" test the lines on the GUI thread (up to one second per
// resolved address), so the dialog does not respond meanwhile.
#ifndef ADDSUBJECTDIALOG_H
#define ADDSUBJECTDIALOG_H

#include <vector>

#include <wx/dialog.h>

class wxTextCtrl;
class wxButton;

class addSubjectDialog : public wxDialog {
public:
    enum { idAdd = wxID_HIGHEST + 1, idCheck };

    explicit addSubjectDialog(wxWindow *parent);

    // Tests every address line (before any "--" line); rewrites the list
    // with the reachable lines first, then "-- failed to connect to host(s)
    // listed below" and the unreachable ones.
    void check();
    // The lines to add, completed with the default port and path.
    std::vector<wxString> addresses() const;

    wxTextCtrl *portField() const { return port; }
    wxTextCtrl *pathField() const { return path; }
    wxTextCtrl *addressList() const { return list; }

private:
    void onAddSubject(wxCommandEvent &event);
    void onCheck(wxCommandEvent &event);

    unsigned short portValue = 3262;  // the port field's validator writes here
    wxTextCtrl *port = nullptr;
    wxTextCtrl *path = nullptr;
    wxTextCtrl *list = nullptr;
};

#endif
