// The session record as the running console writes it: the commands of the
// Queue page with their statuses and durations, reports, credentials kept
// out, the record's path on the Output page, a record folder that cannot be
// written; and Save asking before it replaces a file.
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <jansson.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/testing.h>

#include "consolePanel.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "examinerStatus.h"
#include "harness.h"
#include "kv_answer.h"
#include "kv_aux.h"
#include "kv_json.h"
#include "kv_command.h"
#include "kv_log.h"
#include "kv_options.h"
#include "kv_output.h"
#include "kv_record.h"
#include "queuePanel.h"
#include "test_support.h"

using namespace kvgui;

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// One decoded record line, with its place in the file.
struct recordLine {
    size_t at;
    std::string kind;
    json_t *value;
    std::string text(const char *key) const
    {
        json_t *member = json_object_get(value, key);
        return json_is_string(member) ? json_string_value(member) : "";
    }
    long long number(const char *key) const { return json_integer_value(json_object_get(value, key)); }
    bool flag(const char *key) const { return json_is_true(json_object_get(value, key)); }
};

// The record's lines, decoded; every line must decode.
class recordRead {
public:
    recordRead()
    {
        const std::vector<std::string> raw = recordLines();
        for (size_t i = 0; i < raw.size(); ++i) {
            json_error_t error;
            json_t *value = json_loads(raw[i].c_str(), 0, &error);
            EXPECT_TRUE(json_is_object(value)) << "line " << i + 1 << ": " << raw[i];
            if (!value)
                continue;
            const char *kind = json_string_value(json_object_get(value, "kind"));
            lines.push_back({i, kind ? kind : "", value});
        }
    }
    ~recordRead()
    {
        for (recordLine &line : lines)
            json_decref(line.value);
    }
    // The line of this kind for the command shown as `command` (the last
    // such command), or null.
    const recordLine *of(const std::string &kind, const std::string &command) const
    {
        const recordLine *found = nullptr;
        for (const recordLine &line : lines)
            if (line.kind == kind && line.text("command") == command)
                found = &line;
        return found;
    }
    std::vector<recordLine> lines;
};

class recordGuiTest : public idleFakeToolsConsole {
protected:
    int rowOf(const std::string &command)
    {
        const auto rows = queueRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][1] == command)
                return int(i);
        return -1;
    }
};

}  // namespace

TEST_F(recordGuiTest, StartNamesTheRecordOnTheOutputPageAndWritesTheStartUpFirst)
{
    const std::string path = kv_record_session().path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind(kv_options_current().recordDir + "/", 0), 0u) << path;
    EXPECT_TRUE(WaitFor([&] { return contains(outputText(), ": session record: " + path + "\n"); })) << outputText();

    SYSERR("a report for the record");
    recordRead record;
    ASSERT_FALSE(record.lines.empty());
    const recordLine &first = record.lines.front();
    EXPECT_EQ(first.kind, "startup");
    EXPECT_EQ(first.text("version"), std::string(kvVersionText().utf8_str()));
    json_t *toolPaths = json_object_get(first.value, "tools");
    EXPECT_STREQ(json_string_value(json_object_get(toolPaths, "kv_ace")), (tools.dir() + "/kv_ace").c_str());
    // the start-up refresh is recorded as commands
    EXPECT_NE(record.of("ended", tools.dir() + "/kv_exa cache --json"), nullptr);
    bool reported = false;
    for (const recordLine &line : record.lines)
        reported |= line.kind == "report" && contains(line.text("text"), "a report for the record");
    EXPECT_TRUE(reported);
}

