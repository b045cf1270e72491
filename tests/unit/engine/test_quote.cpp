// Shell quoting: hostile values reach a tool byte for byte through dash,
// bash and bash in a Big5 locale; display forms; tool lookup.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_aux.h"
#include "kv_command.h"
#include "kv_misc.h"

#include <functional>

#include "deployCommandLines.h"
#include "deployHost.h"
#include "deployUser.h"
#include "imageObject.h"
#include "subjectCommandLines.h"
#include "tacticalObject.h"

namespace {

// The tool run in every test. parse_probe turns its output into the words it received after its
// own name, so an expectation like {value, "END"} leaves out the program.
const std::string probe = KV_PROBE_PATH;

// Built once on the first call and returned by reference. Callers that add cases copy it first, as
// the Builders and display tests do.
const std::vector<std::string> &hostile_values()
{
    // Values that are not valid UTF-8, such as the Big5 and 0xff entries, reach only
    // kv_shell_quote. Every wxString path below skips them, because FromUTF8 gives empty text for
    // them.
    static const std::vector<std::string> values = {
        "",
        "\n",
        "a\\\nb",  // backslash-newline: a line continuation when escaped
        "\\",
        "'",
        "''",
        "it's",
        "\"double\"",
        "'\\''",
        "$HOME",
        "${PATH}",
        "$(id)",
        "`id`",
        "a;id",
        "a|id&&id",
        "*",
        "~",
        "~root",
        "a b  c",
        " ",
        "\tt\t",
        "\r\n",
        "#comment",
        "!!",
        "%s%n",
        "-n",
        "--json",
        "\xc3\xbc\xe2\x82\xac",  // UTF-8
        "\xb3\x5c;id",           // a Big5 character whose second byte is a backslash
        "\xb3\x27;id",
        "\xff\xfe",
        "\x01\x1b[31m\x7f",
    };
    return values;
}

// Runs the line through popen's /bin/sh with a 30-second inactivity limit and expects exit status
// 0. The result drops the NUL that the reader appends, and is empty when nothing was stored (used
// is 0).
std::string run(const std::string &command)
{
    dyn_buffer *out = nullptr;
    EXPECT_EQ(0, dyn_buffer_create(&out, 256));
    int status = kv_popen_buffer(command.c_str(), out, 30);
    EXPECT_EQ(0, status) << command;
    std::string text(reinterpret_cast<char *>(out->bytes), out->used > 0 ? out->used - 1 : 0);
    dyn_buffer_destroy(&out);
    return text;
}

// Runs an argument vector as the worker does, without a shell.
std::string run_argv(const std::vector<std::string> &args)
{
    // The pointers borrow from args, which outlives the call; the trailing nullptr ends the vector
    // as exec-style calls require.
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    dyn_buffer *out = nullptr;
    EXPECT_EQ(0, dyn_buffer_create(&out, 256));
    int status = kv_run_buffer(argv.data(), out, 30);
    EXPECT_EQ(0, status) << ::testing::PrintToString(args);
    std::string text(reinterpret_cast<char *>(out->bytes), out->used > 0 ? out->used - 1 : 0);
    dyn_buffer_destroy(&out);
    return text;
}

// How the command line reaches a shell: dash through popen itself; bash (in
// a given locale) with the line handed over unchanged in an environment
// variable.
struct Shell {
    const char *name;
    std::string prefix;  // empty: popen's own /bin/sh
};

// Stays empty when no Big5 locale could be built, which makes the bash_big5 case skip. Only
// SetUpTestSuite sets it.
std::string big5_dir;

class QuoteTable : public ::testing::TestWithParam<int> {
public:
    // Runs once before any case of the suite. The ScratchDir is a function-local static, so the
    // compiled locale stays on disk for all three parameters. The outcome of localedef is ignored
    // after the ';'. Only the exact answer "BIG5\n" from the second command sets big5_dir.
    static void SetUpTestSuite()
    {
        // Debian ships the Big5 charmap but no compiled locale: build one.
        static ScratchDir dir("kv-big5-");
        std::string build = "localedef -i zh_TW -f BIG5 " + dir.path() + "/zh_TW.BIG5 >/dev/null 2>&1; env LOCPATH=" +
                            dir.path() + " LC_ALL=zh_TW.BIG5 locale charmap 2>/dev/null";
        dyn_buffer *out = nullptr;
        dyn_buffer_create(&out, 64);
        kv_popen_buffer(build.c_str(), out, 60);
        // Reads bytes as a C string, relying on the NUL that the reader appends after the output.
        if (std::string(reinterpret_cast<char *>(out->bytes)) == "BIG5\n")
            big5_dir = dir.path();
        dyn_buffer_destroy(&out);
    }

