// The command lines of deployment without a display: the credential options
// of every kind of user, each host operation's words, what reaches the tool
// byte for byte, and the deploy and undeploy sequences.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deployCommandLines.h"
#include "deploy_users.h"
#include "engine_support.h"
#include "kv_misc.h"
#include "kv_work.h"

using namespace deploy_test;

namespace {

// The seven cases of the credential options, with the options they give (a
// secret shown as its field name) in order.
struct CredentialCase {
    // The deployment, authentication and administrator kinds handed to makeUser; in options the
    // words "password", "key_password", "root_password" and "CORP\\alice" are placeholders that
    // expectedArgs swaps for the user's values and expectedDisplay masks or quotes.
    UserKind user;
    strings options;
};

// Built once on first call and shared by every test, so it must not be modified. Each options list
// is in the exact order kv_credential_options must emit. For example, ssh/password/su puts "-r"
// before "-u", while ssh/key/su puts it last.
const std::vector<CredentialCase> &credentialCases()
{
    static const std::vector<CredentialCase> cases = {
        {{"windows", "password", "domain"}, {"-u", "CORP\\alice", "-p", "password"}},
        {{"windows", "password", "local"}, {"-u", "alice", "-p", "password"}},
        {{"ssh", "key", "sudo"}, {"-k", "/keys/id_rsa", "-w", "key_password", "-u", "alice", "-p", "password"}},
        {{"ssh", "key", "su"}, {"-k", "/keys/id_rsa", "-w", "key_password", "-u", "alice", "-r", "root_password"}},
        {{"ssh", "key", "root"}, {"-k", "/keys/id_rsa", "-w", "key_password", "-u", "alice"}},
        {{"ssh", "password", "su"}, {"-r", "root_password", "-u", "alice", "-p", "password"}},
        {{"ssh", "password", "sudo"}, {"-u", "alice", "-p", "password"}},
    };
    return cases;
}

// The argv a case gives, with each field name replaced by the user's value.
strings expectedArgs(const CredentialCase &c, const deployUser &user)
{
    // Only whole words equal to a placeholder are replaced, so "-p", "-k" or "/keys/id_rsa" pass
    // through untouched.
    strings out;
    for (const std::string &o : c.options) {
        // The domain placeholder becomes domain, a backslash, then username, so a user with domain
        // D and username U yields "D\U".
        if (o == "password")
            out.push_back(s(user.password));
        else if (o == "key_password")
            out.push_back(s(user.keyPassword));
        else if (o == "root_password")
            out.push_back(s(user.rootPassword));
        else if (o == "CORP\\alice")
            out.push_back(s(user.domain) + "\\" + s(user.username));
        else
            out.push_back(o);
    }
    return out;
}

// What the display form shows of the options: secrets as "********".
std::string expectedDisplay(const CredentialCase &c)
{
    // Each option is prefixed with one space so the result appends straight onto the program name:
    // ssh/key/root gives " -k /keys/id_rsa -u alice". The domain word is compared literally, so
    // this matches only while makeUser's domain and username are the ones written in the case.
    std::string out;
    for (const std::string &o : c.options)
        // a value with a backslash is shown quoted, so it reads as one word
        out += " " + (o == "password" || o == "key_password" || o == "root_password" ? std::string("********")
                      : o == "CORP\\alice"                                        ? "'" + o + "'"
                                                                                    : o);
    return out;
}

}  // namespace

TEST(deployCredentials, EveryCaseGivesItsOptionsInOrderWithSecretsMasked)
{
    // Each case builds a fresh user and command, and SCOPED_TRACE names the case in any failure.
    for (const CredentialCase &c : credentialCases()) {
        deployUser user = makeUser(c.user);
        SCOPED_TRACE(std::string(c.user.deployment) + "/" + c.user.authentication + "/" + c.user.administrator);
        kv_command command("tool");
        kv_credential_options(command, user);
        EXPECT_EQ(s(command.display()), "tool" + expectedDisplay(c));
        // This check is independent of the expected text. Even if the masking format changed, no
        // secret the user reports may appear anywhere in the display.
        for (const std::string &secret : user.secrets())
            EXPECT_EQ(s(command.display()).find(secret), std::string::npos);
    }
}

TEST(deployCredentials, AnEmptyKeyPasswordGivesNoOption)
{
    struct {
        const char *administrator;
        const char *options;
    } cases[] = {
        {"root", " -k /keys/id_rsa -u alice"},
        {"su", " -k /keys/id_rsa -u alice -r ********"},
        {"sudo", " -k /keys/id_rsa -u alice -p ********"},
    };
    // Clearing keyPassword must drop the "-w" pair entirely, not emit "-w" with an empty value.
    // The remaining options keep their order, as each expected line shows.
    for (auto &c : cases) {
        deployUser user = makeUser({"ssh", "key", c.administrator});
        user.keyPassword.clear();
        kv_command command("tool");
        kv_credential_options(command, user);
        EXPECT_EQ(s(command.display()), std::string("tool") + c.options) << c.administrator;
    }
}