// Three commands: one fails after a while, one is cancelled while it runs,
// one succeeds. Each reads queued, started, ended, in submission order.
TEST_F(recordGuiTest, QueuedStartedEndedInOrderWithStatusesAndDurations)
{
    gate g(tools.dir(), "held");
    const std::string failing = "sleep 0.3; exit 3", held = g.command(), fine = "printf done";
    queue()->enqueue(shell(failing), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell(held), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell(fine), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(g.hold());
    // shown as the Queue page shows it (the display form)
    const std::string heldShown = std::string(kv_shell_display_wxstring(held).utf8_str());
    const std::string failingShown = std::string(kv_shell_display_wxstring(failing).utf8_str());
    ASSERT_TRUE(WaitFor([&] { return rowOf(heldShown) == 0; }));
    ASSERT_TRUE(queue()->cancelRow(0));
    ASSERT_TRUE(idle());

    recordRead record;
    struct expected {
        std::string command;
        bool cancelled;
        int status;  // raw wait status; -1: any non-zero
        long long atLeastMs, belowMs;
        std::string output;
    };
    const std::vector<expected> commands = {
        {failingShown, false, 3 << 8, 300, 20000, ""},
        {heldShown, true, -1, 0, 20000, ""},
        {fine, false, 0, 0, 20000, "done"},
    };
    size_t previousEnd = 0;
    for (const expected &c : commands) {
        SCOPED_TRACE(c.command);
        const recordLine *queued = record.of("queued", c.command);
        const recordLine *started = record.of("started", c.command);
        const recordLine *ended = record.of("ended", c.command);
        ASSERT_TRUE(queued && started && ended);
        EXPECT_EQ(queued->number("seq"), started->number("seq"));
        EXPECT_EQ(queued->number("seq"), ended->number("seq"));
        EXPECT_LT(queued->at, started->at);
        EXPECT_LT(started->at, ended->at);
        // one at a time: it starts after the one before it ended
        EXPECT_GT(started->at, previousEnd);
        previousEnd = ended->at;
        EXPECT_TRUE(ended->flag("ran"));
        EXPECT_EQ(ended->flag("cancelled"), c.cancelled);
        if (c.status >= 0)
            EXPECT_EQ(ended->number("status"), c.status);
        else
            EXPECT_NE(ended->number("status"), 0);
        EXPECT_GE(ended->number("duration_ms"), c.atLeastMs);
        EXPECT_LT(ended->number("duration_ms"), c.belowMs);
        EXPECT_EQ(ended->text("output"), c.output);
    }
    // all three were queued before the first of them ended
    EXPECT_LT(record.of("queued", fine)->at, record.of("ended", failingShown)->at);
}

// A tool that echoes its arguments: the credential is in its output, and
// the record has it masked there and in the command.
TEST_F(recordGuiTest, ACredentialOfACommandNeverReachesTheRecord)
{
    tools.script("kv_ssh", "echo \"args: $*\"");
    const wxString tool = tools.dir() + "/kv_ssh";
    const std::string secret = "hunter2-long";
    queue()->enqueue(kv_command(tool).word("install").word("-p").secret(secret), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(idle());
    const std::string file = read_file(kv_record_session().path());
    EXPECT_FALSE(contains(file, secret)) << file;
    recordRead record;
    const recordLine *ended = record.of("ended", tools.dir() + "/kv_ssh install -p ********");
    ASSERT_NE(ended, nullptr) << file;
    EXPECT_EQ(ended->text("output"), "args: install -p ********\n");
}

// A short credential is masked where the tool echoes it as a word: on the
// Output page, in saved output and in the record.
TEST_F(recordGuiTest, AShortCredentialEchoedIsMaskedEverywhere)
{
    tools.script("kv_ssh", "echo \"args: $*\"");
    const wxString tool = tools.dir() + "/kv_ssh";
    queue()->enqueue(kv_command(tool).word("install").word("-p").secret("pw"), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "args: install -p "); })) << outputText();
    EXPECT_TRUE(contains(outputText(), "args: install -p ********\n")) << outputText();
    EXPECT_FALSE(contains(outputText(), "-p pw")) << outputText();
    const std::string saved = tools.dir() + "/short-secret.txt";
    ASSERT_EQ(frame()->getConsole()->saveOutput(wxString::FromUTF8(saved)), 0);
    EXPECT_FALSE(contains(read_file(saved), "-p pw"));
    recordRead record;
    const recordLine *ended = record.of("ended", tools.dir() + "/kv_ssh install -p ********");
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->text("output"), "args: install -p ********\n");
}

namespace {
// A page's callback that hands the output on to the print callback.
void printHandedOn(kv_work *item, int status, dyn_buffer *output)
{
    kv_print_cb(item, status, output);
}
// A page's query callback: decodes the answer (a failed query is reported).
void decodeAnswer(kv_work *item, int status, dyn_buffer *output)
{
    if (kv_json_obj *doc = kv_answer_decode(item, status, output, "failed to decode image list"))
        kv_json_obj_free(&doc);
}
}  // namespace

// Not only the deploy steps: any command that carries a credential has the
// tool's echo of it masked on the Output page, whichever callback shows it,
// and in the record.
TEST_F(recordGuiTest, EveryCommandsEchoedCredentialIsMasked)
{
    const std::string secret = "img-key-9431";
    const wxString tool = wxString::FromUTF8(tools.dir() + "/kv_img");
    const std::string path = tools.dir() + "/kv_img";
    struct Case {
        const char *name;
        const char *script;
        kv_work_cb callback;
        const char *word;
        std::string shown;  // on the Output page
    };
    const std::vector<Case> cases = {
        {"printed", "echo \"args: $*\"", kv_print_cb, "print", "args: print -k ********\n"},
        {"handed on to the print callback", "echo \"args: $*\"", printHandedOn, "relay",
         "args: relay -k ********\n"},
        {"a failed query's report", "echo \"args: $*\"; exit 1", decodeAnswer, "query",
         "failed to query -- " + path + " query -k ******** (exit status 1): args: query -k ********."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tools.script("kv_img", c.script);
        ASSERT_TRUE(queue()->enqueue(kv_command(tool).word(c.word).word("-k").secret(secret), c.callback, nullptr, 0));
        ASSERT_TRUE(idle());
        EXPECT_EQ(tools.calls().back(), std::string("kv_img ") + c.word + " -k " + secret);  // the tool got it
        ASSERT_TRUE(WaitFor([&] { return contains(outputText(), c.shown); })) << outputText();
        recordRead record;
        const recordLine *ended = record.of("ended", path + " " + c.word + " -k ********");
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->text("output"), std::string("args: ") + c.word + " -k ********\n");
    }
    EXPECT_FALSE(contains(outputText(), secret)) << outputText();
    EXPECT_FALSE(contains(read_file(kv_record_session().path()), secret));
}