    // Parameter 0 hands the line straight to popen's dash. Parameters 1 and 2 make dash run only a
    // fixed prefix that execs bash with "$KV_LINE" in double quotes, so the quoted line reaches
    // bash as one argument without being parsed by dash. Parameter 2 also sets LOCPATH and LC_ALL,
    // so bash reads the line as Big5 text.
    Shell shell() const
    {
        switch (GetParam()) {
        case 0:
            return {"dash", ""};
        case 1:
            return {"bash", "exec /bin/bash -c \"$KV_LINE\""};
        default:
            return {"bash_big5", "exec env LOCPATH='" + big5_dir + "' LC_ALL=zh_TW.BIG5 /bin/bash -c \"$KV_LINE\""};
        }
    }
};

TEST_P(QuoteTable, ToolReceivesEveryValueByteForByte)
{
    // Called before the skip check. With an empty big5_dir the prefix is built but never run.
    Shell sh = shell();
    if (GetParam() == 2 && big5_dir.empty())
        GTEST_SKIP() << "no Big5 locale could be built";
    EnvGuard keep_line("KV_LINE");
    for (const std::string &value : hostile_values()) {
        SCOPED_TRACE(::testing::PrintToString(value));
        // The expected form is a quoted tool, a quoted value, then a bare END. When END arrives as
        // a separate last word, the value neither swallowed it nor split into extra words; for ""
        // the probe must still get an empty argument.
        const std::string line = kv_shell_quote(probe.data(), probe.size()) + " " +
                                 kv_shell_quote(value.data(), value.size()) + " END";
        std::string output;
        if (sh.prefix.empty()) {
            output = run(line);
        } else {
            // Overwrites the previous value's line on each round. The prefix reads it from the
            // environment that popen's shell inherits.
            setenv("KV_LINE", line.c_str(), 1);
            output = run(sh.prefix);
        }
        EXPECT_EQ((std::vector<std::string>{value, "END"}), parse_probe(output));

        // the console's builders produce the same line for any text a
        // wxString can hold, and the display form gives the value back
        const wxString text = wxString::FromUTF8(value.data(), value.size());
        // The empty value itself converts to empty text, so a value is skipped only when non-empty
        // bytes gave empty text.
        if (!value.empty() && text.empty())
            continue;  // not UTF-8: no wxString holds it
        // kv_command quotes the tool and each value but leaves words bare, so it must rebuild
        // exactly the line made by hand above.
        kv_command command(wxString::FromUTF8(probe.c_str()));
        command.value(text).word("END");
        EXPECT_EQ(line, std::string(command.line().utf8_str()));
        // the argument vector the worker starts holds the same words
        EXPECT_EQ((std::vector<std::string>{probe, value, "END"}), command.argv());
        // both ways of showing a command agree
        EXPECT_EQ(command.display(), kv_shell_display_wxstring(command.line()));
    }
}

// Names the three instantiations by parameter. The index is always 0, 1 or 2, from the Values list
// below, in the same order as in shell().
std::string shell_name(const ::testing::TestParamInfo<int> &info)
{
    static const char *const names[] = {"dash", "bash", "bash_big5"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shells, QuoteTable, ::testing::Values(0, 1, 2), shell_name);

// The unquoted form keeps the spaces between words as typed and removes quoting. '\'' yields a
// literal quote, a backslash outside quotes keeps only the next character, and inside double
// quotes \$ and \" lose the backslash while \n keeps it. Word boundaries are lost: "a b" and a b
// come out alike.
TEST(Quote, UnquoteGivesTheCommandAsTyped)
{
    struct {
        const char *quoted;
        const char *plain;
    } cases[] = {
        {"'/usr/bin/kv_exa' cache --json", "/usr/bin/kv_exa cache --json"},
        {"'it'\\''s'", "it's"},
        {"\\/\\u\\s\\r", "/usr"},
        {"\"a b\" \"\\$x\\\"\" \"\\n\"", "a b $x\" \\n"},
        {"''", ""},
    };
    // strlen is enough here, since no quoted case holds a NUL.
    for (const auto &c : cases)
        EXPECT_EQ(c.plain, kv_shell_unquote(c.quoted, strlen(c.quoted))) << c.quoted;
}

// The cases show which bytes stay bare: letters, digits and . : / _ - , = + % @. Anything else
// wraps the whole value in single quotes, with each ' written as '\''. That includes empty text, a
// space, shell syntax, non-ASCII bytes and an embedded NUL.
TEST(Quote, DisplayWordIsBareOnlyWhenTheShellWouldTakeItLiterally)
{
    struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {"10.1.2.3:3262", "10.1.2.3:3262"},
        {"/cases/case_12-a,b=c+d%e@f", "/cases/case_12-a,b=c+d%e@f"},
        {"", "''"},
        {"/cases/case 12", "'/cases/case 12'"},
        {"h;touch X", "'h;touch X'"},
        {"it's", R"('it'\''s')"},
        {"a\nb", "'a\nb'"},
        {"$HOME", "'$HOME'"},
        {"*", "'*'"},
        {"~root", "'~root'"},
        {"\xc3\xbc", "'\xc3\xbc'"},
        {std::string("a\0b", 3), std::string("'a\0b'", 5)},
    };
    // Passes data and size, so the NUL inside the last case counts as part of the value.
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, kv_shell_display_word(c.value.data(), c.value.size())) << c.value;

