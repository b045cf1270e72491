#include "addSubjectDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>

#include "kv_log.h"
#include "kv_socket.h"
#include "subjectCommandLines.h"

addSubjectDialog::addSubjectDialog(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, "Add Subject(s)", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    auto *box = new wxStaticBoxSizer(wxVERTICAL, this, "Subject Addresses");
    wxWindow *inner = box->GetStaticBox();
    auto *grid = new wxFlexGridSizer(2, 0, 3);
    grid->Add(new wxStaticText(inner, wxID_ANY, "default port"), 0, wxALIGN_CENTER_VERTICAL);
    port = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                          wxIntegerValidator<unsigned short>(&portValue));
    grid->Add(port, 1, wxEXPAND);
    grid->Add(new wxStaticText(inner, wxID_ANY, "default path"), 0, wxALIGN_CENTER_VERTICAL);
    path = new wxTextCtrl(inner, wxID_ANY, "sub");
    path->Disable();
    grid->Add(path, 1, wxEXPAND);
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxEXPAND | wxALL, 3);
    box->Add(new wxStaticText(inner, wxID_ANY,
                              "format: <hostname|address>[:port][/path]\nipv4 or ipv6 addresses (separated by line)"),
             0, wxALL, 3);
    list = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, 100), wxTE_MULTILINE);
    box->Add(list, 1, wxEXPAND | wxALL, 3);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, idAdd, "Add"), 0, wxRIGHT, 3);
    buttons->Add(new wxButton(this, idCheck, "Check"), 0, wxRIGHT, 3);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0);

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(box, 1, wxEXPAND | wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    SetSizerAndFit(sizer);
    TransferDataToWindow();  // shows 3262

    Bind(wxEVT_BUTTON, &addSubjectDialog::onAddSubject, this, idAdd);
    Bind(wxEVT_BUTTON, &addSubjectDialog::onCheck, this, idCheck);
}

void addSubjectDialog::check()
{
    const wxString defaultPort = port->GetValue();
    wxString reachable, unreachable;
    for (const wxString &line : kv_address_lines(list->GetValue())) {
        const wxString address = kv_address_with_port(line, defaultPort);
        // only host and port take part in the test; a path would end up in
        // the port text
        const bool ok = kv_test_connect(kv_address_connect_part(address).utf8_str()) == 0;
        (ok ? reachable : unreachable) << address << "\n";
    }
    wxString text = reachable;
    if (!unreachable.empty())
        text << "-- failed to connect to host(s) listed below\n" << unreachable;
    list->SetValue(text);
}

std::vector<wxString> addSubjectDialog::addresses() const
{
    std::vector<wxString> out;
    for (const wxString &line : kv_address_lines(list->GetValue()))
        out.push_back(kv_address_complete(line, port->GetValue(), path->GetValue()));
    return out;
}

void addSubjectDialog::onAddSubject(wxCommandEvent &)
{
    if (port->GetValue().empty() || path->GetValue().empty()) {
        SYSERR("invalid default port or path -- empty");
        EndModal(wxID_CANCEL);
        return;
    }
    check();
    if (addresses().empty()) {
        SYSERR("empty subject address list");
        EndModal(wxID_CANCEL);
        return;
    }
    EndModal(wxID_OK);
}

void addSubjectDialog::onCheck(wxCommandEvent &)
{
    check();
}
