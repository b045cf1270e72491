// The Deploy page in process: the Add User dialog's cascade and checks, the
// Add Host dialog, and the user and host operations inside the running
// console against fake tools.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "addHostDialog.h"
#include "addUserDialog.h"
#include "deployCommands.h"
#include "deployPanel.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "listNotebook.h"
#include "queuePanel.h"
#include "selectHostDialog.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

// Converts a wxString to a UTF-8 std::string, so every expectation in this file can compare
// against plain string literals.
std::string s(const wxString &text)
{
    return text.utf8_string();
}

// Lists a combo box's entries in index order, so comparing the result with a strings value checks
// both the entries and their order; a combo with no entries gives an empty vector.
strings items(wxComboBox *choice)
{
    strings out;
    // GetCount returns an unsigned count, so the index is unsigned too.
    for (unsigned i = 0; i < choice->GetCount(); i++)
        out.push_back(s(choice->GetString(i)));
    return out;
}

// The rows of a data-view list, as the view shows them.
std::vector<strings> rows(wxDataViewCtrl *view)
{
    // Delegates to the harness; each inner vector holds one row's cells as text, in column order.
    return dataViewRows(view);
}

}  // namespace

// ---- the Add User dialog on its own

TEST(addUserDialogTest, SshSelectsPasswordAndHidesAuthenticationUntilAnAdministratorIsPicked)
{
    // No parent and no user to prefill; with false as the third argument only "ssh" is offered, as
    // the check below shows.
    addUserDialog d(nullptr, nullptr, false);
    EXPECT_EQ(d.GetTitle(), "Add User");
    EXPECT_EQ(items(d.deploymentChoice()), strings{"ssh"});  // no kv_win: no "windows"
    // Until a deployment is picked, both dependent combos stay disabled and neither the key group
    // nor the authentication group is shown.
    EXPECT_FALSE(d.authenticationChoice()->IsEnabled());
    EXPECT_FALSE(d.administratorChoice()->IsEnabled());
    EXPECT_FALSE(d.keyGroupShown());
    EXPECT_FALSE(d.authenticationGroupShown());

    // pick selects an entry as the user would, which runs the cascade that fills the
    // authentication and administrator combos.
    d.pick(d.deploymentChoice(), "ssh");
    EXPECT_EQ(items(d.authenticationChoice()), (strings{"password", "key"}));
    // "password" is preselected at index 0, but the administrator is left unselected, so the
    // authentication group stays hidden until one is chosen.
    EXPECT_EQ(d.authenticationChoice()->GetSelection(), 0);
    EXPECT_TRUE(d.authenticationChoice()->IsEnabled());
    EXPECT_EQ(items(d.administratorChoice()), (strings{"root", "sudo", "su"}));
    EXPECT_EQ(d.administratorChoice()->GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(d.administratorChoice()->IsEnabled());
    EXPECT_FALSE(d.authenticationGroupShown());
    // The size before the authentication group appears, kept for the growth check at the end.
    const wxSize small = d.GetSize();

    // Picking "root" fills the username with "root" and disables the field, so the name cannot be
    // edited for this administrator.
    d.pick(d.administratorChoice(), "root");
    EXPECT_TRUE(d.authenticationGroupShown());
    EXPECT_EQ(d.usernameField()->GetValue(), "root");
    EXPECT_FALSE(d.usernameField()->IsEnabled());
    EXPECT_TRUE(d.rowShown(d.passwordField()));
    EXPECT_FALSE(d.rowShown(d.rootPasswordField()));
    EXPECT_FALSE(d.rowShown(d.domainField()));
    EXPECT_GT(d.GetSize().y, small.y);  // laid out again with the new group
}

TEST(addUserDialogTest, TheRowsFollowTheCombination)
{
    // One row per deployment, authentication and administrator combination, with the rows each
    // combination must show; for example ssh/key/sudo shows both the key group and the password
    // row, while ssh/key/su swaps the password row for the root password.
    struct {
        const char *deployment, *authentication, *administrator;
        bool key, password, rootPassword, domain, usernameEnabled;
    } cases[] = {
        {"ssh", "password", "root", false, true, false, false, false},
        {"ssh", "password", "sudo", false, true, false, false, true},
        {"ssh", "password", "su", false, true, true, false, true},
        {"ssh", "key", "root", true, false, false, false, false},
        {"ssh", "key", "sudo", true, true, false, false, true},
        {"ssh", "key", "su", true, false, true, false, true},
        {"windows", "password", "domain", false, true, false, true, true},
        {"windows", "password", "local", false, true, false, false, true},
    };
    for (auto &c : cases) {
        // Labels any failure with the combination, so one failing row names itself.
        SCOPED_TRACE(std::string(c.deployment) + "/" + c.authentication + "/" + c.administrator);
        // A fresh dialog for each case, so no choice carries over; true here makes "windows"
        // available.
        addUserDialog d(nullptr, nullptr, true);
        d.pick(d.deploymentChoice(), c.deployment);
        // For "windows" the authentication is fixed to "password" and disabled, and the
        // administrator choices are "domain" and "local".
        if (std::string(c.deployment) == "windows") {
            EXPECT_EQ(items(d.authenticationChoice()), strings{"password"});
            EXPECT_EQ(d.authenticationChoice()->GetSelection(), 0);
            EXPECT_FALSE(d.authenticationChoice()->IsEnabled());
            EXPECT_EQ(items(d.administratorChoice()), (strings{"domain", "local"}));
        }
        // For "windows" this reselects the only entry; for "ssh" it switches between password and
        // key.
        d.pick(d.authenticationChoice(), c.authentication);
        d.pick(d.administratorChoice(), c.administrator);
        EXPECT_EQ(d.keyGroupShown(), c.key);
        EXPECT_TRUE(d.authenticationGroupShown());
        EXPECT_EQ(d.rowShown(d.passwordField()), c.password);
        EXPECT_EQ(d.rowShown(d.rootPasswordField()), c.rootPassword);
        EXPECT_EQ(d.rowShown(d.domainField()), c.domain);
        // The username is disabled only for "root", where the name is fixed.
        EXPECT_EQ(d.usernameField()->IsEnabled(), c.usernameEnabled);
    }
}

TEST(addUserDialogTest, SwitchingTheAdministratorClearsATypedNameAndANewDeploymentEmptiesTheChoices)
{
    // true as the third argument, so both deployments are offered.
    addUserDialog d(nullptr, nullptr, true);
    d.pick(d.deploymentChoice(), "ssh");
    d.pick(d.administratorChoice(), "sudo");
    // A name typed by hand under "sudo".
    d.usernameField()->SetValue("alice");
    // Moving to another administrator clears the typed name and leaves the field editable.
    d.pick(d.administratorChoice(), "su");
    EXPECT_EQ(d.usernameField()->GetValue(), "");
    EXPECT_TRUE(d.usernameField()->IsEnabled());

    // The key group is shown before the deployment changes, so its hiding below is observable.
    d.pick(d.authenticationChoice(), "key");
    EXPECT_TRUE(d.keyGroupShown());
    // A new deployment hides both groups and resets the administrator to no selection with empty
    // text.
    d.pick(d.deploymentChoice(), "windows");
    EXPECT_FALSE(d.keyGroupShown());
    EXPECT_FALSE(d.authenticationGroupShown());
    EXPECT_EQ(d.administratorChoice()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(d.administratorChoice()->GetValue(), "");
}

TEST(addUserDialogTest, EveryCheckReportsItsMessageAndTheDialogStaysOpenWithWhatWasTyped)
{
    struct {
        // Brings a fresh dialog to the state under test; invalid() then names the check that fails
        // there.
        std::function<void(addUserDialog &)> fill;
        const char *message;  // nullptr: every check passes
    } cases[] = {
        {[](addUserDialog &) {}, "invalid deployment type"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             // Picking "ssh" preselects "password", so the selection is cleared by hand to reach
             // the authentication check.
             d.authenticationChoice()->SetSelection(wxNOT_FOUND);
         },
         "invalid authentication type"},
        {[](addUserDialog &d) { d.pick(d.deploymentChoice(), "ssh"); }, "invalid administrator type"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.authenticationChoice(), "key");
             // A key user needs a key path; none is typed here.
             d.pick(d.administratorChoice(), "root");
         },
         "invalid private key path"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "sudo");
             // A password is given but the username stays empty under "sudo".
             d.passwordField()->SetValue("typed secret");
         },
         "invalid username"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.authenticationChoice(), "key");
             d.pick(d.administratorChoice(), "sudo");
             // Key path and name are given, yet "sudo" still asks for the password.
             d.keyPathField()->SetValue("/k");
             d.usernameField()->SetValue("bob");
         },
         "invalid password"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "su");
             d.usernameField()->SetValue("bob");
             // "su" needs the root password as well; it is left empty.
             d.passwordField()->SetValue("pw");
         },
         "invalid root password"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "windows");
             d.pick(d.administratorChoice(), "domain");
             d.usernameField()->SetValue("alice");
             // A "domain" administrator needs the domain field; it is left empty.
             d.passwordField()->SetValue("pw");
         },
         "invalid domain"},
        // the checks look at what would be stored
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "sudo");
             d.usernameField()->SetValue("bob");
             // A password of blanks only is refused, even though readBack keeps credentials
             // exactly as typed.
             d.passwordField()->SetValue("   ");
         },
         "invalid password"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "sudo");
             // Blanks alone do not count as a username.
             d.usernameField()->SetValue("  ");
             d.passwordField()->SetValue("pw");
         },
         "invalid username"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "su");
             d.usernameField()->SetValue("bob");
             d.passwordField()->SetValue("pw");
             // A space and a tab alone do not count as a root password.
             d.rootPasswordField()->SetValue(" \t");
         },
         "invalid root password"},
        // a user name is never an option
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.administratorChoice(), "sudo");
             // Every other field is valid, so only the leading dash of the name can make the check
             // fail.
             d.usernameField()->SetValue("-oProxyCommand=touch X");
             d.passwordField()->SetValue("pw");
         },
         "invalid username"},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "windows");
             d.pick(d.administratorChoice(), "domain");
             // The same rule for the domain: a value starting with a dash is refused.
             d.domainField()->SetValue("-D");
             d.usernameField()->SetValue("alice");
             d.passwordField()->SetValue("pw");
         },
         "invalid domain"},
        // a key user with root or su needs no password; the key password is never required
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.authenticationChoice(), "key");
             d.pick(d.administratorChoice(), "su");
             d.keyPathField()->SetValue("/k");
             d.usernameField()->SetValue("bob");
             // With key and "su", the key path, the username and the root password are enough.
             d.rootPasswordField()->SetValue("r");
         },
         nullptr},
        {[](addUserDialog &d) {
             d.pick(d.deploymentChoice(), "ssh");
             d.pick(d.authenticationChoice(), "key");
             d.pick(d.administratorChoice(), "root");
             // With key and "root", the key path alone is enough, since the username is fixed.
             d.keyPathField()->SetValue("/k");
         },
         nullptr},
    };
    // Each case gets its own dialog, so cases do not depend on each other's order.
    for (auto &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "passes");
        addUserDialog d(nullptr, nullptr, true);
        c.fill(d);
        if (!c.message) {
            // Passing cases stop here and are not pressed; see the note before the press below.
            EXPECT_EQ(d.invalid(), nullptr);
            continue;
        }
        EXPECT_STREQ(d.invalid(), c.message);
        // Kept so the press can be shown to leave the typed password in place.
        const wxString typed = d.passwordField()->GetValue();
        // pressed as a click would (the dialog is not modal here, so a
        // passing check must not be pressed: it would end a modal loop that
        // is not running)
        press(d, addUserDialog::idAdd);
        EXPECT_EQ(d.GetReturnCode(), 0);  // not ended
        // A refused Add keeps what was typed, so the user can correct it instead of starting over.
        EXPECT_EQ(d.passwordField()->GetValue(), typed);
    }
}