    // no two values read the same
    std::vector<std::string> values = hostile_values();
    // "a" shows bare as a, so the value 'a' (quotes included) must show in another form; these
    // pairs check that quoting keeps them apart. insert returns second as false on a repeat.
    values.insert(values.end(), {"a", "'a'", "a b", "'a b'"});
    std::set<std::string> shown;
    for (const std::string &v : values)
        EXPECT_TRUE(shown.insert(kv_shell_display_word(v.data(), v.size())).second) << v;
}

TEST(Quote, DisplayLineShowsEachQuotedWordByItsValue)
{
    struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"'/usr/bin/kv_exa' cache --json -s '10.1.2.3:3262'", "/usr/bin/kv_exa cache --json -s 10.1.2.3:3262"},
        // a value holding shell syntax never reads like a second command
        {"'/usr/bin/kv_exa' stop -s 'h;touch X'", "/usr/bin/kv_exa stop -s 'h;touch X'"},
        {"kv_img -m '/cases/case 12'", "kv_img -m '/cases/case 12'"},
        {"kv_img -m /cases/case 12", "kv_img -m /cases/case 12"},
        {"kv_ssh -p '' -u root", "kv_ssh -p '' -u root"},
        {R"(\/\u\s\r -n \'\')", R"(/usr -n ''\'''\''')"},
        {R"(echo "a b" "x")", "echo 'a b' x"},
        {R"(printf 'alpha\nbeta\n')", R"(printf 'alpha\nbeta\n')"},
        {"cat /tmp/gate 2>&1; echo ok|wc -l", "cat /tmp/gate 2>&1; echo ok|wc -l"},
        {R"('it'\''s')", R"('it'\''s')"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, kv_shell_display_line(c.line, strlen(c.line))) << c.line;
}

