// Deployment users and hosts without a display: credential options, command
// lines and what reaches the tool byte for byte, deploy and undeploy
// sequences, the status answer and the host state it leads to, user files,
// host lines, masking of credentials in tool output.
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deployHost.h"
#include "deployUser.h"
#include "subjectCommandLines.h"
#include "engine_support.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_misc.h"
#include "kv_work.h"

namespace {

using strings = std::vector<std::string>;

// Converts a wxString to its UTF-8 bytes, so every expectation in this file compares byte strings
// and a failure prints the exact bytes.
std::string s(const wxString &text)
{
    return text.utf8_string();
}

// Builds a wxString from UTF-8 bytes with an explicit length, so the whole byte string is
// converted and the test values are taken as they stand.
wxString w(const std::string &text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// The three type fields that choose which credential options a user gets. They point to string
// literals, so a UserKind can be copied freely into tables of cases.
struct UserKind {
    const char *deployment, *authentication, *administrator;
};

// Fills every field of a user, so each test changes only the field it is about. Each secret field
// gets its own prefix on the same secret: the default "pw-1" gives key password "kp-pw-1",
// password "p-pw-1" and root password "r-pw-1". Those differences let a test tell which secret
// landed where. infiniteSubject is "no", so a start command carries no -i unless a test changes
// it.
deployUser makeUser(const UserKind &kind, const std::string &secret = "pw-1")
{
    deployUser user;
    user.deployment = kind.deployment;
    user.authentication = kind.authentication;
    user.administrator = kind.administrator;
    user.keyPath = "/keys/id_rsa";
    user.keyPassword = "kp-" + secret;
    user.domain = "CORP";
    user.username = "alice";
    user.password = w("p-" + secret);
    user.rootPassword = w("r-" + secret);
    user.infiniteSubject = "no";
    return user;
}

// The seven cases of the credential options, with the options they give (a
// secret shown as its field name) in order.
struct CredentialCase {
    // The deployment, authentication and administrator that select this row.
    UserKind user;
    // Expected words in order, where "password", "key_password" and "root_password" name a secret
    // field and "CORP\\alice" stands for domain, backslash and username. expectedArgs and
    // expectedDisplay turn these names into real or masked words.
    strings options;
};

// Built once, on the first call, as a function-local static. Both the display test and the
// hostile-value test walk the same rows, so a new credential case added here is checked both ways.
const std::vector<CredentialCase> &credentialCases()
{
    // The order is part of the contract. Key users lead with -k and -w, and ssh/password/su puts
    // -r before -u. A "root" administrator with a key gets no password option at all.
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
    // Builds the argv the tool should receive for a row, using the user's real secrets in place of
    // the field names.
    strings out;
    // For ssh/key/su with the default secret, this gives -k /keys/id_rsa -w kp-pw-1 -u alice -r
    // r-pw-1. Words that name no field are copied unchanged.
    for (const std::string &o : c.options) {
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
    // Each word is prefixed with a space, so the result is appended directly after the tool name.
    // The windows/password/domain row gives " -u 'CORP\\alice' -p ********".
    std::string out;
    for (const std::string &o : c.options)
        // a value with a backslash is shown quoted, so it reads as one word
        out += " " + (o == "password" || o == "key_password" || o == "root_password" ? std::string("********")
                      : o == "CORP\\alice"                                        ? "'" + o + "'"
                                                                                    : o);
    return out;
}

}  // namespace

// Walks every credential row and checks the exact masked display form against the row's expected
// options.
TEST(deployCredentials, EveryCaseGivesItsOptionsInOrderWithSecretsMasked)
{
    for (const CredentialCase &c : credentialCases()) {
        deployUser user = makeUser(c.user);
        // Labels any failure with the row's kinds, for example "ssh/key/su", because the loop runs
        // seven rows under one test name.
        SCOPED_TRACE(std::string(c.user.deployment) + "/" + c.user.authentication + "/" + c.user.administrator);
        kv_command command("tool");
        // Appends the user's credential options to a command that so far holds only the tool name.
        kv_credential_options(command, user);
        // display() is the masked form. Comparing it word for word checks both the order of the
        // options and where the masks fall.
        EXPECT_EQ(s(command.display()), "tool" + expectedDisplay(c));
        // A second check beside the exact comparison: none of the user's secrets may appear
        // anywhere in the shown form. This holds even if the expected text itself were wrong.
        for (const std::string &secret : user.secrets())
            EXPECT_EQ(s(command.display()).find(secret), std::string::npos);
    }
}

// Clearing the key password drops both -w and its value. Every other option keeps its place, for
// each administrator kind of an ssh key user.
TEST(deployCredentials, AnEmptyKeyPasswordGivesNoOption)
{
    // The administrator kind of the row.
    struct {
        const char *administrator;
        // The expected display after "tool", with secrets masked.
        const char *options;
    } cases[] = {
        {"root", " -k /keys/id_rsa -u alice"},
        {"su", " -k /keys/id_rsa -u alice -r ********"},
        {"sudo", " -k /keys/id_rsa -u alice -p ********"},
    };
    for (auto &c : cases) {
        deployUser user = makeUser({"ssh", "key", c.administrator});
        // The only change from makeUser. The rest of the user matches the key rows of
        // credentialCases.
        user.keyPassword.clear();
        kv_command command("tool");
        kv_credential_options(command, user);
        // Streaming the administrator names the failing row.
        EXPECT_EQ(s(command.display()), std::string("tool") + c.options) << c.administrator;
    }
}

namespace {

// Values that break a backslash-per-character escape or a careless quoting
// (every one valid UTF-8: credentials come from text fields and JSON).
const strings &hostileValues()
{
    // The values cover shell quoting, command substitution, globbing and tilde expansion, word
    // splitting, leading and trailing blanks, comments, option-like words, and multibyte UTF-8 and
    // control bytes. Any of these would come out changed, or change the command, if quoting were
    // wrong.
    static const strings values = {
        "",  "\n", "a\\\nb", "\\", "'", "it's", "\"double\" 'single'", "'\\''", "$HOME", "$(id)", "`id`",
        "a;id", "a|id&&id", "*", "~root", "a b  c", " lead", "trail ", "\tt\t", "#c", "-n", "--json",
        "p\xc3\xbc\xe2\x82\xac", "\x01\x1b[31m\x7f",
    };
    return values;
}

// Runs the real command line through a shell and captures what the probe program printed.
// parse_probe turns that output into the list of words compared with the expected argv. Each call
// expects a zero status.
strings runProbe(const kv_command &command)
{
    // dyn_buffer_create allocates the buffer with an initial size of 256, and dyn_buffer_destroy
    // releases it below.
    dyn_buffer *out = nullptr;
    EXPECT_EQ(0, dyn_buffer_create(&out, 256));
    // line() is the unmasked command with real secrets, converted to UTF-8 for the shell.
    // display() would hide exactly the bytes under test.
    const int status = kv_popen_buffer(command.line().utf8_str(), out, 30);
    EXPECT_EQ(0, status);
    // used counts one byte past the text, so that byte is dropped. An empty buffer gives an empty
    // string instead of a length that wraps below zero.
    std::string text(reinterpret_cast<char *>(out->bytes), out->used > 0 ? out->used - 1 : 0);
    dyn_buffer_destroy(&out);
    return parse_probe(text);
}

}  // namespace

// For every credential row and every hostile value, the probe must receive exactly the expected
// words. This proves that quoting survives the shell for every field the tool sees.
TEST(deployCredentials, HostileValuesReachTheToolByteForByteInEveryCase)
{
    // The probe program stands where the tool would. It reports the words it received so runProbe
    // can compare them.
    const wxString probe = KV_PROBE_PATH;
    for (const CredentialCase &c : credentialCases()) {
        for (const std::string &value : hostileValues()) {
            SCOPED_TRACE(std::string(c.user.administrator) + " value " + testing::PrintToString(value));
            deployUser user = makeUser(c.user);
            // A distinct prefix or suffix on each field keeps the fields apart in the received
            // argv. The "PW:" marker on the password is what the display check below searches for.
            user.password = w("PW:" + value);
            user.rootPassword = w(value + "r");
            user.keyPassword = w("k" + value);
            user.username = w(value + "u");
            user.domain = w("D" + value);
            user.keyPath = w("/k/" + value);
            deployHost host;
            // The host text is hostile too. The status command passes it through as one word after
            // -s.
            host.host = w("h;" + value + ":22");
            const strings args = runProbe(kv_deploy_status_command(probe, user, host));
            // The status command's own words come before the credentials, matching "status --json
            // -s host" in the command-line test.
            strings expected = {"status", "--json", "-s", s(host.host)};
            for (std::string o : expectedArgs(c, user)) {
                if (o == "/keys/id_rsa")
                    o = s(user.keyPath);
                else if (o == "alice")
                    o = s(user.username);
                expected.push_back(o);
            }
            // Equal vectors mean every byte of every value arrived as a single argument, with
            // nothing split, expanded or dropped.
            EXPECT_EQ(args, expected);
            // no password in the shown form
            EXPECT_EQ(s(kv_deploy_status_command(probe, user, host).display()).find("PW:"), std::string::npos);
        }
    }
}

// Checks the masked display of each deploy command for one ssh/password/sudo user on an IPv4 host
// with a port.
TEST(deployCommandLines, EachCommandHasItsWords)
{
    deployUser user = makeUser({"ssh", "password", "sudo"});
    // "yes" makes the start command end with -i.
    user.infiniteSubject = "yes";
    deployHost host;
    host.host = "10.1.2.3:22";
    // The credential words that ssh/password/sudo contributes to every command that takes a user.
    const std::string creds = " -u alice -p ********";
    // Add and remove take only the host. They get the address without its port and end with -v,
    // with no credentials.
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
    // Each command's display must equal its expected text exactly, word order included.
    for (auto &c : cases)
        EXPECT_EQ(s(c.command.display()), c.shown);
    // -i only for exactly "yes"
    for (const char *value : {"no", "Yes", ""}) {
        // The comparison is exact and case-sensitive, so "Yes" and an empty value both leave -i
        // out.
        user.infiniteSubject = value;
        EXPECT_EQ(s(kv_deploy_start_command("ssh", user, host).display()), "ssh start -s 10.1.2.3:22" + creds);
    }
    // the tool of a user
    user.deployment = "windows";
    // Only the exact text "windows" selects kvToolWin. Every other deployment value, including
    // "Windows" and an empty one, falls back to kvToolSsh.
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
    // Reduces a list of steps to "verb flags" words, with " status" appended for a status step.
    // Along the way it checks which steps mark the host's subject.
    strings out;
    for (const deployStep &step : steps) {
        const std::string shown = s(step.command.display());
        // The first word of the display is the tool, so the verb runs from after the first space
        // to the next one. "ssh start -s h:22 ..." with flags 1 becomes "start 1".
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

// Each row gives the host state, the infinite mode and whether this console added the subject,
// followed by the exact deploy and undeploy step lists.
TEST(deploySteps, DeployAndUndeployFollowTheHostStateAndTheInfiniteMode)
{
    struct {
        bool installed, started;
        const char *infinite;
        strings deploy, undeploy;
        // Defaults to true, so only the last two rows model a subject listed before this console
        // deployed.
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
    // The tables write chained steps as flags 1. This assertion makes them fail loudly if
    // KV_WORK_CHAINED ever takes another value. In the rows, a start that follows an install is
    // chained, and so is an add that follows a start.
    ASSERT_EQ(KV_WORK_CHAINED, 1);
    for (auto &c : cases) {
        // For example, "10yes" means installed, not started, infinite.
        SCOPED_TRACE(std::to_string(c.installed) + std::to_string(c.started) + c.infinite);
        // A root administrator with a password gives the credential words " -u alice -p ********",
        // as the start command checked below shows.
        deployUser user = makeUser({"ssh", "password", "root"});
        user.infiniteSubject = c.infinite;
        deployHost host;
        host.host = "h:22";
        host.installed = c.installed;
        host.started = c.started;
        host.subjectAdded = c.added;
        // Both lists end with a status step, so the host state is read again after any change.
        EXPECT_EQ(describe(kv_deploy_steps("ssh", "ace", user, host)), c.deploy);
        // In these rows, a remove comes first only for an infinite user whose subject this console
        // added. A stop comes only for a started host, and an uninstall only for an installed one.
        EXPECT_EQ(describe(kv_undeploy_steps("ssh", "ace", user, host)), c.undeploy);
    }
    // the start of a deploy ends with -i for an infinite-subject user
    deployUser user = makeUser({"ssh", "password", "root"});
    user.infiniteSubject = "yes";
    deployHost host;
    host.host = "h:22";
    // A default host is neither installed nor started. The deploy therefore runs install, start,
    // add and status, which puts start at index 1 and add at index 2.
    const std::vector<deployStep> steps = kv_deploy_steps("ssh", "ace", user, host);
    EXPECT_EQ(s(steps[1].command.display()), "ssh start -s h:22 -u alice -p ******** -i");
    // The add gets the address without its port ("h:22" becomes "h") and -v.
    EXPECT_EQ(s(steps[2].command.display()), "ace add -s h -v");
}

// Feeds exit statuses and output texts to the status reader. It checks whether an answer was read,
// what it says, and which report, if any, is written.
TEST(deployStatus, AnswersReadAndTheHostStateTheyLeadTo)
{
    struct {
        int status;
        std::string output;
        bool read, installed, started;
        // The expected report is matched as a prefix of the last message.
        const char *report;  // "" for none
    } cases[] = {
        {0, R"({"is_executable_installed": 1, "is_executable_started": 0})", true, true, false, ""},
        {0, R"({"is_executable_installed": 7, "is_executable_started": 2, "x": "y"})", true, true, true, ""},
        {0, R"({"is_executable_installed": 0, "is_executable_started": 0})", true, false, false, ""},
        {1 << 8, R"({"is_executable_installed": 1, "is_executable_started": 1})", false, false, false,
         "failed to query"},
        {0, "not json", false, false, false, "failed to decode object"},
        {0, "", false, false, false, "failed to decode object"},
        {0, "[1, 2]", false, false, false, "failed to decode object"},
        {0, R"({"is_executable_installed": 1})", false, false, false, "failed to read object"},
        {0, R"({"is_executable_installed": "1", "is_executable_started": 1})", false, false, false,
         "failed to read object"},
        {0, R"({"is_executable_installed": 1.0, "is_executable_started": 1})", false, false, false,
         "failed to read object"},
        {0, R"({"is_executable_installed": null, "is_executable_started": 1})", false, false, false,
         "failed to read object"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.output);
        SyserrCapture reports;
        // The arguments are the raw wait status, the output bytes and their length, the shown
        // command used in reports, and the secrets to mask (none here).
        const deployAnswer answer = kv_deploy_status_read(c.status, c.output.data(), c.output.size(), "shown", {});
        EXPECT_EQ(answer.read, c.read);
        // installed and started are compared only for a read answer. Nonzero integers such as 7
        // and 2 count as true, while strings, floats and null fail the read.
        if (answer.read) {
            EXPECT_EQ(answer.installed, c.installed);
            EXPECT_EQ(answer.started, c.started);
        }
        const strings messages = reports.messages();
        // rfind with a starting position of 0 checks that the message begins with the expected
        // report.
        if (*c.report) {
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().rfind(c.report, 0), 0u) << messages.back();
        } else {
            // A successful read writes no report.
            EXPECT_TRUE(messages.empty());
        }
    }
}

// A failed query reports the shown command, the exit status and the tool's output, with the given
// secrets masked inside that output.
TEST(deployStatus, AFailedQueryIsReportedWithTheCredentialsOfItsUserMasked)
{
    SyserrCapture reports;
    const std::string output = "kv_ssh: authentication failed: password 'Sesame 0pen' rejected";
    // 1 << 8 is a wait status for exit code 1, so the report reads "(exit status 1)" even though
    // the output is not JSON.
    kv_deploy_status_read(1 << 8, output.data(), output.size(), "kv_ssh status --json -s h:22 -u alice -p ********",
                          {"Sesame 0pen"});
    ASSERT_EQ(reports.messages().size(), 1u);
    const std::string report = reports.messages()[0];
    // The format is "failed to query -- <shown command> (exit status N): <output>". The shown
    // command is used as given, since it is already masked.
    EXPECT_EQ(report, "failed to query -- kv_ssh status --json -s h:22 -u alice -p ******** (exit status 1): "
                      "kv_ssh: authentication failed: password '********' rejected");
}

TEST(deployStatus, TheHostStateTable)
{
    // A deployAnswer is {read, installed, started}. The value-initialized "failed" answer is
    // unread, with all three false.
    const deployAnswer started{true, true, true}, stopped{true, true, false}, fresh{true, false, false}, failed{};
    struct {
        const char *name;
        std::vector<deployAnswer> answers;
        const char *status;
        bool installed, started, failed, deploy, undeploy;
    } cases[] = {
        {"new", {}, "", false, false, false, true, false},
        {"stopped, not installed", {fresh}, "stopped", false, false, false, true, false},
        {"stopped, installed", {stopped}, "stopped", true, false, false, true, true},
        {"started", {started}, "started", true, true, false, false, true},
        {"failed keeps yes/no", {started, failed}, "failed", true, true, true, false, false},
        {"failed then stopped", {started, failed, stopped}, "stopped", true, false, false, true, true},
        {"failed first", {failed}, "failed", false, false, true, false, false},
    };
    // Each row applies its answers in order to a fresh host, then checks the status text, the
    // flags and which actions are offered.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        deployHost host;
        // An unread answer sets failed and the "failed" status but keeps the last installed and
        // started values. A later read answer clears failed again.
        for (const deployAnswer &answer : c.answers)
            kv_deploy_status_apply(host, answer);
        EXPECT_EQ(s(host.status), c.status);
        EXPECT_EQ(host.installed, c.installed);
        EXPECT_EQ(host.started, c.started);
        EXPECT_EQ(host.failed, c.failed);
        // In this table, deploy is offered when the host is neither started nor failed, and
        // undeploy when it is installed and not failed.
        EXPECT_EQ(host.deployable(), c.deploy);
        EXPECT_EQ(host.undeployable(), c.undeploy);
    }
    // the row changes only when a shown value does
    deployHost host;
    // The return value tells whether a shown value changed, so the caller can skip redrawing the
    // row. The same answer applied twice returns false the second time.
    EXPECT_TRUE(kv_deploy_status_apply(host, stopped));
    EXPECT_FALSE(kv_deploy_status_apply(host, stopped));
    EXPECT_TRUE(kv_deploy_status_apply(host, failed));
    EXPECT_FALSE(kv_deploy_status_apply(host, failed));
}

// Adds seven texts to one user: a duplicate and an empty text are dropped, and the rest come back
// in byte order.
TEST(deployUserRecord, HostsAreOrderedByteWiseAndListedOnce)
{
    deployUser user;
    for (const char *text : {"b:22", "a:22", "\xc3\xa9:22", "B:22", "a:22", "", "a:2222"})
        user.addHost(w(text));
    strings texts;
    for (deployHost *host : user.hostList())
        texts.push_back(s(host->host));
    // Byte order puts "B" (0x42) before "a" (0x61) and the UTF-8 "é" (lead byte 0xc3) last, so
    // case and non-ASCII play no part in the sorting.
    EXPECT_EQ(texts, (strings{"B:22", "a:22", "a:2222", "b:22", "\xc3\xa9:22"}));
    // Adding a host that is already listed returns nullptr and leaves the list as it was.
    EXPECT_EQ(user.addHost("a:22"), nullptr);
    // removeHost reports whether a host was removed, so a second removal of the same host returns
    // false.
    EXPECT_TRUE(user.removeHost("a:22"));
    EXPECT_FALSE(user.removeHost("a:22"));
    EXPECT_EQ(user.findHost("a:22"), nullptr);

    // the username cell shows domain\user for a "domain" user
    deployUser alice = makeUser({"windows", "password", "domain"});
    // Only the "domain" administrator joins the domain and username with a backslash. "local"
    // shows the username alone.
    EXPECT_EQ(s(alice.usernameCell()), "CORP\\alice");
    alice.administrator = "local";
    EXPECT_EQ(s(alice.usernameCell()), "alice");

    // lock keys name one user each
    deployUser other;
    // Receives the serial parsed back from a lock key.
    unsigned long serial = 0;
    // Two users made separately get different lock keys.
    EXPECT_NE(user.lockKey(), other.lockKey());
    // A key made by lockKey parses back to the serial of the same user.
    EXPECT_TRUE(kv_user_lock_key_parse(other.lockKey(), serial));
    EXPECT_EQ(serial, other.serial());
    // Empty texts, missing or non-numeric serials, a key of another kind, and a zero serial are
    // all refused.
    for (const char *bad : {"", "deploy user ", "deploy user x", "exa 10.0.0.1:3262", "deploy user 0"})
        EXPECT_FALSE(kv_user_lock_key_parse(bad, serial)) << bad;
}

// A tool may echo a credential as it is, JSON-escaped or shell-quoted; a
// short one is masked where it stands as a word of its own.
TEST(deploySecrets, CredentialsAreMaskedInEveryFormAToolEchoes)
{
    // A secret holding a double quote, a single quote and a command substitution. Each echo form
    // below writes it with different escapes.
    const std::string hard = "RootPw\"'$(id)";
    struct {
        std::string text;
        strings secrets;
        std::string masked;
    } cases[] = {
        {"login alice/hunter2 failed", {"hunter2"}, "login alice/******** failed"},
        {"x=abcd, x=abcd", {"abcd"}, "x=********, x=********"},
        {"secret-long and secret", {"secret", "secret-long"}, "******** and ********"},
        {"a 'it''s' b", {"'it''s'"}, "a ******** b"},
        {"nothing here", {}, "nothing here"},
        {"", {"abcd"}, ""},
        // short credentials: whole words only
        {"pw=abc pw=abc", {"abc"}, "pw=******** pw=********"},
        {"abc", {"abc"}, "********"},
        {"abcdef xabc abc_ abc", {"abc"}, "abcdef xabc abc_ ********"},
        {"-p x -q", {"x"}, "-p ******** -q"},
        {"\xc3\xbc\xc3\xbc\xc3\xbc!", {"\xc3\xbc\xc3\xbc\xc3\xbc"}, "********!"},
        {"\xc3\xa9\xc3\xbc\xc3\xbc\xc3\xbc", {"\xc3\xbc\xc3\xbc\xc3\xbc"}, "\xc3\xa9\xc3\xbc\xc3\xbc\xc3\xbc"},
        // echoed JSON-escaped, with and without non-ASCII escaped
        {"{\"password\":\"RootPw\\\"'$(id)\"}", {hard}, "{\"password\":\"********\"}"},
        {"{\"p\":\"\\u00fc\\u00fcx1\"}", {"\xc3\xbc\xc3\xbcx1"}, "{\"p\":\"********\"}"},
        {"{\"p\":\"\\u00FC\\u00FCx1\"}", {"\xc3\xbc\xc3\xbcx1"}, "{\"p\":\"********\"}"},
        {"{\"p\":\"a\\nb\\\\c\"}", {"a\nb\\c"}, "{\"p\":\"********\"}"},
        // echoed as the shell word of the command line, or its inside
        {"sh -c kv_ssh -p 'RootPw\"'\\''$(id)' done", {hard}, "sh -c kv_ssh -p '********' done"},
        {"argv: RootPw\"'\\''$(id)", {hard}, "argv: ********"},
        {"-p 'ab' -q", {"ab"}, "-p '********' -q"},
        // escaped for double quotes, or a backslash before every byte
        {"-p \"RootPw\\\"'\\$(id)\"", {hard}, "-p \"********\""},
        {"-p \\h\\u\\n\\t", {"hunt"}, "-p ********"},
    };
    // Each case masks a copy of its text in place with its secrets and compares the whole result.
    for (auto &c : cases) {
        std::string text = c.text;
        kv_mask_secrets(text, c.secrets);
        EXPECT_EQ(text, c.masked) << c.text;
    }
    // secrets() lists the password, key password and root password in that order. A short password
    // is still listed, so it is still masked.
    deployUser user = makeUser({"ssh", "key", "su"});
    user.password = "abc";  // short, masked all the same
    EXPECT_EQ(user.secrets(), (strings{"abc", "kp-pw-1", "r-pw-1"}));
}

TEST(deployHostLines, LinesPortsAndIpv6)
{
    // A line beginning with "--" ends the list. Here host1 and host2:2222 are kept, blank and
    // whitespace-only lines are skipped, and host3, which comes after the marker, is not read.
    EXPECT_EQ(kv_host_lines("host1\nhost2:2222  \n\n \t\n-- failed\nhost3\n").size(), 2u);
    // Trailing blanks and the \r of a CRLF line are trimmed, but leading blanks stay. "c", after
    // the "--x" line, is not read.
    std::vector<wxString> lines = kv_host_lines("a \r\n  b\n--x\nc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "  b");  // leading blanks are the examiner's
}

// The form each tool receives of a typed address, from the one reader: the
// host text of an "ssh" user (port 22 by default) and of a "windows" user
// (445), what the reachability test connects to, what kv_ace add and remove
// get for a deployed host, and what kv_ace add gets from Add Subject (3262,
// path "sub"). A refused line gives none of them.
TEST(addressForms, EveryToolReceivesOneFormOfEachTypedAddress)
{
    struct {
        const char *line;
        // Expected forms for ssh, windows, the connect target, kv_ace and Add Subject. A null ssh
        // marks a line that every reader must refuse.
        const char *ssh, *windows, *connect, *ace, *subject;  // ssh null: refused
    } cases[] = {
        {"host1", "host1:22", "host1", "host1:22", "host1", "host1:3262/sub"},
        {"host2:2222", "host2:2222", "host2", "host2:2222", "host2", "host2:2222/sub"},
        {"10.0.0.1", "10.0.0.1:22", "10.0.0.1", "10.0.0.1:22", "10.0.0.1", "10.0.0.1:3262/sub"},
        {"::1", "[::1]:22", "::1", "[::1]:22", "[::1]", "[::1]:3262/sub"},
        {"::1:2222", "[::1]:2222", "::1", "[::1]:2222", "[::1]", "[::1]:2222/sub"},
        {"[::1]:2222", "[::1]:2222", "::1", "[::1]:2222", "[::1]", "[::1]:2222/sub"},
        {"[::1]", "[::1]:22", "::1", "[::1]:22", "[::1]", "[::1]:3262/sub"},
        {"fe80::1", "[fe80::1]:22", "fe80::1", "[fe80::1]:22", "[fe80::1]", "[fe80::1]:3262/sub"},
        {"[2001:db8::7]", "[2001:db8::7]:22", "2001:db8::7", "[2001:db8::7]:22", "[2001:db8::7]",
         "[2001:db8::7]:3262/sub"},
        {"127.0.0.1:99999", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"-oProxyCommand=touch X", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"h;touch X;x:22", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"[::1", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"host\x01", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        wxString ssh, windows, connect, connectWindows, why;
        // Reads the line as an ssh address with default port 22. It fills the stored host text and
        // the connect target, or fills why on refusal.
        const bool read = kv_host_line(c.line, "22", false, ssh, connect, why);
        // The windows reading (default port 445) must accept and refuse the same lines. It stores
        // the bare host, without brackets or port.
        EXPECT_EQ(read, kv_host_line(c.line, "445", true, windows, connectWindows, why));
        // kv_address_complete returns an empty text for a refused line, so all three readers agree
        // on which lines are valid.
        EXPECT_EQ(read, !kv_address_complete(c.line, "3262", "sub").empty());
        if (!c.ssh) {
            EXPECT_FALSE(read);
            // Every refusal carries a reason. The refused rows cover a port above 65535, a leading
            // '-', a ';', an unclosed bracket and a control byte.
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_TRUE(read) << why;
        EXPECT_EQ(s(ssh), c.ssh);
        EXPECT_EQ(s(windows), c.windows);
        EXPECT_EQ(s(connect), c.connect);
        // kv_ace gets the same address from both stored forms. An IPv6 host keeps its brackets and
        // loses only the port.
        EXPECT_EQ(s(kv_host_without_port(ssh)), c.ace);
        EXPECT_EQ(s(kv_host_without_port(windows)), c.ace);
        // Add Subject fills in port 3262 when none is typed, keeps a typed one, and appends the
        // "/sub" path.
        EXPECT_EQ(s(kv_address_complete(c.line, "3262", "sub")), c.subject);
        // a stored text reads back as itself
        EXPECT_TRUE(kv_host_text_valid(ssh, false, why));
        EXPECT_TRUE(kv_host_text_valid(windows, true, why));
        wxString again, ignored;
        ASSERT_TRUE(kv_host_line(ssh, "22", false, again, ignored, why));
        EXPECT_EQ(again, ssh);
    }
}

// ---- user files

namespace {

// Encodes a JSON document to text. The length counts one byte past the text, and the caller owns
// the buffer and releases it with free.
std::string encoded(kv_json_obj *doc)
{
    char *text = nullptr;
    size_t length = 0;
    EXPECT_EQ(0, kv_json_obj_encode_(doc, &text, &length));
    // A null text or zero length gives an empty string, with no read through a null pointer.
    std::string out(text ? text : "", length ? length - 1 : 0);
    free(text);
    return out;
}

// The result of loading one decoded document: the return code, the users read, and the reports
// written during the load.
struct Loaded {
    int rc;
    std::vector<std::unique_ptr<deployUser>> users;
    strings reports;
};

// Decodes the text and passes the document to kv_user_file_load. The size includes the terminating
// byte of c_str, and only reports written during the load are captured.
Loaded load(const std::string &json)
{
    Loaded out;
    kv_json_obj *doc = nullptr;
    EXPECT_EQ(0, kv_json_obj_decode(&doc, json.c_str(), json.size() + 1)) << json;
    SyserrCapture reports;
    out.rc = kv_user_file_load(doc, out.users);
    out.reports = reports.messages();
    // The document is released once the users have been read from it.
    kv_json_obj_free(&doc);
    return out;
}

// Joins the ten stored fields with "|" and then the hosts with ",". Comparing these strings checks
// every field and the host order at once, and the last "|" marks where the hosts begin.
std::string fieldsOf(const deployUser &u)
{
    std::string out;
    for (const wxString *f : {&u.deployment, &u.authentication, &u.administrator, &u.keyPath, &u.keyPassword,
                              &u.domain, &u.username, &u.password, &u.rootPassword, &u.infiniteSubject})
        out += s(*f) + "|";
    for (deployHost *h : u.hostList())
        out += s(h->host) + ",";
    return out;
}

}  // namespace

// Three users, one with hostile secrets and hosts, one with empty key fields, and one wholly
// empty, must survive an export and import with every field unchanged.
TEST(deployUserFile, ExportThenImportGivesTheSameUsers)
{
    // The secret carries quotes, a backslash, a newline and "$(id)", so each secret field must
    // come back through JSON escaping unchanged.
    deployUser a = makeUser({"ssh", "key", "su"}, "a 'b' \"c\" \\n\n$(id)");
    a.infiniteSubject = "yes";
    a.addHost("h2:22");
    a.addHost("h1:2222");
    deployUser b = makeUser({"windows", "password", "domain"});
    // Empty key fields are written as JSON null rather than an empty string.
    b.keyPath.clear();  // written as null
    b.keyPassword.clear();
    deployUser c;  // every field empty, no hosts
    kv_json_obj *doc = nullptr;
    ASSERT_EQ(0, kv_user_file_build({&a, &b, &c}, &doc));
    const std::string text = encoded(doc);
    kv_json_obj_free(&doc);
    EXPECT_NE(text.find("\"key_path\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"hosts\": []"), std::string::npos) << text;
    // Hosts are written in the user's sorted order ("h1:2222" before "h2:22"), with the encoder's
    // exact indentation.
    EXPECT_NE(text.find("\"hosts\": [\n                \"h1:2222\",\n                \"h2:22\"\n"), std::string::npos)
        << text;

    Loaded back = load(text);
    EXPECT_EQ(back.rc, 0);
    ASSERT_EQ(back.users.size(), 3u);
    EXPECT_EQ(fieldsOf(*back.users[0]), fieldsOf(a));
    EXPECT_EQ(fieldsOf(*back.users[1]), fieldsOf(b));
    EXPECT_EQ(fieldsOf(*back.users[2]), fieldsOf(c));
    // null fields give no report; the users without hosts report their empty arrays
    EXPECT_EQ(back.reports, (strings{"failed to empty array", "failed to empty array"}));
    // Every loaded user starts not busy.
    for (auto &user : back.users)
        EXPECT_EQ(user->busy, 0);
}

// Whether this console's deployment added a host's subject survives a
// restart in the user file; a file written without it marks nothing.
TEST(deployUserFile, TheSubjectAddedMarkOfAHostIsExportedAndImported)
{
    // Only host h1 of user a carries the subject mark.
    deployUser a = makeUser({"ssh", "password", "root"});
    a.infiniteSubject = "yes";
    // addHost returns the new host, so its mark can be set directly.
    a.addHost("h1:22")->subjectAdded = true;
    a.addHost("h2:22");
    deployUser b = makeUser({"ssh", "password", "root"});
    b.addHost("h3:22");
    kv_json_obj *doc = nullptr;
    ASSERT_EQ(0, kv_user_file_build({&a, &b}, &doc));
    const std::string text = encoded(doc);
    kv_json_obj_free(&doc);
    Loaded back = load(text);
    ASSERT_EQ(back.users.size(), 2u);
    EXPECT_TRUE(back.users[0]->findHost("h1:22")->subjectAdded);
    EXPECT_FALSE(back.users[0]->findHost("h2:22")->subjectAdded);
    EXPECT_FALSE(back.users[1]->findHost("h3:22")->subjectAdded);
    // only the user with a marked host carries the member
    const size_t first = text.find("\"added_subjects\"");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("\"added_subjects\"", first + 1), std::string::npos) << text;
    EXPECT_TRUE(back.reports.empty());

    // The object is left open, so each case can append a member before the closing brace.
    const std::string user = R"({"deployment": "ssh", "authentication": "password", "administrator": "root",
        "key_path": null, "key_password": null, "domain": null, "username": "root", "password": "pw",
        "root_password": null, "infinite_subject": "yes", "hosts": ["h1:22", "h2:22"])";
    struct {
        const char *what;
        std::string extra;
        bool h1, h2;
    } cases[] = {
        {"an older file", "", false, false},
        {"h2 marked", R"(, "added_subjects": ["h2:22"])", false, true},
        {"a text that names no host", R"(, "added_subjects": ["h9:22", "h1:22"])", true, false},
    };
    // In these cases, an absent member marks no host, and a listed text that names no host is
    // ignored without a report.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded one = load(R"({"users": [)" + user + c.extra + "}]}");
        ASSERT_EQ(one.users.size(), 1u);
        EXPECT_EQ(one.users[0]->findHost("h1:22")->subjectAdded, c.h1);
        EXPECT_EQ(one.users[0]->findHost("h2:22")->subjectAdded, c.h2);
        EXPECT_TRUE(one.reports.empty());
    }
}

TEST(deployUserFile, ImportReportsWhatItCannotUseAndKeepsTheRest)
{
    // Every field except key_path and hosts, so each case adds those two as it needs them.
    const std::string full = R"("deployment": "ssh", "authentication": "password", "administrator": "root",
        "key_password": null, "domain": null, "username": "root", "password": "pw", "root_password": null,
        "infinite_subject": "no")";
    struct {
        const char *name;
        std::string json;
        int rc;
        size_t users;
        strings reports;
        std::string firstHosts;  // the first user's hosts
    } cases[] = {
        {"no users array", R"({"user": []})", 1, 0, {"failed to get the user array"}, ""},
        {"users not an array", R"({"users": {}})", 1, 0, {"failed to get the user array"}, ""},
        {"empty users", R"({"users": []})", 1, 0, {"failed to empty array"}, ""},
        {"element 1 not an object", R"({"users": [{"key_path": null, )" + full +
                                        R"(, "hosts": ["h:22"]}, 7, {"key_path": "/k", )" + full +
                                        R"(, "hosts": ["h:22"]}]})",
         0, 2, {"failed to get user object -- 1"}, "h:22,"},
        {"missing key_path", R"({"users": [{)" + full + R"(, "hosts": ["h:22"]}]})", 0, 1,
         {"failed to load value -- key_path"}, "h:22,"},
        {"key_path not a string", R"({"users": [{"key_path": 5, )" + full + R"(, "hosts": ["h:22"]}]})", 0, 1,
         {"failed to load value -- key_path"}, "h:22,"},
        {"a host listed twice", R"({"users": [{"key_path": null, )" + full + R"(, "hosts": ["h:22", "g:22", "h:22"]}]})",
         0, 1, {}, "g:22,h:22,"},
        {"hosts missing", R"({"users": [{"key_path": null, )" + full + R"(}]})", 0, 1,
         {"failed to get the host array"}, ""},
        {"hosts empty", R"({"users": [{"key_path": null, )" + full + R"(, "hosts": []}]})", 0, 1,
         {"failed to empty array"}, ""},
        {"a host not a string, an empty one", R"({"users": [{"key_path": null, )" + full +
                                                  R"(, "hosts": ["a:22", 3, "", "b:22"]}]})",
         0, 1, {"failed to get string at index -- 1", "failed to get host object -- 1"}, "a:22,b:22,"},
    };
    // Each case loads its JSON and checks the return code, the user count and the exact reports,
    // with the first user's hosts when a user was read.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.json);
        EXPECT_EQ(loaded.rc, c.rc);
        EXPECT_EQ(loaded.users.size(), c.users);
        EXPECT_EQ(loaded.reports, c.reports);
        if (!loaded.users.empty()) {
            std::string hosts;
            for (deployHost *h : loaded.users[0]->hostList())
                hosts += s(h->host) + ",";
            EXPECT_EQ(hosts, c.firstHosts);
            // In the rows that read a user, the first user's key path is null, missing or not a
            // string, and each of these loads as an empty text.
            EXPECT_EQ(s(loaded.users[0]->keyPath), "");
            EXPECT_EQ(s(loaded.users[0]->username), "root");
        }
    }
}

// A file cut off inside the users array fails to decode. The read returns 1, reports it and
// returns no users.
TEST(deployUserFile, ReadingAFileThatDoesNotDecodeIsReported)
{
    ScratchDir dir;
    // write_file stores the text unchanged, so this case and the next control every byte of the
    // file.
    write_file(dir / "users.json", "{\"users\": [");
    std::vector<std::unique_ptr<deployUser>> users;
    SyserrCapture reports;
    // The path is converted from UTF-8, as kv_user_file_read takes a wxString.
    EXPECT_EQ(1, kv_user_file_read(wxString::FromUTF8(dir / "users.json"), users));
    EXPECT_TRUE(reports.has("failed to load user file"));
    EXPECT_TRUE(users.empty());
}

// One user whose texts are not UTF-8 (a file edited in another encoding)
// costs that user, or that host, and not the whole file.
TEST(deployUserFile, TextsThatAreNotUtf8CostOnlyTheirUserOrHost)
{
    // Builds one user object by plain concatenation with no escaping, so any raw byte in the name,
    // password or hosts goes into the file as it is.
    auto user = [](const std::string &name, const std::string &password, const std::string &hosts) {
        return "{\"deployment\": \"ssh\", \"authentication\": \"password\", \"administrator\": \"root\", "
               "\"key_path\": null, \"key_password\": null, \"domain\": null, \"username\": \"" +
               name + "\", \"password\": \"" + password + "\", \"root_password\": null, \"infinite_subject\": "
               "\"no\", \"hosts\": [" + hosts + "]}";
    };
    // Each case gives the file text, the return code, the users read as "username:password:hosts"
    // and the exact reports.
    struct {
        const char *name;
        std::string json;
        int rc;
        strings users;  // "username:password:host,host,"
        strings reports;
    } cases[] = {
        {"a password with a Latin-1 byte",
         "{\"users\": [" + user("a", "pw", "\"h:22\"") + ", " + user("b", "p\xe9", "\"h:22\"") + ", " +
             user("c", "pw", "\"h:22\"") + "]}",
         0, {"a:pw:h:22,", "c:pw:h:22,"}, {"failed to get user object -- 1: not UTF-8"}},
        {"a host with a cut sequence",
         "{\"users\": [" + user("a", "pw", "\"h:22\", \"g\xc3:22\", \"k:22\"") + "]}",
         0, {"a:pw:h:22,k:22,"}, {"failed to get host object -- 1: not UTF-8"}},
        // replacement characters and noncharacters that the file really holds
        // are texts like any other
        {"U+FFFD and U+FDD0 as the file writes them",
         "{\"users\": [" + user("\xef\xbf\xbd", "\\uFDD0\xef\xb7\x91", "\"h:22\"") + ", " +
             user("x", "\xff", "\"h:22\"") + "]}",
         0, {"\xef\xbf\xbd:\xef\xb7\x90\xef\xb7\x91:h:22,"}, {"failed to get user object -- 1: not UTF-8"}},
        {"every user unreadable", "{\"users\": [" + user("a", "\x80", "\"h:22\"") + "]}", 0, {},
         {"failed to get user object -- 0: not UTF-8"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir / "users.json", c.json);
        std::vector<std::unique_ptr<deployUser>> users;
        SyserrCapture reports;
        // The file is read through kv_user_file_read, so the same texts also go through decoding
        // from disk.
        EXPECT_EQ(c.rc, kv_user_file_read(wxString::FromUTF8(dir / "users.json"), users));
        strings got;
        for (auto &u : users) {
            std::string line = s(u->username) + ":" + s(u->password) + ":";
            for (deployHost *h : u->hostList())
                line += s(h->host) + ",";
            got.push_back(line);
        }
        EXPECT_EQ(got, c.users);
        EXPECT_EQ(reports.messages(), c.reports);
    }
}
// ---- the checks of Add User, also applied to imported users

TEST(deployUserChecks, TheChecksLookAtTheValuesAsStored)
{
    // Each case starts from a complete user of the given kind, applies one change, and names the
    // first message the check should give.
    struct {
        const char *name;
        UserKind kind;
        // A non-capturing lambda converts to this function pointer, so each case's change fits in
        // the table.
        void (*change)(deployUser &);
        // The expected message, or null when the user passes.
        const char *message;  // null: passes
    } cases[] = {
        {"complete", {"ssh", "password", "sudo"}, [](deployUser &) {}, nullptr},
        {"trailing blanks are part of a password", {"ssh", "password", "sudo"},
         [](deployUser &u) { u.password = "secret  "; }, nullptr},
        {"a password of blanks only", {"ssh", "password", "sudo"}, [](deployUser &u) { u.password = "   "; },
         "invalid password"},
        {"a password of a tab", {"windows", "password", "local"}, [](deployUser &u) { u.password = "\t"; },
         "invalid password"},
        {"a root password of blanks only", {"ssh", "key", "su"}, [](deployUser &u) { u.rootPassword = "  "; },
         "invalid root password"},
        {"key with root needs no password", {"ssh", "key", "root"}, [](deployUser &u) { u.password = " "; },
         nullptr},
        {"an empty key password", {"ssh", "key", "sudo"}, [](deployUser &u) { u.keyPassword.clear(); }, nullptr},
        {"username option-like", {"ssh", "password", "sudo"},
         [](deployUser &u) { u.username = "-oProxyCommand=touch X"; }, "invalid username"},
        {"username with a newline", {"ssh", "password", "sudo"}, [](deployUser &u) { u.username = "a\nb"; },
         "invalid username"},
        {"username empty", {"ssh", "password", "sudo"}, [](deployUser &u) { u.username.clear(); },
         "invalid username"},
        {"a hyphen inside a name", {"ssh", "password", "sudo"}, [](deployUser &u) { u.username = "a-b"; }, nullptr},
        {"domain option-like", {"windows", "password", "domain"}, [](deployUser &u) { u.domain = "-x"; },
         "invalid domain"},
        {"key path option-like", {"ssh", "key", "root"}, [](deployUser &u) { u.keyPath = "-i/etc/x"; },
         "invalid private key path"},
        {"telnet", {"telnet", "password", "root"}, [](deployUser &) {}, "invalid deployment type"},
        {"windows with key", {"windows", "key", "local"}, [](deployUser &) {}, "invalid authentication type"},
        {"ssh with domain", {"ssh", "password", "domain"}, [](deployUser &) {}, "invalid administrator type"},
        {"all blank", {"", "", ""}, [](deployUser &) {}, "invalid deployment type"},
    };
    // The checks see the stored values: trailing blanks stay part of a password, but a password of
    // only blanks or a tab is refused.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        deployUser user = makeUser(c.kind);
        c.change(user);
        // A null message means the user passes. Mapping null to "(passes)" on both sides makes
        // EXPECT_EQ compare text rather than pointers.
        const char *message = kv_user_invalid(user);
        EXPECT_EQ(std::string(message ? message : "(passes)"), std::string(c.message ? c.message : "(passes)"));
    }
}

TEST(deployUserFile, ImportSkipsUsersAddUserWouldRefuseAndUsersAlreadyListed)
{
    // A valid user that lists one option-like host and one host without a port.
    const std::string good = R"({"deployment": "ssh", "authentication": "password", "administrator": "sudo",
        "key_path": null, "key_password": null, "domain": null, "username": "alice", "password": "pw",
        "root_password": null, "infinite_subject": "no", "hosts": ["h:22", "-oProxyCommand=touch X:22", "g"]})";
    const std::string telnet = R"({"deployment": "telnet", "authentication": "password", "administrator": "root",
        "key_path": null, "key_password": null, "domain": null, "username": "root", "password": "pw",
        "root_password": null, "infinite_subject": "no", "hosts": ["t:22"]})";
    const std::string noName = R"({"deployment": "ssh", "authentication": "password", "administrator": "sudo",
        "key_path": null, "key_password": null, "domain": null, "username": null, "password": "pw",
        "root_password": null, "infinite_subject": "no", "hosts": ["n:22"]})";
    // The first user has wrongly typed fields and the last repeats good. The reader keeps all
    // five, and the filter decides which ones to use.
    Loaded loaded = load(R"({"users": [{"deployment": 5, "hosts": "notalist", "password": ["a"]}, )" + good + ", " +
                         telnet + ", " + noName + ", " + good + "]}");
    ASSERT_EQ(loaded.users.size(), 5u);  // the reader keeps everything; the import chooses

    deployUser listed = makeUser({"ssh", "password", "sudo"});
    listed.username = "bob";
    SyserrCapture reports;
    // The filter removes the broken user, the telnet user, the user without a username and the
    // repeat of alice, and returns that count, 4. Duplicates within the same file count, not just
    // users already listed.
    EXPECT_EQ(kv_user_import_filter(loaded.users, {&listed}), 4u);
    ASSERT_EQ(loaded.users.size(), 1u);
    EXPECT_EQ(s(loaded.users[0]->username), "alice");
    // the option-like host and the one without a port are dropped
    EXPECT_EQ(fieldsOf(*loaded.users[0]).substr(fieldsOf(*loaded.users[0]).rfind('|') + 1), "h:22,");
    // The kept user's host reports come between the reports of the users around it. The text after
    // "-- " is the username, which is empty when it is null or unreadable.
    EXPECT_EQ(reports.messages(),
              (strings{"invalid deployment type, user skipped -- ", "invalid host, skipped -- -oProxyCommand=touch X:22: "
                                                                   "host begins with '-'",
                       "invalid host, skipped -- g: no port", "invalid deployment type, user skipped -- root",
                       "invalid username, user skipped -- ", "user already listed, skipped -- alice"}));

    // importing the users just exported adds none of them again
    kv_json_obj *doc = nullptr;
    // Exports the kept alice and the listed bob together.
    ASSERT_EQ(0, kv_user_file_build({loaded.users[0].get(), &listed}, &doc));
    Loaded again = load(encoded(doc));
    kv_json_obj_free(&doc);
    SyserrCapture second;
    // Importing against the same list skips both, so a file that is exported and re-imported adds
    // nothing twice.
    EXPECT_EQ(kv_user_import_filter(again.users, {loaded.users[0].get(), &listed}), 2u);
    EXPECT_TRUE(again.users.empty());
    EXPECT_EQ(second.messages(),
              (strings{"user already listed, skipped -- alice", "user already listed, skipped -- bob"}));
    // a user differing in its authentication is another entry
    deployUser keyed = makeUser({"ssh", "key", "sudo"});
    keyed.username = "bob";
    // Users with the same username but different authentication are kept apart. Once the
    // authentication matches, the two ssh/password/sudo users named bob count as the same entry.
    EXPECT_FALSE(kv_user_same(keyed, listed));
    keyed.authentication = "password";
    EXPECT_TRUE(kv_user_same(keyed, listed));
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
    // Any non-empty tool path makes the same command valid.
    EXPECT_TRUE(kv_deploy_install_command("/usr/bin/kv_win", user, host).valid());
}