TEST(addUserDialogTest, EditPrefillsAndReadBackKeepsTheCredentialsAsTyped)
{
    deployUser user;
    // The stored deployment is upper case, yet the dialog must still find "ssh".
    user.deployment = "SSH";  // looked up ignoring case
    user.authentication = "key";
    user.administrator = "sudo";
    user.keyPath = "/keys/id";
    user.keyPassword = "kp";
    user.username = "bob";
    user.password = "pw";
    user.infiniteSubject = "yes";
    // false: only "ssh" is offered, so a match can only be index 0.
    addUserDialog d(nullptr, &user, false);
    // "SSH" matched "ssh" at index 0 despite the case difference.
    EXPECT_EQ(d.deploymentChoice()->GetSelection(), 0);
    EXPECT_TRUE(d.keyGroupShown());
    EXPECT_EQ(d.usernameField()->GetValue(), "bob");
    EXPECT_EQ(d.keyPathField()->GetValue(), "/keys/id");
    // The stored "yes" turns into a checked box.
    EXPECT_TRUE(d.infiniteBox()->GetValue());

    d.passwordField()->SetValue("pass word \t ");
    d.keyPasswordField()->SetValue("  kp  ");
    d.usernameField()->SetValue("bob  ");
    d.keyPathField()->SetValue("/keys/id ");
    deployUser back;
    // readBack copies the dialog's fields into a deployUser; the deployment comes back in the
    // combo's lower case, "ssh".
    d.readBack(back);
    EXPECT_EQ(back.deployment, "ssh");
    // credentials exactly as typed; the names lose their trailing blanks
    EXPECT_EQ(back.password, "pass word \t ");
    EXPECT_EQ(back.keyPassword, "  kp  ");
    EXPECT_EQ(back.username, "bob");
    EXPECT_EQ(back.keyPath, "/keys/id");
    // The checked box is written back as "yes".
    EXPECT_EQ(back.infiniteSubject, "yes");

    // a "windows" user while kv_win is missing: nothing but the check box
    user.deployment = "windows";
    user.authentication = "password";
    user.administrator = "domain";
    user.infiniteSubject = "no";
    // "windows" is not offered with false, so the deployment stays unselected and no field is
    // prefilled; only the check box follows the stored "no".
    addUserDialog w(nullptr, &user, false);
    EXPECT_EQ(w.deploymentChoice()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(w.usernameField()->GetValue(), "");
    EXPECT_EQ(w.passwordField()->GetValue(), "");
    EXPECT_FALSE(w.infiniteBox()->GetValue());
}

TEST(addUserDialogTest, EveryCredentialFieldIsMaskedAndPrefilledMasked)
{
    deployUser user;
    user.deployment = "ssh";
    user.authentication = "key";
    user.administrator = "su";
    user.keyPath = "/k";
    user.keyPassword = "key secret";
    user.username = "bob";
    user.rootPassword = "root secret";
    addUserDialog d(nullptr, &user, false);
    // All three credential fields carry wxTE_PASSWORD, so their text is shown masked.
    for (wxTextCtrl *field : {d.keyPasswordField(), d.passwordField(), d.rootPasswordField()})
        EXPECT_TRUE(field->HasFlag(wxTE_PASSWORD));
    // Masking hides the text but keeps the stored value in the field.
    EXPECT_EQ(d.keyPasswordField()->GetValue(), "key secret");
    // The path and name fields stay readable.
    for (wxTextCtrl *field : {d.keyPathField(), d.usernameField(), d.domainField()})
        EXPECT_FALSE(field->HasFlag(wxTE_PASSWORD));
}

// ---- the Add Host dialog on its own

namespace {

}  // namespace

TEST(addHostDialogTest, CheckAddsThePortAndListsTheFailedLinesBelowTheMarker)
{
    // localPorts supplies a port with a listener and a port that refuses connections, both on the
    // loopback address.
    localPorts ports;
    // The two ports as text, for building the host lines and the expected results.
    const std::string open = std::to_string(ports.open()), refused = std::to_string(ports.refused());
    addHostDialog d(nullptr, false);
    EXPECT_EQ(d.GetTitle(), "Add Host(s)");
    // The port field defaults to "22" for an ssh user.
    EXPECT_EQ(d.portField()->GetValue(), "22");
    EXPECT_TRUE(d.portShown());

    d.portField()->SetValue(open);
    d.hostList()->SetValue(wxString::FromUTF8("127.0.0.1\n127.0.0.1:" + refused + "  \n\n127.0.0.1:" + open +
                                              "\n-- old\n10.9.9.9\n"));
    // check returns false because one line failed to connect.
    EXPECT_FALSE(d.check());
    // The two reachable lines as rewritten, each now with an explicit port.
    const std::string reachable = "127.0.0.1:" + open + "\n127.0.0.1:" + open + "\n";
    EXPECT_EQ(s(d.hostList()->GetValue()),
              reachable + "-- failed to connect to host(s) listed below\n127.0.0.1:" + refused + "\n");
    // a second check drops what stands below the "--" line
    EXPECT_TRUE(d.check());
    // Only the reachable lines remain once the marker section is gone.
    EXPECT_EQ(s(d.hostList()->GetValue()), reachable);
    // hosts() keeps the duplicate text.
    EXPECT_EQ(d.hosts().size(), 2u);  // the same text twice: added once by the user record

    // "Add" with a line that fails stays open, the failed line shown below
    // the marker
    d.hostList()->SetValue(wxString::FromUTF8("127.0.0.1\n127.0.0.1:" + refused + "\n"));
    // Add runs the same check; a failure leaves the dialog open, so its return code stays 0.
    press(d, addHostDialog::idAdd);
    EXPECT_EQ(d.GetReturnCode(), 0);
    EXPECT_EQ(s(d.hostList()->GetValue()), "127.0.0.1:" + open + "\n-- failed to connect to host(s) listed below\n" +
                                               "127.0.0.1:" + refused + "\n");

    // an IPv6 literal gets brackets and the port (the listener is IPv4 only,
    // so it is listed as failed)
    d.hostList()->SetValue("::1");
    // "::1" alone is written as "[::1]" with the port field's value added.
    EXPECT_FALSE(d.check());
    EXPECT_EQ(s(d.hostList()->GetValue()), "-- failed to connect to host(s) listed below\n[::1]:" + open + "\n");
}

TEST(addHostDialogTest, LinesThatAreNoAddressAreNeverTestedNorAdded)
{
    // Again one port with a listener and one that refuses.
    localPorts ports;
    const std::string open = std::to_string(ports.open());
    // 65536 above the open port lies outside the 16-bit port range.
    const std::string wrapped = std::to_string(ports.open() + 65536);  // the resolver wraps it to open
    addHostDialog d(nullptr, false);
    // None of these lines may be tested: the first is an option, not an address, and the second
    // has a port out of range.
    d.hostList()->SetValue(wxString::FromUTF8("-oProxyCommand=touch X\n127.0.0.1:" + wrapped + "\n127.0.0.1:" + open +
                                              "\n::1:" + open + "\n"));
    // False, since three of the four lines are listed as failed.
    EXPECT_FALSE(d.check());
    EXPECT_EQ(s(d.hostList()->GetValue()), "127.0.0.1:" + open +
                                               "\n-- failed to connect to host(s) listed below\n"
                                               "-oProxyCommand=touch X\n127.0.0.1:" +
                                               wrapped + "\n[::1]:" + open + "\n");
    // Only the one line that connected is returned.
    EXPECT_EQ(d.hosts(), std::vector<wxString>{wxString::FromUTF8("127.0.0.1:" + open)});
}

TEST(addHostDialogTest, AfterCheckTheKeyboardFocusIsBackInTheList)
{
    addHostDialog d(nullptr, false);
    // The dialog is shown so keyboard focus can land in it.
    d.Show();
    // Focus starts on the Check button, so moving it back to the list is observable.
    d.FindWindow(addHostDialog::idCheck)->SetFocus();
    // The focus change arrives through events, so it is polled until it happens or the wait runs
    // out.
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == d.FindWindow(addHostDialog::idCheck); }, 3000));
    d.hostList()->SetValue("127.0.0.1:1\n");
    // Pressed as a click on Check would press it.
    press(d, addHostDialog::idCheck);
    // After checking, focus returns to the host list, whatever the outcome of the line.
    EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == d.hostList(); }, 3000));
    d.Hide();
}