TEST(Command, LineQuotesValuesAndDisplayShowsThemReadably)
{
    enum Kind { word, value, secret };
    struct Part {
        Kind kind;
        const char *text;
    };
    struct {
        const char *tool;
        std::vector<Part> parts;
        const char *line;
        const char *display;
    } cases[] = {
        {"/usr/bin/kv_exa",
         {{word, "cache"}, {word, "--json"}, {word, "-s"}, {value, "10.1.2.3:3262"}},
         "'/usr/bin/kv_exa' cache --json -s '10.1.2.3:3262'",
         "/usr/bin/kv_exa cache --json -s 10.1.2.3:3262"},
        {"/opt/my tools/kv_img",
         {{word, "-n"}, {value, ""}, {value, "my disk"}, {value, "it's"}, {value, "a\nb"}},
         "'/opt/my tools/kv_img' -n '' 'my disk' 'it'\\''s' 'a\nb'",
         "'/opt/my tools/kv_img' -n '' 'my disk' 'it'\\''s' 'a\nb'"},
        {"/usr/bin/kv_ssh",
         {{word, "-u"}, {value, "root"}, {word, "-p"}, {secret, "pa ss'wd"}, {secret, ""}},
         "'/usr/bin/kv_ssh' -u 'root' -p 'pa ss'\\''wd' ''",
         "/usr/bin/kv_ssh -u root -p ******** ********"},
    };
    for (const auto &c : cases) {
        kv_command command(wxString::FromUTF8(c.tool));
        for (const Part &p : c.parts) {
            wxString text = wxString::FromUTF8(p.text);
            if (p.kind == word)
                command.word(text);
            else if (p.kind == value)
                command.value(text);
            else
                command.secret(text);
        }
        EXPECT_EQ(c.line, std::string(command.line().utf8_str()));
        EXPECT_EQ(c.display, std::string(command.display().utf8_str()));
    }
}

// The directory name holds a space, quotes and $, so a path stored in shell-quoted form would fail
// to run from the argument vector. The stored path must be the plain one.
TEST(FindPath, StoresThePlainPathThatRunsAsTheProgram)
{
    ScratchDir scratch;
    const std::string dir = scratch / "my tools 'x' $y";
    make_entry(dir, 0755, true);
    // The link makes the found name run the probe, so its words can be checked.
    ASSERT_EQ(0, symlink(probe.c_str(), (dir + "/kv_fake_tool").c_str()));
    EnvGuard keep_path("PATH");
    // The directory comes first, so the lookup finds the link before anything in /usr/bin or /bin.
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    SyserrCapture capture;

    wxString stored;
    ASSERT_EQ(0, kv_find_path("kv_fake_tool", stored));
    EXPECT_EQ(dir + "/kv_fake_tool", std::string(stored.utf8_str()));
    // quoted where a line is built, started as it is from the vector
    const kv_command command = kv_command(stored).value("hi there");
    // The same stored path works both ways: line() quotes it for the shell, and argv() holds it
    // unquoted for a direct start.
    EXPECT_EQ((std::vector<std::string>{"hi there"}), parse_probe(run(std::string(command.line().utf8_str()))));
    EXPECT_EQ((std::vector<std::string>{"hi there"}), parse_probe(run_argv(command.argv())));

    wxString missing;
    // A name not on PATH gives status 1 and leaves missing empty.
    EXPECT_EQ(1, kv_find_path("kv_no_such_tool_here", missing));
    EXPECT_TRUE(missing.empty());
    // The capture spans both lookups, so neither the success nor the miss may report anything.
    EXPECT_TRUE(capture.messages().empty());
}

// ---- every command-line builder of the console

