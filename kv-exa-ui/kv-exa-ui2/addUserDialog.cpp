/*
 * Builds the deployment-user dialog and keeps its visible controls in step with three choices. A
 * pick in the deployment choice refills the authentication and administrator choices and calls
 * authenticationChanged, which shows the key group for "key" authentication and calls
 * administratorChanged; that step sets the username and decides which rows of the authentication
 * group show. Each step ends in relayout, so the dialog resizes to what is visible. When editing,
 * prefill drives the same cascade through pick. readBack copies the fields into a deployUser,
 * which invalid() hands to kv_user_invalid before "Add" may close the dialog.
 */
#include "addUserDialog.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "deployUser.h"
#include "kvButtonRow.h"
#include "kv_log.h"

namespace {

// The text of a choice's selected item; empty when none is selected.
wxString selectedText(const wxComboBox *choice)
{
    // Reads the selected index rather than the combo's text, so text that is not a selected item
    // counts as empty.
    const int at = choice->GetSelection();
    return at == wxNOT_FOUND ? wxString() : choice->GetString(at);
}

wxString trimmed(const wxTextCtrl *field)
{
    wxString text = field->GetValue();
    // Trim(true) strips only trailing white space; leading blanks stay part of the value.
    text.Trim(true);
    return text;
}

wxComboBox *newChoice(wxWindow *parent, wxWindowID id)
{
    // Starts with no items; the choices are filled by Append, in the constructor or in
    // deploymentChanged.
    return new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0, nullptr, 0);
}