TEST(addHostDialogTest, AWindowsUserHasNoPortFieldAndStoresTheBareHost)
{
    // true: a Windows user's dialog.
    addHostDialog d(nullptr, true);
    // No port field is shown, and port() reports "445".
    EXPECT_FALSE(d.portShown());
    EXPECT_EQ(d.port(), "445");
    // Three forms: name with port, bracketed IPv6 with port, bare name.
    d.hostList()->SetValue("host1:445\n[::1]:445\nWS-01\n");
    // The port and the brackets are removed, giving "host1", "::1" and "WS-01".
    std::vector<wxString> hosts = d.hosts();
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], "host1");
    EXPECT_EQ(hosts[1], "::1");
    EXPECT_EQ(hosts[2], "WS-01");
}

// ---- the operations inside the running console

namespace {

// kv_ssh: status answers from a per-host state file; install fails for
// hosts with "refuse", start for hosts with "nostart"; every command fails
// for hosts with "down"; a host
// with "echo" answers its status but every other command echoes its
// arguments in its complaint (a tool that shows its command line on error).
const char *kSsh = R"sh(state="$(dirname "$0")/state"
host=""; prev=""
for a in "$@"; do [ "$prev" = "-s" ] && host="$a"; prev="$a"; done
case "$host" in *down*) echo "kv_ssh: connection timed out" >&2; exit 1 ;; esac
case "$1:$host" in status:*) ;; *echo*) echo "kv_ssh: cannot log in with: $*" >&2; exit 1 ;; esac
f="$state/$(echo "$host" | tr -c 'A-Za-z0-9.\n' _)"
mkdir -p "$state"; [ -f "$f" ] || echo "0 0" > "$f"
read inst start < "$f"
case "$1" in
status) echo "{\"is_executable_installed\": $inst, \"is_executable_started\": $start}" ;;
install) case "$host" in *refuse*) echo "kv_ssh: install refused" >&2; exit 1 ;; esac; echo "1 $start" > "$f"; echo installed ;;
start) case "$host" in *nostart*) echo "kv_ssh: start refused" >&2; exit 1 ;; esac; echo "$inst 1" > "$f"; echo started ;;
stop) echo "$inst 0" > "$f"; echo stopped ;;
uninstall) echo "0 0" > "$f"; echo removed ;;
esac)sh";