namespace {

using args = std::vector<std::string>;

// Gives the UTF-8 bytes of a wxString, so expectations compare with the std::string words from
// parse_probe.
std::string u8(const wxString &text)
{
    return text.utf8_string();
}

// A deployment user whose every credential and name carries the value.
deployUser hostileUser(const char *deployment, const char *authentication, const char *administrator,
                       const wxString &v)
{
    // Each credential and name gets its own prefix or suffix around v, so an expectation shows
    // which field each option received: /k/ for the key path, k for the key password, D for the
    // domain, u for the username and r for the root password. The deployment, authentication and
    // administrator values select which options the builder emits.
    deployUser user;
    user.deployment = deployment;
    user.authentication = authentication;
    user.administrator = administrator;
    user.keyPath = "/k/" + v;
    user.keyPassword = "k" + v;
    user.domain = "D" + v;
    user.username = v + "u";
    user.password = v;
    user.rootPassword = v + "r";
    // Set for every user. Among the deployment expectations, only start's ends with -i.
    user.infiniteSubject = "yes";
    return user;
}

// One builder: the command it makes with the value in every place a value
// goes, and the argv the tool must receive.
struct Builder {
    const char *name;
    // Receives the tool path and the hostile value and returns the command to run.
    std::function<kv_command(const wxString &tool, const wxString &v)> build;
    // The words the probe must report after its own name, computed from the same value.
    std::function<args(const wxString &v)> expected;
};

// Only host is set; the other fields keep their defaults.
deployHost hostOf(const wxString &v)
{
    deployHost host;
    host.host = v;
    return host;
}

// Built on the first call. Each row pairs a builder with the exact argument list its command must
// deliver, so a builder that drops, splits or reorders a value fails for every hostile value.
const std::vector<Builder> &builders()
{
    static const std::vector<Builder> table = {
        // subjects
        {"cache", [](const wxString &t, const wxString &v) { return kv_cache_target_command(t, v); },
         [](const wxString &v) { return args{"cache", "--json", "-s", u8(v)}; }},
        {"add subject", [](const wxString &t, const wxString &v) { return kv_add_command(t, v); },
         [](const wxString &v) { return args{"add", "-s", u8(v)}; }},
        {"remove subject", [](const wxString &t, const wxString &v) { return kv_remove_command(t, v); },
         [](const wxString &v) { return args{"remove", "-s", u8(v)}; }},
        {"stop subject", [](const wxString &t, const wxString &v) { return kv_stop_command(t, v); },
         [](const wxString &v) { return args{"stop", "-s", u8(v)}; }},
        // targets
        {"mount", [](const wxString &t, const wxString &v) { return kv_mount_command(t, v, v + "d", "/m/" + v); },
         [](const wxString &v) { return args{"mount", "-s", u8(v), "-t", u8(v + "d"), "-m", u8("/m/" + v), "-d"}; }},
        {"umount", [](const wxString &t, const wxString &v) { return kv_umount_command(t, v, v + "d"); },
         [](const wxString &v) { return args{"umount", "-s", u8(v), "-t", u8(v + "d")}; }},
        // images
        {"image start", [](const wxString &t, const wxString &v) { return kv_img_start_command(t, "/c/" + v, true); },
         [](const wxString &v) { return args{"start", "-c", u8("/c/" + v), "-d", "-v", "-r"}; }},
        {"image stop", [](const wxString &t, const wxString &v) { return kv_img_stop_command(t, v); },
         [](const wxString &v) { return args{"stop", "-n", u8(v)}; }},
        {"image restart", [](const wxString &t, const wxString &v) { return kv_img_restart_command(t, v); },
         [](const wxString &v) { return args{"restart", "-n", u8(v), "-d", "-v"}; }},
        {"image remove", [](const wxString &t, const wxString &v) { return kv_img_remove_command(t, v); },
         [](const wxString &v) { return args{"remove", "-n", u8(v)}; }},
        // tactical: the beacon child starts from the same description that
        // the Output page shows
        {"beacon", [](const wxString &t, const wxString &v) { return kv_beacon_command(t, v, 500); },
         [](const wxString &v) { return args{"beacon", "-l", u8(v), "-w", "500"}; }},
        // deployment
        {"deploy status ssh password su",
         [](const wxString &t, const wxString &v) {
             // With password authentication and su, the builder passes both the root password (-r)
             // and the user's password (-p).
             return kv_deploy_status_command(t, hostileUser("ssh", "password", "su", v), hostOf(v));
         },
         [](const wxString &v) {
             return args{"status", "--json", "-s", u8(v), "-r", u8(v + "r"), "-u", u8(v + "u"), "-p", u8(v)};
         }},
        {"deploy install ssh key sudo",
         [](const wxString &t, const wxString &v) {
             // Key authentication with sudo passes the key path and key password, with no user
             // password and no root password.
             return kv_deploy_install_command(t, hostileUser("ssh", "key", "sudo", v), hostOf(v));
         },
         [](const wxString &v) {
             return args{"install", "-s", u8(v), "-k", u8("/k/" + v), "-w", u8("k" + v), "-u", u8(v + "u"), "-p", u8(v)};
         }},
        {"deploy start windows domain",
         [](const wxString &t, const wxString &v) {
             // A Windows domain login joins domain, backslash and username into one -u word: for v
             // = x it is Dx\xu.
             return kv_deploy_start_command(t, hostileUser("windows", "password", "domain", v), hostOf(v));
         },
         [](const wxString &v) { return args{"start", "-s", u8(v), "-u", u8("D" + v + "\\" + v + "u"), "-p", u8(v), "-i"}; }},
        {"deploy stop ssh key su",
         [](const wxString &t, const wxString &v) {
             // Key authentication with su passes the key options plus -r, but no -p.
             return kv_deploy_stop_command(t, hostileUser("ssh", "key", "su", v), hostOf(v));
         },
         [](const wxString &v) {
             return args{"stop", "-s", u8(v), "-k", u8("/k/" + v), "-w", u8("k" + v), "-u", u8(v + "u"), "-r", u8(v + "r")};
         }},
        {"deploy uninstall windows local",
         [](const wxString &t, const wxString &v) {
             // A local Windows administrator passes the bare username, with no domain prefix.
             return kv_deploy_uninstall_command(t, hostileUser("windows", "password", "local", v), hostOf(v));
         },
         [](const wxString &v) { return args{"uninstall", "-s", u8(v), "-u", u8(v + "u"), "-p", u8(v)}; }},
        {"deploy add", [](const wxString &t, const wxString &v) { return kv_deploy_add_command(t, hostOf(v)); },
         [](const wxString &v) { return args{"add", "-s", u8(kv_host_without_port(v)), "-v"}; }},
        {"deploy remove", [](const wxString &t, const wxString &v) { return kv_deploy_remove_command(t, hostOf(v)); },
         [](const wxString &v) { return args{"remove", "-s", u8(kv_host_without_port(v)), "-v"}; }},
    };
    return table;
}

}  // namespace

