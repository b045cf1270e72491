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
#include "kv_misc.h"

namespace {

const std::string probe = KV_PROBE_PATH;

const std::vector<std::string> &hostile_values()
{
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

// How the command line reaches a shell: dash through popen itself; bash (in
// a given locale) with the line handed over unchanged in an environment
// variable.
struct Shell {
    const char *name;
    std::string prefix;  // empty: popen's own /bin/sh
};

std::string big5_dir;

class QuoteTable : public ::testing::TestWithParam<int> {
public:
    static void SetUpTestSuite()
    {
        // Debian ships the Big5 charmap but no compiled locale: build one.
        static ScratchDir dir("kv-big5-");
        std::string build = "localedef -i zh_TW -f BIG5 " + dir.path() + "/zh_TW.BIG5 >/dev/null 2>&1; env LOCPATH=" +
                            dir.path() + " LC_ALL=zh_TW.BIG5 locale charmap 2>/dev/null";
        dyn_buffer *out = nullptr;
        dyn_buffer_create(&out, 64);
        kv_popen_buffer(build.c_str(), out, 60);
        if (std::string(reinterpret_cast<char *>(out->bytes)) == "BIG5\n")
            big5_dir = dir.path();
        dyn_buffer_destroy(&out);
    }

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
    Shell sh = shell();
    if (GetParam() == 2 && big5_dir.empty())
        GTEST_SKIP() << "no Big5 locale could be built";
    EnvGuard keep_line("KV_LINE");
    for (const std::string &value : hostile_values()) {
        SCOPED_TRACE(::testing::PrintToString(value));
        const std::string line = kv_shell_quote(probe.data(), probe.size()) + " " +
                                 kv_shell_quote(value.data(), value.size()) + " END";
        std::string output;
        if (sh.prefix.empty()) {
            output = run(line);
        } else {
            setenv("KV_LINE", line.c_str(), 1);
            output = run(sh.prefix);
        }
        EXPECT_EQ((std::vector<std::string>{value, "END"}), parse_probe(output));

        // the console's builders produce the same line for any text a
        // wxString can hold, and the display form gives the value back
        const wxString text = wxString::FromUTF8(value.data(), value.size());
        if (!value.empty() && text.empty())
            continue;  // not UTF-8: no wxString holds it
        kv_command command(kv_shell_escape_wxstring(wxString::FromUTF8(probe.c_str())));
        command.value(text).word("END");
        EXPECT_EQ(line, std::string(command.line().utf8_str()));
        EXPECT_EQ(text, kv_shell_unescape_wxstring(kv_shell_escape_wxstring(text)));
        // both ways of showing a command agree
        EXPECT_EQ(command.display(), kv_shell_display_wxstring(command.line()));
    }
}

std::string shell_name(const ::testing::TestParamInfo<int> &info)
{
    static const char *const names[] = {"dash", "bash", "bash_big5"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shells, QuoteTable, ::testing::Values(0, 1, 2), shell_name);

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
    for (const auto &c : cases)
        EXPECT_EQ(c.plain, kv_shell_unquote(c.quoted, strlen(c.quoted))) << c.quoted;
}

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
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, kv_shell_display_word(c.value.data(), c.value.size())) << c.value;

    // no two values read the same
    std::vector<std::string> values = hostile_values();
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
        kv_command command(kv_shell_escape_wxstring(wxString::FromUTF8(c.tool)));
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

TEST(FindPath, StoresAQuotedPathThatRunsAsTheFirstWord)
{
    ScratchDir scratch;
    const std::string dir = scratch / "my tools 'x' $y";
    make_entry(dir, 0755, true);
    ASSERT_EQ(0, symlink(probe.c_str(), (dir + "/kv_fake_tool").c_str()));
    EnvGuard keep_path("PATH");
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    SyserrCapture capture;

    wxString stored;
    ASSERT_EQ(0, kv_find_path("kv_fake_tool", stored));
    EXPECT_EQ(dir + "/kv_fake_tool", std::string(kv_shell_unescape_wxstring(stored).utf8_str()));
    EXPECT_EQ((std::vector<std::string>{"hi there"}), parse_probe(run(std::string(stored.utf8_str()) + " 'hi there'")));

    wxString missing;
    EXPECT_EQ(1, kv_find_path("kv_no_such_tool_here", missing));
    EXPECT_TRUE(missing.empty());
    EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