// Runs the whole console against fake tools from the harness; each test starts idle and records
// the tool calls it causes.
class consoleDeployTest : public idleFakeToolsConsole {
protected:
    // Both the ssh tool and the Windows tool run the same fake, so hosts of either kind answer
    // alike.
    void scripts() override
    {
        tools.script("kv_ssh", kSsh);
        tools.script("kv_win", kSsh);
    }

    // The Deploy page of the running console.
    static deployPanel *page() { return frame()->getListNotebook()->getDeploy(); }
    // The recorded tool calls from index from onwards, used to see only what one step queued.
    strings callsSince(size_t from) const { return tools.callsSince(from); }

    // Add User through the menu command, the dialog filled by fill.
    deployUser *addUser(const std::function<void(addUserDialog *)> &fill)
    {
        // The count before, to check that exactly one user is added.
        const size_t before = page()->allUsers().size();
        // wxTEST_DIALOG runs the command and answers its modal dialog with the lambda; OK is
        // returned only when every check passes, otherwise Cancel, and then the count check below
        // fails.
        wxTEST_DIALOG(deployCommands::addUser(host(), pages()), expectDialog<addUserDialog>([&](addUserDialog *d) {
                          fill(d);
                          return d->invalid() ? wxID_CANCEL : wxID_OK;
                      }));
        EXPECT_EQ(page()->allUsers().size(), before + 1);
        // The last listed user, which the count check takes to be the one just added; nullptr when
        // there is none.
        return page()->allUsers().empty() ? nullptr : page()->allUsers().back();
    }
    // "sudo" is picked so the password is required, and the name is always "alice".
    deployUser *addSshUser(const wxString &password, bool infinite = false)
    {
        return addUser([&](addUserDialog *d) {
            d->pick(d->deploymentChoice(), "ssh");
            d->pick(d->administratorChoice(), "sudo");
            d->usernameField()->SetValue("alice");
            d->passwordField()->SetValue(password);
            d->infiniteBox()->SetValue(infinite);
        });
    }
    // The user's row selected as a click selects it (found by the user name
    // the row shows).
    void select(deployUser *user)
    {
        // Column 4 of the user list is "username", the fifth heading.
        const int row = findRow(page()->userList(), 4, s(user->usernameCell()));
        ASSERT_GE(row, 0) << s(user->usernameCell());
        // Selected as a click would select it, so the menu and host list follow.
        selectRow(page()->userList(), unsigned(row));
    }
    // Hosts added as Add Host adds those that passed the check.
    void addHosts(deployUser *user, const std::vector<wxString> &texts)
    {
        // Adds the hosts without the dialog, then waits until the queue is idle and the user's
        // busy count is back to zero.
        deployCommands::addHosts(*page(), host(), *user, texts);
        ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    }
    // The host's row as the host list shows it (the selected user's hosts),
    // its cells joined by blanks; "" when it has no row.
    static std::string hostRow(const std::string &host)
    {
        // Column 1 of the host list holds the host.
        const int row = findRow(page()->hostList(), 1, host);
        if (row < 0)
            return "";
        std::string joined;
        // Cells joined with single blanks, e.g. "stopped h:22 no no".
        for (const std::string &cell : rowCells(page()->hostList(), unsigned(row)))
            joined += (joined.empty() ? "" : " ") + cell;
        return joined;
    }
};

}  // namespace

