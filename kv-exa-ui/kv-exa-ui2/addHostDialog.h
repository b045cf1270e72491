// "Add Host(s)": the examiner types one host per line, checks which answer,
// and adds the reachable ones to a deployment user.
//
// "Check" tests every line (before any "--" line) at the default ssh port
// (445 for a "windows" user, whose port field is hidden) and rewrites the
// list: the reachable lines, then "-- failed to connect to host(s) listed
// below" and the others. "Add" checks the same way; it closes only when
// every line answered, so a failed line is seen before anything is added (a
// second "Add" drops the lines below the "--" line and adds the rest). The
// tests run on the GUI thread (up to one second per resolved address).
#ifndef ADDHOSTDIALOG_H
#define ADDHOSTDIALOG_H

#include <vector>

#include <wx/dialog.h>

class wxTextCtrl;
class wxStaticText;

class addHostDialog : public wxDialog {
public:
    enum { idAdd = 6043, idCheck = 6044 };

    // windows: the hosts are for a "windows" user.
    addHostDialog(wxWindow *parent, bool windows);

    // The reachability check; false when a line failed or the port is not
    // valid (reported: "invalid default ssh port").
    bool check();
    // The host texts to add: the lines above any "--" line, each with its
    // port ("ssh") or cut to the bare host ("windows").
    std::vector<wxString> hosts() const;
    // The port text the lines get: the field's text, or 445 for "windows".
    wxString port() const;

    wxTextCtrl *portField() const { return portText; }
    wxTextCtrl *hostList() const { return list; }
    bool portShown() const;

private:
    void onAddHost(wxCommandEvent &event);
    void onCheck(wxCommandEvent &event);

    bool windows;
    unsigned short portValue = 22;  // the port field's validator writes here
    wxStaticText *portLabel = nullptr;
    wxTextCtrl *portText = nullptr;
    wxTextCtrl *list = nullptr;
};

#endif