// A command that never ran has no wait status: one whose shell could not be
// started (a line too long for execve) and one cancelled while it waited.
TEST_F(recordGuiTest, ACommandThatNeverRanHasNoStatus)
{
    gate g(tools.dir(), "held");
    const std::string tooLong = "true " + std::string(200 * 1024, 'a'), waiting = "printf never";
    queue()->enqueue(shell(tooLong), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell(g.command()), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell(waiting), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(g.hold());
    ASSERT_TRUE(WaitFor([&] { return rowOf(waiting) >= 0 && queue()->canCancelRow(unsigned(rowOf(waiting))); }));
    ASSERT_TRUE(queue()->cancelRow(unsigned(rowOf(waiting))));
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());

    recordRead record;
    struct expected {
        std::string command;
        bool cancelled;
        const char *result;
    };
    const std::vector<expected> cases = {
        {std::string(kv_shell_display_wxstring(wxString::FromUTF8(tooLong)).utf8_str()), false, "never started"},
        {waiting, true, "cancelled before it started"},
    };
    for (const expected &c : cases) {
        SCOPED_TRACE(c.result);
        const recordLine *ended = record.of("ended", c.command);
        ASSERT_NE(ended, nullptr);
        EXPECT_FALSE(ended->flag("ran"));
        EXPECT_EQ(ended->flag("cancelled"), c.cancelled);
        EXPECT_TRUE(json_is_null(json_object_get(ended->value, "status")));
        EXPECT_EQ(ended->text("result"), c.result);
    }
}

// What a command's callback reports follows the command's ended line.
TEST_F(recordGuiTest, TheEndedLineComesBeforeTheCallbacksReports)
{
    const kv_work_cb reporting = [](kv_work *, int, dyn_buffer *) { SYSERR("reported by the callback"); };
    queue()->enqueue(shell("printf reporting"), reporting, nullptr, 0);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "reported by the callback"); }));
    recordRead record;
    const recordLine *ended = record.of("ended", "printf reporting");
    ASSERT_NE(ended, nullptr);
    size_t report = 0;
    for (const recordLine &line : record.lines)
        if (line.kind == "report" && contains(line.text("text"), "reported by the callback"))
            report = line.at;
    ASSERT_NE(report, 0u);
    EXPECT_LT(ended->at, report);
}

// The status bar keeps the last failure and, beside it, the last command the
// examiner saw succeed.
TEST_F(recordGuiTest, TheStatusBarShowsTheLastSuccess)
{
    wxStatusBar *bar = frame()->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetFieldsCount(), 3);
    queue()->enqueue(shell("printf first"), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell("printf second"), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(idle());
    const std::regex done(R"(done \d\d:\d\d:\d\d: printf second)");
    ASSERT_TRUE(WaitFor([&] { return std::regex_match(std::string(bar->GetStatusText(2).utf8_str()), done); }))
        << bar->GetStatusText(2);
    // neither a failure nor a query of the pages takes its place
    queue()->enqueue(shell("exit 3"), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell("printf query"), nullptr, nullptr, 0);
    SYSERR("a failure on the way");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(WaitFor([&] { return contains(std::string(bar->GetStatusText(1).utf8_str()), "a failure on the way"); }));
    EXPECT_TRUE(std::regex_match(std::string(bar->GetStatusText(2).utf8_str()), done)) << bar->GetStatusText(2);
}