TEST_F(consoleDeployTest, ThePageAndItsMenuItems)
{
    // The user list headings in order, then the host list headings.
    EXPECT_EQ(headings(page()->userList()),
              (strings{"deployment", "authentication", "administrator", "infinite subject", "username", "private key"}));
    EXPECT_EQ(headings(page()->hostList()), (strings{"status", "host", "is installed?", "is started?"}));
    // With gravity 0.25 the splitter's first pane takes a quarter of any change in size.
    EXPECT_DOUBLE_EQ(page()->getSplitter()->GetSashGravity(), 0.25);
    // Every command from Edit User through Refresh Host is disabled with no user selected; the
    // loop relies on their ids being consecutive.
    for (int id = idEditUser; id <= idRefreshHost; id++)
        EXPECT_FALSE(enabled(id)) << id;
    // These three need no selected user.
    for (int id : {idImportUsers, idExportUsers, idAddUser})
        EXPECT_TRUE(enabled(id)) << id;
    // the seven commands refuse when no user is selected
    deployCommands::editUser(host(), pages());
    // The refusal is reported on the Output page, which the text is polled from.
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed to get user object") != std::string::npos; }));
}

TEST_F(consoleDeployTest, ADomainUserShowsDomainBackslashUserAfterAddAndAfterEdit)
{
    deployUser *user = addUser([](addUserDialog *d) {
        EXPECT_EQ(items(d->deploymentChoice()), (strings{"ssh", "windows"}));  // kv_win was found
        // Picking "windows" works because this console found the Windows tool.
        d->pick(d->deploymentChoice(), "windows");
        d->pick(d->administratorChoice(), "domain");
        d->domainField()->SetValue("CORP");
        d->usernameField()->SetValue("alice");
        d->passwordField()->SetValue("pw");
    });
    ASSERT_NE(user, nullptr);
    // The username cell joins the domain and the name with a backslash (escaped in the literal);
    // the infinite subject shows "no" and the key column is empty.
    EXPECT_EQ(rows(page()->userList()), (std::vector<strings>{{"windows", "password", "domain", "no", "CORP\\alice", ""}}));
    EXPECT_TRUE(page()->selectedUser() == nullptr);  // the new row is not selected

    // Edit User needs a selected user.
    select(user);
    EXPECT_TRUE(enabled(idEditUser));
    // The dialog opens with the bare name, not the joined "CORP\alice".
    wxTEST_DIALOG(deployCommands::editUser(host(), pages()), expectDialog<addUserDialog>([](addUserDialog *d) {
                      EXPECT_EQ(d->usernameField()->GetValue(), "alice");  // prefilled
                      d->infiniteBox()->SetValue(true);
                      return wxID_OK;
                  }));
    // Only the infinite subject cell changed, to "yes".
    EXPECT_EQ(rows(page()->userList()), (std::vector<strings>{{"windows", "password", "domain", "yes", "CORP\\alice", ""}}));
}

TEST_F(consoleDeployTest, RemoveUserAsksThenClearsTheHostList)
{
    deployUser *user = addSshUser("pw");
    // Two hosts, so the host list has something to clear.
    addHosts(user, {"h1:22", "h2:22"});
    select(user);
    // The host list shows the selected user's hosts.
    EXPECT_EQ(rows(page()->hostList()).size(), 2u);

    // The confirmation is answered No, and the user must stay.
    wxTEST_DIALOG(deployCommands::removeUser(host(), pages()), expectDialog<wxMessageDialog>([](wxMessageDialog *d) {
                      EXPECT_EQ(d->GetMessage(), "Remove selected user?");
                      EXPECT_EQ(d->GetTitle(), "Confirmation");
                      return wxID_NO;
                  }));
    EXPECT_EQ(page()->allUsers().size(), 1u);
    // This time Yes, and the user is removed.
    wxTEST_DIALOG(deployCommands::removeUser(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));
    EXPECT_TRUE(page()->allUsers().empty());
    // Removing the selected user empties the host list and disables the commands that need a
    // selection.
    EXPECT_TRUE(rows(page()->hostList()).empty());
    EXPECT_FALSE(enabled(idEditUser));
}

