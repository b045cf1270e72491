/*
 * A dialog where the examiner lists hosts, one per line, along with a default ssh port. Check
 * parses every line, tests a connection to each valid one and rewrites the list into reachable and
 * unreachable parts. Add runs the same check and closes only when nothing is left unreachable,
 * after which the caller reads hosts(). For Windows hosts the port row is hidden and port 445 is
 * used.
 */
#include "addHostDialog.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>

#include "deployHost.h"
#include "kvButtonRow.h"
#include "kv_checked_lines.h"
#include "kv_log.h"
#include "kv_socket.h"

addHostDialog::addHostDialog(wxWindow *parent, bool windows)
    : wxDialog(parent, wxID_ANY, "Add Host(s)", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog"),
      windows(windows)
{
    auto *box = new wxStaticBoxSizer(wxVERTICAL, this, "Hosts");
    wxWindow *inner = box->GetStaticBox();
    auto *portRow = new wxBoxSizer(wxHORIZONTAL);
    portLabel = new wxStaticText(inner, wxID_ANY, "default ssh port");
    portText = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxIntegerValidator<unsigned short>(&portValue));
    portRow->Add(portLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
    portRow->Add(portText, 1, wxEXPAND);
    box->Add(portRow, 0, wxEXPAND | wxALL, 3);
    box->Add(new wxStaticText(inner, wxID_ANY, "enter an ipv4 address, ipv6 address, or hostname per line"), 0,
             wxALL, 3);
    list = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 250),
                          wxTE_MULTILINE | wxHSCROLL);
    list->SetMinSize(wxSize(-1, 250));
    box->Add(list, 1, wxEXPAND | wxALL, 3);

    wxBoxSizer *buttons = kvButtonRow(this, {{idAdd, "Add"}, {idCheck, "Check"}, {wxID_CANCEL, "Cancel"}});

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(box, 1, wxEXPAND | wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    SetSizer(sizer);
    TransferDataToWindow();  // shows 22
    // Runs after TransferDataToWindow and before SetSizeHints, so the hidden row takes no room in
    // the dialog's size and 445 is never put in the control.
    if (windows) {
        portRow->Show(false);
        portValue = 445;
    }
    sizer->SetSizeHints(this);

    Bind(wxEVT_BUTTON, &addHostDialog::onAddHost, this, idAdd);
    Bind(wxEVT_BUTTON, &addHostDialog::onCheck, this, idCheck);
}

bool addHostDialog::portShown() const
{
    // Hiding the port row hides its controls, so this returns false for Windows hosts.
    return portText->IsShown();
}

wxString addHostDialog::port() const
{
    // For Windows hosts the text control is never read.
    if (windows)
        return "445";
    wxString text = portText->GetValue();
    text.Trim(true);
    return text;
}

bool addHostDialog::check()
{
    const wxString defaultPort = port();
    unsigned long number = 0;
    // An empty or non-numeric port, or one above 65535, stops the check before any host is tried;
    // 0 passes this test.
    if (defaultPort.empty() || !defaultPort.ToULong(&number) || number > 65535) {
        SYSERR("invalid default ssh port -- %s", defaultPort.utf8_str().data());
        return false;
    }
    wxString reachable, unreachable;
    for (const wxString &line : kv_host_lines(list->GetValue())) {
        wxString hostText, connect, why;
        if (!kv_host_line(line, defaultPort, windows, hostText, connect, why)) {
            // never tested, never added: it stays below the "--" line
            SYSERR("invalid host -- %s: %s", line.utf8_str().data(), why.utf8_str().data());
            unreachable << line << "\n";
            continue;
        }
        // A host that passes is listed by its connect text, not the line as typed; kv_test_connect
        // returning 0 counts as reachable.
        const bool ok = kv_test_connect(connect.utf8_str()) == 0;
        (ok ? reachable : unreachable) << connect << "\n";
    }
    // The list is replaced with both groups joined by kv_checked_list, so a later Add or hosts()
    // parses the rewritten lines.
    list->SetValue(kv_checked_list(reachable, unreachable));
    list->SetFocus();
    // Returns true only when no line failed to parse or to connect, so an empty list gives true.
    return unreachable.empty();
}

std::vector<wxString> addHostDialog::hosts() const
{
    std::vector<wxString> out;
    // Parses the list again with the current port and does no connection test; lines that do not
    // parse are logged and left out.
    for (const wxString &line : kv_host_lines(list->GetValue())) {
        wxString hostText, connect, why;
        if (kv_host_line(line, port(), windows, hostText, connect, why))
            out.push_back(hostText);
        else
            SYSERR("invalid host -- %s: %s", line.utf8_str().data(), why.utf8_str().data());
    }
    return out;
}

void addHostDialog::onAddHost(wxCommandEvent &)
{
    // a line that failed stays listed below the "--" line, and the dialog
    // open, until the examiner adds again or cancels
    if (check())
        EndModal(wxID_OK);
}

void addHostDialog::onCheck(wxCommandEvent &)
{
    // The result is ignored: Check only rewrites the list and leaves the dialog open.
    check();
}