namespace {

// Values that break a backslash-per-character escape or a careless quoting
// (every one valid UTF-8: credentials come from text fields and JSON).
const strings &hostileValues()
{
    // The empty string is included, so each field is also tried with only its fixed prefix or
    // suffix in the test that uses these values.
    static const strings values = {
        "",  "\n", "a\\\nb", "\\", "'", "it's", "\"double\" 'single'", "'\\''", "$HOME", "$(id)", "`id`",
        "a;id", "a|id&&id", "*", "~root", "a b  c", " lead", "trail ", "\tt\t", "#c", "-n", "--json",
        "p\xc3\xbc\xe2\x82\xac", "\x01\x1b[31m\x7f",
    };
    return values;
}

// The line is run through kv_popen_buffer with 30 as its last argument and must exit with status
// 0. The probe's output is then split back into the argv it received.
strings runProbe(const kv_command &command)
{
    dyn_buffer *out = nullptr;
    EXPECT_EQ(0, dyn_buffer_create(&out, 256));
    const int status = kv_popen_buffer(command.line().utf8_str(), out, 30);
    EXPECT_EQ(0, status);
    // The last used byte is dropped as the buffer's terminator. The used > 0 guard keeps an empty
    // buffer from making the length wrap around.
    std::string text(reinterpret_cast<char *>(out->bytes), out->used > 0 ? out->used - 1 : 0);
    dyn_buffer_destroy(&out);
    return parse_probe(text);
}

}  // namespace

TEST(deployCredentials, HostileValuesReachTheToolByteForByteInEveryCase)
{
    // The probe echoes its own arguments, so the real argv the command produces can be compared
    // word for word.
    const wxString probe = KV_PROBE_PATH;
    for (const CredentialCase &c : credentialCases()) {
        for (const std::string &value : hostileValues()) {
            SCOPED_TRACE(std::string(c.user.administrator) + " value " + testing::PrintToString(value));
            deployUser user = makeUser(c.user);
            // Each field gets a different prefix or suffix. A value swapped between fields, merged
            // with another, or lost when empty therefore shows up as a mismatch.
            user.password = w("PW:" + value);
            user.rootPassword = w(value + "r");
            user.keyPassword = w("k" + value);
            user.username = w(value + "u");
            user.domain = w("D" + value);
            user.keyPath = w("/k/" + value);
            deployHost host;
            // The host carries a semicolon as well as the hostile value, so shell splitting of the
            // host word is tested too.
            host.host = w("h;" + value + ":22");
            const strings args = runProbe(kv_deploy_status_command(probe, user, host));
            // The expected argv is the status words and the raw host, followed by the case's
            // options with every placeholder filled in.
            strings expected = {"status", "--json", "-s", s(host.host)};
            // expectedArgs leaves the key path and username literal, so they are replaced here
            // with the hostile values set above.
            for (std::string o : expectedArgs(c, user)) {
                if (o == "/keys/id_rsa")
                    o = s(user.keyPath);
                else if (o == "alice")
                    o = s(user.username);
                expected.push_back(o);
            }
            EXPECT_EQ(args, expected);
            // no password in the shown form
            EXPECT_EQ(s(kv_deploy_status_command(probe, user, host).display()).find("PW:"), std::string::npos);
        }
    }
}

TEST(deployCommandLines, EachCommandHasItsWords)
{
    deployUser user = makeUser({"ssh", "password", "sudo"});
    user.infiniteSubject = "yes";
    deployHost host;
    host.host = "10.1.2.3:22";
    // The masked credentials an ssh/password/sudo user adds after the host.
    const std::string creds = " -u alice -p ********";
    // Add and remove take only a tool and the host: they show the host without its ":22" port,
    // carry no credentials and end in "-v".
    struct {
        kv_command command;
        std::string shown;
    } cases[] = {
        {kv_deploy_status_command("ssh", user, host), "ssh status --json -s 10.1.2.3:22" + creds},
        {kv_deploy_install_command("ssh", user, host), "ssh install -s 10.1.2.3:22" + creds},
        {kv_deploy_start_command("ssh", user, host), "ssh start -s 10.1.2.3:22" + creds + " -i"},
        {kv_deploy_add_command("ace", host), "ace add -s 10.1.2.3 -v"},
        {kv_deploy_stop_command("ssh", user, host), "ssh stop -s 10.1.2.3:22" + creds},
        {kv_deploy_uninstall_command("ssh", user, host), "ssh uninstall -s 10.1.2.3:22" + creds},
        {kv_deploy_remove_command("ace", host), "ace remove -s 10.1.2.3 -v"},
    };
    for (auto &c : cases)
        EXPECT_EQ(s(c.command.display()), c.shown);
    // -i only for exactly "yes"
    for (const char *value : {"no", "Yes", ""}) {
        // Case differences and the empty string all count as not "yes", so start carries no "-i".
        user.infiniteSubject = value;
        EXPECT_EQ(s(kv_deploy_start_command("ssh", user, host).display()), "ssh start -s 10.1.2.3:22" + creds);
    }
    // the tool of a user
    user.deployment = "windows";
    // Only the exact lowercase "windows" selects kvToolWin. "Windows", "ssh" and the empty string
    // all fall to kvToolSsh.
    EXPECT_EQ(user.tool(), kvToolWin);
    for (const char *other : {"ssh", "Windows", ""}) {
        user.deployment = other;
        EXPECT_EQ(user.tool(), kvToolSsh) << other;
    }
}