TEST_F(consoleDeployTest, AddHostQueuesOneStatusPerNewHostAndOneLockAndTheMenuFollowsTheBusyMark)
{
    localPorts ports;
    // The listener's port, so every line passes the check.
    const std::string open = std::to_string(ports.open());
    deployUser *user = addSshUser("pw");
    select(user);
    const size_t before = tools.calls().size();
    wxTEST_DIALOG(deployCommands::addHost(host(), pages()), expectDialog<addHostDialog>([&](addHostDialog *d) {
                      // Lines without a port take this value.
                      d->portField()->SetValue(open);
                      d->hostList()->SetValue(wxString::FromUTF8("127.0.0.1\nlocalhost:" + open + "\n\n127.0.0.1\n"));
                      // OK only when every line passed.
                      return d->check() ? wxID_OK : wxID_CANCEL;
                  }));
    // busy until the unlock behind the status commands: the menu follows
    EXPECT_EQ(user->busy, 1);
    // Add Host is disabled while the user is busy.
    EXPECT_FALSE(enabled(idAddHost));
    // A direct call while busy is refused without opening the dialog.
    deployCommands::addHost(host(), pages());  // refused, no dialog
    EXPECT_TRUE(WaitFor([] { return outputText().find("user object is busy") != std::string::npos; }));
    // Waits for the status commands and the unlock behind them.
    ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    // Enabled again once the busy mark is gone.
    EXPECT_TRUE(enabled(idAddHost));
    const strings calls = callsSince(before);
    EXPECT_EQ(calls, (strings{"kv_ssh status --json -s 127.0.0.1:" + open + " -u alice -p pw",
                              "kv_ssh status --json -s localhost:" + open + " -u alice -p pw"}));
    std::vector<strings> hostRows = rows(page()->hostList());
    ASSERT_EQ(hostRows.size(), 2u);
    // The fake's state starts at "0 0", so a fresh host reads as stopped, not installed, not
    // started.
    EXPECT_EQ(hostRows[0], (strings{"stopped", "127.0.0.1:" + open, "no", "no"}));
}