// One labelled row of a settings grid: the label on box, then the field (a
// window or a sizer), by default filling the rest of the row.
template <class Field>
void addRow(wxFlexGridSizer *grid, wxWindow *box, const char *label, Field *field, int proportion = 1,
            int flags = wxEXPAND)
{
    // The label is created on the group's static box, so it sits inside that group like the field
    // does.
    grid->Add(new wxStaticText(box, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(field, proportion, flags);
}

}  // namespace

addUserDialog::addUserDialog(wxWindow *parent, const deployUser *edit, bool windowsOffered)
    : wxDialog(parent, wxID_ANY, "Add User", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    // Deployment Settings
    auto *deployGroup = new wxStaticBoxSizer(wxVERTICAL, this, "Deployment Settings");
    wxWindow *box = deployGroup->GetStaticBox();
    // Two columns (label, field) with 3-pixel gaps; column 1 is made growable below so fields
    // widen with the dialog.
    auto *grid = new wxFlexGridSizer(2, 3, 3);
    deployment = newChoice(box, idDeployment);
    deployment->Append(kDeploySsh);
    // The windows item exists only when offered, so a stored "windows" user cannot be matched by
    // prefill otherwise.
    if (windowsOffered)
        deployment->Append(kDeployWindows);
    authentication = newChoice(box, idAuthentication);
    // Both stay disabled and empty until a deployment is picked; deploymentChanged enables them.
    authentication->Disable();
    administrator = newChoice(box, idAdministrator);
    administrator->Disable();
    infinite = new wxCheckBox(box, wxID_ANY, wxEmptyString);
    addRow(grid, box, "deployment", deployment);
    addRow(grid, box, "authentication", authentication);
    addRow(grid, box, "administrator", administrator);
    addRow(grid, box, "infinite subject mode", infinite, 0, wxALIGN_CENTER_VERTICAL);
    grid->AddGrowableCol(1);
    deployGroup->Add(grid, 1, wxEXPAND | wxALL, 3);

    // Private Key Settings
    keyGroup = new wxStaticBoxSizer(wxVERTICAL, this, "Private Key Settings");
    box = keyGroup->GetStaticBox();
    auto *keyGrid = new wxFlexGridSizer(2, 3, 3);
    keyPath = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
    // Its id is bound to onKeyFile below.
    auto *keyFile = new wxBitmapButton(box, idKeyFile,
                                       wxArtProvider::GetBitmapBundle(wxART_FILE_OPEN, wxART_BUTTON, wxSize(16, 16)));
    keyFile->SetToolTip("Select Private Key File");
    auto *keyRow = new wxBoxSizer(wxHORIZONTAL);
    keyRow->Add(keyPath, 1, wxEXPAND | wxRIGHT, 3);
    keyRow->Add(keyFile, 0, wxALIGN_CENTER_VERTICAL);
    keyPassword = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    addRow(keyGrid, box, "key path", keyRow);
    addRow(keyGrid, box, "key password", keyPassword);
    keyGrid->AddGrowableCol(1);
    keyGroup->Add(keyGrid, 1, wxEXPAND | wxALL, 3);

    // Authentication Settings
    authGroup = new wxStaticBoxSizer(wxVERTICAL, this, "Authentication Settings");
    box = authGroup->GetStaticBox();
    authGrid = new wxFlexGridSizer(2, 3, 3);
    domainLabel = new wxStaticText(box, wxID_ANY, "domain");
    domain = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
    usernameLabel = new wxStaticText(box, wxID_ANY, "username");
    username = new wxTextCtrl(box, wxID_ANY);
    passwordLabel = new wxStaticText(box, wxID_ANY, "password");
    password = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    rootPasswordLabel = new wxStaticText(box, wxID_ANY, "root password");
    rootPassword = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    // Label and field are added as one row each (domain, username, password, root password), so
    // showRow can hide both halves of a row together.
    for (auto row : {std::make_pair(domainLabel, domain), std::make_pair(usernameLabel, username),
                     std::make_pair(passwordLabel, password), std::make_pair(rootPasswordLabel, rootPassword)}) {
        authGrid->Add(row.first, 0, wxALIGN_CENTER_VERTICAL);
        authGrid->Add(row.second, 1, wxEXPAND);
    }
    authGrid->AddGrowableCol(1);
    authGroup->Add(authGrid, 1, wxEXPAND | wxALL, 3);

    wxBoxSizer *buttons = kvButtonRow(this, {{idAdd, "Add"}, {wxID_CANCEL, "Cancel"}});

    top = new wxBoxSizer(wxVERTICAL);
    top->Add(deployGroup, 0, wxEXPAND | wxALL, 3);
    top->Add(keyGroup, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    top->Add(authGroup, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    top->AddStretchSpacer(1);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    // SetSizer, not SetSizerAndFit: the two groups are hidden first, so relayout sizes the dialog
    // to the deployment group and buttons alone.
    SetSizer(top);
    top->Show(keyGroup, false);
    top->Show(authGroup, false);
    relayout();

    // One binding covers the id range 6038 to 6040; onChoice tells the three choices apart by id.
    Bind(wxEVT_COMBOBOX, &addUserDialog::onChoice, this, idDeployment, idAdministrator);
    Bind(wxEVT_BUTTON, &addUserDialog::onAddUser, this, idAdd);
    Bind(wxEVT_BUTTON, &addUserDialog::onKeyFile, this, idKeyFile);

    // Runs last, after every control and group exists, because the cascade it drives shows and
    // hides them.
    if (edit)
        prefill(*edit);
}

void addUserDialog::deploymentChanged()
{
    // Clearing drops the previous selections, so each deployment pick starts the authentication
    // and administrator steps fresh.
    authentication->Clear();
    authentication->Disable();
    administrator->Clear();
    administrator->Disable();
    const wxString chosen = selectedText(deployment);
    // With no deployment selected, neither branch runs: both choices stay cleared and disabled,
    // and the cascade hides both groups.
    if (chosen == kDeploySsh) {
        authentication->Append(kAuthPassword);
        authentication->Append(kAuthKey);
        // Preselecting "password" keeps the key group hidden; the administrator is left
        // unselected, so the authentication group stays hidden until one is picked.
        authentication->SetSelection(0);
        authentication->Enable();
        for (const wxString &item : {kAdminRoot, kAdminSudo, kAdminSu})
            administrator->Append(item);
        administrator->Enable();
    } else if (chosen == kDeployWindows) {
        // For windows, authentication offers only "password" and stays disabled; only the
        // administrator choice is enabled.
        authentication->Append(kAuthPassword);
        authentication->SetSelection(0);
        for (const wxString &item : {kAdminDomain, kAdminLocal})
            administrator->Append(item);
        administrator->Enable();
    }
    authenticationChanged();
}

void addUserDialog::authenticationChanged()
{
    top->Show(keyGroup, selectedText(authentication) == kAuthKey);
    administratorChanged();
}

void addUserDialog::administratorChanged()
{
    const wxString a = selectedText(administrator);
    const wxString u = selectedText(authentication);
    // every run clears a typed user name, unless the administrator is root
    username->SetValue(a == kAdminRoot ? kAdminRoot : wxString());
    username->Enable(a != kAdminRoot);
    // showing the group shows every row of it: the rows are chosen after
    top->Show(authGroup, !a.empty());
    if (!a.empty()) {
        // Examples: key with root or su hides the password row; su also shows root password;
        // password with sudo shows only password and username; domain adds the domain row.
        showRow(passwordLabel, password, !(u == kAuthKey && (a == kAdminRoot || a == kAdminSu)));
        showRow(rootPasswordLabel, rootPassword, a == kAdminSu);
        showRow(domainLabel, domain, a == kAdminDomain);
    }
    relayout();
}

void addUserDialog::pick(wxComboBox *choice, const wxString &item)
{
    // The search is case-sensitive; an item not offered leaves the selection alone and runs no
    // step.
    const int at = choice->FindString(item, true);
    if (at == wxNOT_FOUND)
        return;
    choice->SetSelection(at);
    // The step is run here directly, since setting a selection in code does not send the combo box
    // event that onChoice relies on.
    if (choice == deployment)
        deploymentChanged();
    else if (choice == authentication)
        authenticationChanged();
    else if (choice == administrator)
        administratorChanged();
}

void addUserDialog::showRow(wxStaticText *label, wxTextCtrl *field, bool show)
{
    authGrid->Show(label, show);
    authGrid->Show(field, show);
}

void addUserDialog::relayout()
{
    Layout();
    // SetSizeHints fits the dialog to the sizer and sets its minimum size, so hiding a group can
    // also shrink the dialog.
    top->SetSizeHints(this);
}

bool addUserDialog::keyGroupShown() const
{
    return top->IsShown(keyGroup);
}

bool addUserDialog::authenticationGroupShown() const
{
    return top->IsShown(authGroup);
}

bool addUserDialog::rowShown(wxTextCtrl *field) const
{
    return authGrid->IsShown(field);
}

void addUserDialog::prefill(const deployUser &user)
{
    // a value the choices do not offer (a "windows" user without kv_win)
    // leaves the choices and fields empty
    bool found = true;
    for (auto step : {std::make_pair(deployment, &user.deployment),
                      std::make_pair(authentication, &user.authentication),
                      std::make_pair(administrator, &user.administrator)}) {
        // The search is case-insensitive, and pick is then given the item's own text. After one
        // miss, the later choices are not searched, since the deployment must be picked first to
        // fill them.
        const int at = found ? step.first->FindString(*step.second, false) : wxNOT_FOUND;
        if (at == wxNOT_FOUND) {
            found = false;
            continue;
        }
        pick(step.first, step.first->GetString(at));
    }
    if (found) {
        // The fields are set only after the cascade, because administratorChanged overwrites the
        // username field.
        keyPath->SetValue(user.keyPath);
        keyPassword->SetValue(user.keyPassword);
        domain->SetValue(user.domain);
        username->SetValue(user.username);
        password->SetValue(user.password);
        rootPassword->SetValue(user.rootPassword);
    }
    // Set whether or not the choices matched.
    infinite->SetValue(user.infiniteSubject == "yes");
}

const char *addUserDialog::invalid() const
{
    // the checks look at what would be stored, not at the fields' texts
    deployUser stored;
    // A fresh record, so no value from a previous check or record takes part.
    readBack(stored);
    return kv_user_invalid(stored);
}

void addUserDialog::readBack(deployUser &user) const
{
    user.deployment = selectedText(deployment);
    user.authentication = selectedText(authentication);
    user.administrator = selectedText(administrator);
    user.keyPath = trimmed(keyPath);
    // credentials exactly as typed: a trailing blank is part of a password
    user.keyPassword = keyPassword->GetValue();
    user.domain = trimmed(domain);
    user.username = trimmed(username);
    user.password = password->GetValue();
    user.rootPassword = rootPassword->GetValue();
    user.infiniteSubject = infinite->GetValue() ? "yes" : "no";
}

void addUserDialog::onAddUser(wxCommandEvent &)
{
    // a failed check keeps the dialog open with everything typed
    if (const char *message = invalid()) {
        // Nothing is closed; returning keeps the modal dialog open for correction.
        syserr_report(__FILE__, "onAddUser", __LINE__, "%s", message);
        return;
    }
    EndModal(wxID_OK);
}

void addUserDialog::onKeyFile(wxCommandEvent &)
{
    // Only an existing file can be chosen; cancelling leaves the key path as it was.
    wxFileDialog chooser(this, "Select Private Key File", wxEmptyString, wxEmptyString, wxFileSelectorDefaultWildcardStr,
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() == wxID_OK)
        keyPath->SetValue(chooser.GetPath());
}

void addUserDialog::onChoice(wxCommandEvent &event)
{
    switch (event.GetId()) {
    case idDeployment: deploymentChanged(); break;
    case idAuthentication: authenticationChanged(); break;
    case idAdministrator: administratorChanged(); break;
    // Only the three bound ids reach here; any other id does nothing.
    default: break;
    }
}