namespace {

// A step as "verb flags [status]".
strings describe(const std::vector<deployStep> &steps)
{
    strings out;
    for (const deployStep &step : steps) {
        const std::string shown = s(step.command.display());
        // The verb is the second word. For "ssh start -s h:22 ..." with flags 1 and no status,
        // this pushes "start 1".
        const size_t verb = shown.find(' ') + 1;
        out.push_back(shown.substr(verb, shown.find(' ', verb) - verb) + " " + std::to_string(step.flags) +
                      (step.status ? " status" : ""));
        // only the add marks the subject as this console's, only the remove unmarks it
        const int mark = shown.find(" add ") != std::string::npos ? 1 : shown.find(" remove ") != std::string::npos ? -1 : 0;
        EXPECT_EQ(step.subject, mark) << shown;
    }
    return out;
}

}  // namespace

TEST(deploySteps, DeployAndUndeployFollowTheHostStateAndTheInfiniteMode)
{
    // One row per starting host state and infinite mode, giving the expected deploy and undeploy
    // step lists as describe renders them.
    struct {
        bool installed, started;
        const char *infinite;
        strings deploy, undeploy;
        bool added = true;  // this console's add registered the host's subject
    } cases[] = {
        {false, false, "yes", {"install 0", "start 1", "add 1", "status 0 status"}, {"remove 0", "status 0 status"}},
        {false, false, "no", {"install 0", "start 1", "status 0 status"}, {"status 0 status"}},
        {true, false, "yes", {"start 0", "add 1", "status 0 status"}, {"remove 0", "uninstall 0", "status 0 status"}},
        {true, false, "no", {"start 0", "status 0 status"}, {"uninstall 0", "status 0 status"}},
        {true, true, "no", {"status 0 status"}, {"stop 0", "uninstall 0", "status 0 status"}},
        {true, true, "yes", {"status 0 status"}, {"remove 0", "stop 0", "uninstall 0", "status 0 status"}},
        {false, true, "no", {"status 0 status"}, {"stop 0", "status 0 status"}},
        // a subject listed before the deployment is kept
        {true, true, "yes", {"status 0 status"}, {"stop 0", "uninstall 0", "status 0 status"}, false},
        {false, false, "yes", {"install 0", "start 1", "add 1", "status 0 status"}, {"status 0 status"}, false},
    };
    // The tables write flags as plain numbers, so they hold only while KV_WORK_CHAINED equals 1.
    ASSERT_EQ(KV_WORK_CHAINED, 1);
    // In the tables, the first step is never chained, and start is chained only when it follows an
    // install. Undeploy removes only when the subject was added and the mode is "yes", stops only
    // a started host, and uninstalls only an installed one. Every list ends in a status step.
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.installed) + std::to_string(c.started) + c.infinite);
        deployUser user = makeUser({"ssh", "password", "root"});
        user.infiniteSubject = c.infinite;
        deployHost host;
        host.host = "h:22";
        host.installed = c.installed;
        host.started = c.started;
        host.subjectAdded = c.added;
        EXPECT_EQ(describe(kv_deploy_steps("ssh", "ace", user, host)), c.deploy);
        EXPECT_EQ(describe(kv_undeploy_steps("ssh", "ace", user, host)), c.undeploy);
    }
    // the start of a deploy ends with -i for an infinite-subject user
    deployUser user = makeUser({"ssh", "password", "root"});
    user.infiniteSubject = "yes";
    deployHost host;
    host.host = "h:22";
    // Indexing steps[1] and steps[2] assumes a fresh deployHost is neither installed nor started,
    // so the list begins install, start, add.
    const std::vector<deployStep> steps = kv_deploy_steps("ssh", "ace", user, host);
    EXPECT_EQ(s(steps[1].command.display()), "ssh start -s h:22 -u alice -p ******** -i");
    // The add step is built with tool "ace" and shows the host without its port.
    EXPECT_EQ(s(steps[2].command.display()), "ace add -s h -v");
}

TEST(deployCommandLines, ACommandWithoutItsToolIsNeverBuilt)
{
    deployUser user = makeUser({"windows", "password", "domain"});
    deployHost host;
    host.host = "host";
    // kv_win not found: its path is empty
    const kv_command command = kv_deploy_install_command(wxString(), user, host);
    EXPECT_FALSE(command.valid());
    EXPECT_EQ(s(command.line()), "");
    EXPECT_TRUE(kv_deploy_install_command("/usr/bin/kv_win", user, host).valid());
}