TEST_F(consoleDeployTest, DeployChainsItsStepsAndEveryHostGetsItsStatus)
{
    // true checks the infinite box, and this user's start command carries "-i".
    deployUser *user = addSshUser("pw", true);
    // The fake refuses installs on a host whose name contains "refuse".
    addHosts(user, {"good:22", "refuse:22"});
    select(user);
    size_t before = tools.calls().size();
    wxTEST_DIALOG(deployCommands::deploySubject(host(), pages()), expectDialog<selectHostDialog>([](selectHostDialog *d) {
                      EXPECT_EQ(d->GetTitle(), "Select Host(s)");
                      // Every offered host moved to the selected side.
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    strings calls = callsSince(before);
    const std::string creds = " -u alice -p pw";
    // the refused install skips its start and add; its status still runs
    strings expected = {"kv_ssh install -s good:22" + creds, "kv_ssh start -s good:22" + creds + " -i",
                        "kv_ace add -s good -v", "kv_ssh status --json -s good:22" + creds,
                        "kv_ssh install -s refuse:22" + creds, "kv_ssh status --json -s refuse:22" + creds};
    // Only the leading calls are compared, so later calls cannot make this fail.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(strings(calls.begin(), calls.begin() + expected.size()), expected);
    // The fake reports installed and started for "good", shown as yes, yes and "started".
    EXPECT_EQ(hostRow("good:22"), "started good:22 yes yes");
    EXPECT_EQ(hostRow("refuse:22"), "stopped refuse:22 no no");

    // undeploy offers only the started or installed host
    before = tools.calls().size();
    wxTEST_DIALOG(deployCommands::undeploySubject(host(), pages()), expectDialog<selectHostDialog>([](selectHostDialog *d) {
                      // Only "good" is installed or started, so the left list holds one host.
                      EXPECT_EQ(d->leftList()->GetItemCount(), 1);
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    calls = callsSince(before);
    // Undeploy runs in reverse order: remove, stop, uninstall, then status.
    expected = {"kv_ace remove -s good -v", "kv_ssh stop -s good:22" + creds, "kv_ssh uninstall -s good:22" + creds,
                "kv_ssh status --json -s good:22" + creds};
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(strings(calls.begin(), calls.begin() + expected.size()), expected);
    // After uninstall the fake's state is "0 0" again.
    EXPECT_EQ(hostRow("good:22"), "stopped good:22 no no");
}

// A host whose agent is installed but not started shows each in its own
// column.
TEST_F(consoleDeployTest, AHostInstalledButNotStartedShowsEachInItsColumn)
{
    deployUser *user = addSshUser("pw");
    // The fake refuses to start a host whose name contains "nostart".
    addHosts(user, {"nostart:22"});
    select(user);
    // Before deploy: nothing installed yet.
    EXPECT_EQ(hostRow("nostart:22"), "stopped nostart:22 no no");
    wxTEST_DIALOG(deployCommands::deploySubject(host(), pages()), expectDialog<selectHostDialog>([](selectHostDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    // The install took and the start was refused, so installed shows yes, started no, and the
    // status stays "stopped".
    EXPECT_EQ(hostRow("nostart:22"), "stopped nostart:22 yes no");
}

TEST_F(consoleDeployTest, DeployWithEveryHostStartedOrFailedOpensNoDialog)
{
    deployUser *user = addSshUser("pw");
    select(user);
    // No hosts at all: the command reports and opens no dialog.
    deployCommands::deploySubject(host(), pages());
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed to get host list") != std::string::npos; }));

    // Every command fails for a host whose name contains "down", its status too.
    addHosts(user, {"a:22", "down:22"});  // down's status fails
    deployHost *a = user->findHost("a:22");
    // Marked started by hand, so "a" is no longer offered for deploy.
    a->started = true;
    a->status = "started";
    // A failed status shows "failed" with both flags "no".
    EXPECT_EQ(hostRow("down:22"), "failed down:22 no no");
    // the harness fails the test on any dialog
    deployCommands::deploySubject(host(), pages());
    // Only a started host and a failed one are left, so nothing is offered.
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed on empty host list") != std::string::npos; }));
}

TEST_F(consoleDeployTest, NoCredentialIsShownOnTheQueueOrOutputPagesEvenWhenTheToolEchoesIt)
{
    // Blanks and quotes, so the password cannot be split or quoted away unnoticed.
    const std::string password = "Open Sesame 'now'";
    deployUser *user = addSshUser(wxString::FromUTF8(password), true);
    user->rootPassword = "unused-root";
    // For "echo" every command but status fails and echoes its arguments, password included.
    addHosts(user, {"echo:22", "b:22"});
    select(user);
    // commands held behind a gate, so their Queue rows can be read
    gate hold(tools.dir(), "gate");
    // A shell line that blocks on the gate goes first, so the deploy commands wait behind it on
    // the Queue page.
    host().enqueue(kv_command::shellLine(hold.command()), nullptr);
    // Waits until the gate command is running and holding.
    ASSERT_TRUE(hold.hold());
    wxTEST_DIALOG(deployCommands::deploySubject(host(), pages()), expectDialog<selectHostDialog>([](selectHostDialog *d) {
                      d->move(selectDialog::idMoveAllRight);
                      return d->selectResult();
                  }));
    const std::vector<strings> queued = queueRows();
    bool masked = false;
    for (const strings &row : queued) {
        // Column 1 of a Queue row never holds the password.
        EXPECT_EQ(row[1].find(password), std::string::npos) << row[1];
        // At least one queued row shows the masked form.
        masked = masked || row[1].find("-p ********") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    // Releases the gate so the deploy commands run.
    ASSERT_TRUE(hold.release());
    ASSERT_TRUE(WaitFor([&] { return idle() && !user->busy; }));
    const std::string output = outputText();
    // the tool's echo of its arguments reached the Output page, masked
    EXPECT_NE(output.find("kv_ssh: cannot log in with:"), std::string::npos) << output;
    EXPECT_NE(output.find("********"), std::string::npos);
    // Not even a fragment of the password reaches the Output page.
    EXPECT_EQ(output.find("Sesame"), std::string::npos) << output;
    // the tool itself got the password byte for byte
    const strings calls = tools.calls();
    // Found only if the whole password, blanks and quotes included, was passed as typed.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "kv_ssh install -s b:22 -u alice -p " + password), calls.end());
}

TEST_F(consoleDeployTest, ExportAsksTwiceWritesMode0600AndImportAppendsAndQueriesTheHosts)
{
    // With no users there is nothing to export, and no question is asked.
    deployCommands::exportUsers(host(), pages());  // no users: no question
    EXPECT_TRUE(WaitFor([] { return outputText().find("failed on empty user list") != std::string::npos; }));

    // Quotes in the password, to check how the file stores it.
    deployUser *user = addSshUser("pw 'x'");
    addHosts(user, {"h2:22", "h1:22"});
    // An upper-case extension, to check the name suggested by the next export.
    const std::string path = tools.dir() + "/users.JSON";
    // No to the plain-text question writes nothing
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()), expectDialog<wxMessageDialog>([](wxMessageDialog *d) {
                      EXPECT_EQ(d->GetMessage(), "User passwords and authentication data will be written to a "
                                                 "file in plain text. Do you wish to continue?");
                      return wxID_NO;
                  }));
    // Answers the save dialog with the chosen path and waits until the dialog reports it.
    auto save = [&](wxFileDialog *d) {
        EXPECT_EQ(d->GetMessage(), "Save File");
        EXPECT_EQ(d->GetWildcard(), "JSON File (*.JSON)|*.JSON");
        d->SetPath(wxString::FromUTF8(path));
        WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
        return wxID_OK;
    };
    // Yes to the plain-text question, then the path; no file exists yet, so no overwrite question
    // follows.
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }),
                  expectDialog<wxFileDialog>(save));
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // 0600: read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The password is stored in the file exactly as typed.
    EXPECT_NE(text.find("\"password\": \"pw 'x'\""), std::string::npos) << text;

    // an existing file is replaced only after a Yes
    std::ofstream(path) << "previous";
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }),
                  expectDialog<wxFileDialog>(save), expectDialog<wxMessageDialog>([](wxMessageDialog *d) {
                      EXPECT_NE(d->GetMessage().find("already exists"), wxString::npos);
                      return wxID_NO;
                  }));
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), "previous");
    // a write that fails half way (the file size limit) leaves the previous
    // file as it was
    rlimit limit{}, small{};
    getrlimit(RLIMIT_FSIZE, &limit);
    small = limit;
    small.rlim_cur = 64;
    // SIGXFSZ ignored, so a write over the limit fails with an error instead of ending the
    // process.
    auto *previousHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }),
                  expectDialog<wxFileDialog>(save),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));
    // The limit and the handler are restored before any check, so later writes are not cut short.
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previousHandler);
    // The failed write is reported with the path.
    EXPECT_TRUE(WaitFor([&] { return outputText().find("failed to export user list -- " + path) != std::string::npos; }));
    std::ifstream kept(path);
    // The failed write did not truncate the existing file.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "previous");

    // A successful export over the file, so the next export has a last folder to suggest.
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }),
                  expectDialog<wxFileDialog>(save),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));

    // the next export suggests a name with its extension, in the folder used last
    wxTEST_DIALOG(deployCommands::exportUsers(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }),
                  expectDialog<wxFileDialog>([&](wxFileDialog *d) {
                      // The suggested name is "users.json" in lower case, although the last file
                      // saved was "users.JSON".
                      EXPECT_EQ(d->GetFilename(), "users.json");
                      EXPECT_TRUE(WaitFor([&] { return d->GetDirectory() == wxString::FromUTF8(tools.dir()); }, 5000))
                          << d->GetDirectory();
                      // Cancelled, so nothing more is written.
                      return wxID_CANCEL;
                  }));

    // Answers the open dialog with the exported file.
    auto import = [&] {
        wxTEST_DIALOG(deployCommands::importUsers(host(), pages()), expectDialog<wxFileDialog>([&](wxFileDialog *d) {
                          EXPECT_EQ(d->GetMessage(), "Open File");
                          d->SetPath(wxString::FromUTF8(path));
                          WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
                          return wxID_OK;
                      }));
    };
    // importing the file just exported adds no user twice and queries nothing
    size_t before = tools.calls().size();
    import();
    // "alice" is already listed, so the import skips her.
    EXPECT_TRUE(WaitFor([] { return outputText().find("user already listed, skipped -- alice") != std::string::npos; }));
    EXPECT_TRUE(WaitFor([&] {
        return outputText().find("imported 0 user(s), skipped 1 -- " + path) != std::string::npos;
    }));
    EXPECT_EQ(page()->allUsers().size(), 1u);
    EXPECT_TRUE(idle());
    // A skipped user queues no command.
    EXPECT_EQ(callsSince(before), strings{});

    // once the user is gone, the import adds it and queries every imported host
    select(user);
    // The confirmation is answered Yes.
    wxTEST_DIALOG(deployCommands::removeUser(host(), pages()),
                  expectDialog<wxMessageDialog>([](wxMessageDialog *) { return wxID_YES; }));
    ASSERT_TRUE(page()->allUsers().empty());
    before = tools.calls().size();
    import();
    std::vector<deployUser *> users = page()->allUsers();
    ASSERT_EQ(users.size(), 1u);
    // Importing the user starts its host queries under one lock.
    EXPECT_EQ(users[0]->busy, 1);
    // The password read from the file matches what was exported.
    EXPECT_EQ(users[0]->password, "pw 'x'");
    ASSERT_TRUE(WaitFor([&] { return idle() && !users[0]->busy; }));
    // The hosts are queried h1 then h2, although they were added as h2, h1.
    EXPECT_EQ(callsSince(before), (strings{"kv_ssh status --json -s h1:22 -u alice -p pw 'x'",
                                           "kv_ssh status --json -s h2:22 -u alice -p pw 'x'"}));
    EXPECT_TRUE(WaitFor([&] {
        return outputText().find("imported 1 user(s), skipped 0 -- " + path) != std::string::npos;
    }));
}