// Save offers a new file name with its extension, in the folder saved to last.
TEST_F(recordGuiTest, SaveSuggestsANameWithItsExtensionInTheLastFolder)
{
    wxLogMessage("some output");
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "some output"); }));
    const std::string folder = tools.dir() + "/saves";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<std::pair<wxString, wxString>> offered;  // folder, name
    auto choose = [&](const std::string &path) {
        return [&, path](wxFileDialog *d) {
            // what the dialog was opened with (GTK fills its own view later)
            offered.emplace_back(d->wxFileDialogBase::GetDirectory(), d->wxFileDialogBase::GetFilename());
            d->SetPath(wxString::FromUTF8(path));
            WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
            return wxID_OK;
        };
    };
    for (const std::string &path : {folder + "/first.txt", folder + "/second.txt"}) {
        wxTEST_DIALOG(menu(idSaveOutput), expectDialog<wxFileDialog>(choose(path)));
        EXPECT_TRUE(exists(path)) << path;
    }
    ASSERT_EQ(offered.size(), 2u);
    const std::regex name(R"(korvane-output-\d{8}-\d{6}\.txt)");
    for (const auto &o : offered)
        EXPECT_TRUE(std::regex_match(std::string(o.second.utf8_str()), name)) << o.second;
    EXPECT_EQ(std::string(offered[1].first.utf8_str()), folder);
}

TEST_F(recordGuiTest, SaveOverAnExistingFileAsksFirst)
{
    wxLogMessage("the page has text");
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "the page has text"); }));
    // bytes a text save would never write: any rewrite shows
    const std::string previous = std::string("earlier log\r\n\0\xff", 15) + "no final newline";
    struct saveCase {
        const char *name;
        bool exists;
        int answer;  // to the question; 0: no question expected
        bool replaced;
    };
    const std::vector<saveCase> cases = {
        {"No keeps the old file", true, wxID_NO, false},
        {"Yes replaces it", true, wxID_YES, true},
        {"a new file is written without a question", false, 0, true},
    };
    int n = 0;
    for (const saveCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tools.dir() + "/saved-" + std::to_string(n++) + ".txt";
        if (c.exists)
            std::ofstream(path, std::ios::binary) << previous;
        auto choose = [&](wxFileDialog *d) {
            EXPECT_EQ(d->GetMessage(), "Save File");
            EXPECT_EQ(d->GetWildcard(), "Text File (*.txt)|*.txt");
            d->SetPath(wxString::FromUTF8(path));
            WaitFor([&] { return d->GetPath() == wxString::FromUTF8(path); }, 5000);
            return wxID_OK;
        };
        std::string asked;
        if (c.answer) {
            wxTEST_DIALOG(menu(idSaveOutput), expectDialog<wxFileDialog>(choose),
                          expectDialog<wxMessageDialog>([&](wxMessageDialog *d) {
                              asked = std::string(d->GetMessage().utf8_str());
                              return c.answer;
                          }));
            EXPECT_EQ(asked, path + " already exists. Do you wish to replace it?");
        } else {
            wxTEST_DIALOG(menu(idSaveOutput), expectDialog<wxFileDialog>(choose));
        }
        const std::string now = read_file(path);
        if (c.replaced)
            EXPECT_EQ(now, outputText());
        else
            EXPECT_EQ(now, previous) << "the old file is kept byte for byte";
    }
}

// The folder given with --record-dir is a file: one report on the Output
// page, no record, and the console runs its commands all the same.
TEST(recordGuiFolder, AFolderThatCannotBeWrittenIsReportedOnceAndTheConsoleRuns)
{
    fakeTools tools;
    std::ofstream(tools.dir() + "/in-the-way") << "x";
    const std::string saved = kv_options_current().recordDir;
    kv_options_current().recordDir = tools.dir() + "/in-the-way/sessions";
    const bool started = startConsole(tools.dir() + ":/usr/bin:/bin");
    kv_options_current().recordDir = saved;
    ASSERT_TRUE(started);
    EXPECT_FALSE(kv_record_session().isOpen());
    const std::string report = "cannot write the session record folder -- " + tools.dir() + "/in-the-way/sessions: ";
    EXPECT_TRUE(WaitFor([&] { return contains(outputText(), report); })) << outputText();
    frame()->getQueue()->enqueue(shell("printf still-running"), kv_print_cb, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return contains(outputText(), "still-running"); })) << outputText();
    const std::string text = outputText();
    EXPECT_EQ(text.find(report), text.rfind(report)) << "reported once";
    EXPECT_FALSE(contains(text, "session record: "));
    stopConsole();
}

// A record folder whose name is not UTF-8 is still named on the Output page,
// its odd bytes written as \xNN.
TEST(recordGuiFolder, AFolderNameThatIsNotUtf8IsShown)
{
    fakeTools tools;
    const std::string saved = kv_options_current().recordDir;
    kv_options_current().recordDir = tools.dir() + "/rec\xff" "ords";
    const bool started = startConsole(tools.dir() + ":/usr/bin:/bin");
    kv_options_current().recordDir = saved;
    ASSERT_TRUE(started);
    EXPECT_TRUE(kv_record_session().isOpen());
    const std::string shown = "session record: " + tools.dir() + "/rec\\xffords/";
    EXPECT_TRUE(WaitFor([&] { return contains(outputText(), shown); })) << outputText();
    stopConsole();
}