// Every builder, every hostile value: the program gets each value as exactly
// one argument, byte for byte, from the argument vector as the worker starts
// it, and through /bin/sh from the line that stands for it.
TEST(Builders, EveryValueArrivesAsOneArgumentByteForByte)
{
    const wxString tool = wxString::FromUTF8(probe.c_str());
    std::vector<std::string> values = hostile_values();
    // Adds values holding shell separators, an option-like value, an IPv6 host with a port, and a
    // newline before a port. For deploy add and remove, the expectation applies
    // kv_host_without_port itself, so those rows check delivery of its result, not the stripping.
    values.insert(values.end(), {";touch X", "h;touch X;x:22", "-oProxyCommand=touch X", "[::1]:22", "a\nb:22"});
    for (const Builder &b : builders()) {
        for (const std::string &value : values) {
            const wxString v = wxString::FromUTF8(value.data(), value.size());
            if (!value.empty() && v.empty())
                continue;  // not UTF-8: no text field or document gives such a value
            SCOPED_TRACE(std::string(b.name) + " " + ::testing::PrintToString(value));
            const kv_command command = b.build(tool, v);
            // A non-empty tool must give a valid command before either way of running it is tried.
            ASSERT_TRUE(command.valid());
            // Both paths must yield the same words: argv() started directly, and line() run
            // through /bin/sh.
            EXPECT_EQ(b.expected(v), parse_probe(run_argv(command.argv())));
            EXPECT_EQ(b.expected(v), parse_probe(run(u8(command.line()))));
        }
    }
}

// A tool that was not found gives no command, whatever is appended.
TEST(Builders, AnEmptyToolWordBuildsNothing)
{
    for (const Builder &b : builders()) {
        SCOPED_TRACE(b.name);
        // An empty tool stands for a lookup that found nothing. The appended value "install" must
        // not make the command valid or produce a line or a vector.
        const kv_command command = b.build(wxString(), "install");
        EXPECT_FALSE(command.valid());
        EXPECT_TRUE(command.line().empty()) << u8(command.line());
        EXPECT_TRUE(command.argv().empty()) << ::testing::PrintToString(command.argv());
    }
    // shellLine wraps a ready-made line. An empty line gives an invalid command, and a non-empty
    // one gives a valid command.
    EXPECT_FALSE(kv_command::shellLine("").valid());
    EXPECT_TRUE(kv_command::shellLine("echo x").valid());
}

}  // namespace