TEST_F(consoleDeployTest, APasswordReachesTheToolAsTyped)
{
    // Trailing blanks, which must not be trimmed from a credential.
    deployUser *user = addSshUser("secret  ");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->password, "secret  ");
    const size_t before = tools.calls().size();
    addHosts(user, {"h:22"});
    // The recorded call ends with the two blanks.
    EXPECT_EQ(callsSince(before), strings{"kv_ssh status --json -s h:22 -u alice -p secret  "});
}

namespace {

// The console with every tool but the optional kv_win.
class consoleWithoutWinTest : public idleFakeToolsConsole {
protected:
    // Only these four tools are present, so the Windows tool is missing.
    consoleWithoutWinTest() : idleFakeToolsConsole({"kv_exa", "kv_ace", "kv_img", "kv_ssh"}) {}

    static deployPanel *page() { return frame()->getListNotebook()->getDeploy(); }
};

}  // namespace

TEST_F(consoleWithoutWinTest, AWindowsUsersHostCommandsAreRefusedNamingTheToolAndTheHost)
{
    // The console found no Windows tool.
    ASSERT_TRUE(host().toolPath(kvToolWin).empty());
    const std::string path = tools.dir() + "/users.json";
    // One Windows user with two hosts; the fields it does not use are null.
    std::ofstream(path) << R"({"users": [{"deployment": "windows", "authentication": "password",
        "administrator": "domain", "key_path": null, "key_password": null, "domain": "CORP", "username": "alice",
        "password": "pw", "root_password": null, "infinite_subject": "no", "hosts": ["ws1", "ws2"]}]})";
    const size_t before = tools.calls().size();
    // Returns how many users were imported, here 1.
    ASSERT_EQ(deployCommands::importUsersFile(*page(), host(), wxString::FromUTF8(path)), 1u);
    deployUser *user = page()->allUsers().at(0);
    // the user and its hosts are listed, nothing is queued for them
    EXPECT_EQ(user->hosts.size(), 2u);
    EXPECT_EQ(user->busy, 0);
    EXPECT_TRUE(idle());
    // One message per host, naming the missing tool and the host.
    EXPECT_TRUE(WaitFor([] {
        const std::string out = outputText();
        return out.find("kv_win not found on $PATH -- ws1") != std::string::npos &&
               out.find("kv_win not found on $PATH -- ws2") != std::string::npos;
    }));

    // Add Host and Refresh Host Status refuse the same way
    EXPECT_TRUE(deployCommands::addHosts(*page(), host(), *user, {"ws3"}).empty());
    EXPECT_EQ(user->findHost("ws3"), nullptr);
    EXPECT_TRUE(WaitFor([] { return outputText().find("kv_win not found on $PATH -- ws3") != std::string::npos; }));
    // Refresh queues nothing either, so busy stays 0 and the queue idle.
    deployCommands::refreshUser(host(), *user);
    EXPECT_EQ(user->busy, 0);
    EXPECT_TRUE(idle());
    // Not a single tool call since the import.
    EXPECT_EQ(tools.calls().size(), before);
    // The refusal happens before queueing, so no queue failure is reported.
    EXPECT_EQ(outputText().find("failed to queue"), std::string::npos);
}
