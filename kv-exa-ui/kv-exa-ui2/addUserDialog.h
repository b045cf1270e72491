// "Add User": the deployment user dialog of Add User and Edit User.
//
// Three groups: "Deployment Settings" (deployment, authentication,
// administrator, infinite subject mode), "Private Key Settings" (shown for
// "key" authentication) and "Authentication Settings" (shown once an
// administrator is chosen; its rows follow the combination). Picking a
// deployment refills the authentication and administrator choices, which
// runs the authentication step, which runs the administrator step.
//
// "Add" checks the fields in a fixed order; a failed check is reported and
// the dialog stays open with everything typed.
#ifndef ADDUSERDIALOG_H
#define ADDUSERDIALOG_H

#include <wx/dialog.h>

class deployUser;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxFlexGridSizer;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;

class addUserDialog : public wxDialog {
public:
    enum {
        idDeployment = 6038,
        idAuthentication = 6039,
        idAdministrator = 6040,
        idAdd = 6041,
        idKeyFile = 6042,
    };

    // edit: the record whose values fill the dialog (read, not kept), or null
    // for a new user. windowsOffered: kv_win was found at start-up.
    addUserDialog(wxWindow *parent, const deployUser *edit, bool windowsOffered);

    // The cascade steps, as a pick in the choice runs them.
    void deploymentChanged();
    void authenticationChanged();
    void administratorChanged();
    // Selects the item with this text in a choice (exactly) and runs its step.
    void pick(wxComboBox *choice, const wxString &item);

    // The message of the first check that fails (kv_user_invalid of what
    // readBack would store), or null when all pass.
    const char *invalid() const;
    // Every field into user (the hosts and busy mark stay): the selected
    // items of the choices (empty when none), the key path, domain and
    // username without trailing white space, the three credentials exactly
    // as typed, infinite_subject "yes" or "no".
    void readBack(deployUser &user) const;

    wxComboBox *deploymentChoice() const { return deployment; }
    wxComboBox *authenticationChoice() const { return authentication; }
    wxComboBox *administratorChoice() const { return administrator; }
    wxCheckBox *infiniteBox() const { return infinite; }
    wxTextCtrl *keyPathField() const { return keyPath; }
    wxTextCtrl *keyPasswordField() const { return keyPassword; }
    wxTextCtrl *domainField() const { return domain; }
    wxTextCtrl *usernameField() const { return username; }
    wxTextCtrl *passwordField() const { return password; }
    wxTextCtrl *rootPasswordField() const { return rootPassword; }
    // Whether a group (0 key, 1 authentication) or a field is shown now.
    bool keyGroupShown() const;
    bool authenticationGroupShown() const;
    bool rowShown(wxTextCtrl *field) const;

private:
    void onAddUser(wxCommandEvent &event);
    void onKeyFile(wxCommandEvent &event);
    void onChoice(wxCommandEvent &event);
    void prefill(const deployUser &user);
    void showRow(wxStaticText *label, wxTextCtrl *field, bool show);
    void relayout();

    wxComboBox *deployment = nullptr;
    wxComboBox *authentication = nullptr;
    wxComboBox *administrator = nullptr;
    wxCheckBox *infinite = nullptr;
    wxStaticBoxSizer *keyGroup = nullptr;
    wxStaticBoxSizer *authGroup = nullptr;
    wxFlexGridSizer *authGrid = nullptr;
    wxTextCtrl *keyPath = nullptr;
    wxTextCtrl *keyPassword = nullptr;
    wxStaticText *domainLabel = nullptr;
    wxTextCtrl *domain = nullptr;
    wxStaticText *usernameLabel = nullptr;
    wxTextCtrl *username = nullptr;
    wxStaticText *passwordLabel = nullptr;
    wxTextCtrl *password = nullptr;
    wxStaticText *rootPasswordLabel = nullptr;
    wxTextCtrl *rootPassword = nullptr;
    wxBoxSizer *top = nullptr;
};

#endif
