// The console's start-up, main window, Output and Queue pages, in process.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/notebook.h>
#include <wx/splash.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>

#include "consolePanel.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "kv_aux.h"
#include "kv_command.h"
#include "kv_events.h"
#include "kv_log.h"
#include "kv_output.h"
#include "listNotebook.h"
#include "lockObject.h"
#include "queuePanel.h"
#include "subjectPanel.h"
#include "targetPanel.h"
#include "workNotebook.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {
// The calls the fake tools record for one refresh, in this order. Tests compare tools.calls() with
// it and count refreshes in multiples of its size, four.
const strings refreshQueries = {"kv_exa cache --json", "kv_ace cache --json", "kv_exa active --json",
                                "kv_ace active --json"};

// Finds the About window as the first splash screen among the top-level windows, or null while
// none is shown; the tests take its appearance as the sign that the start-up echo ran.
wxSplashScreen *aboutWindow()
{
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *splash = dynamic_cast<wxSplashScreen *>(window))
            return splash;
    return nullptr;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class consoleTest : public fakeToolsConsole {};
}  // namespace

// Column 1 of each queue row holds the command as shown. Start-up must have queued the echo after
// the refresh queries, and the About window must still be absent because the echo has not been
// handled yet.
TEST_F(consoleTest, AboutFollowsTheFourRefreshQueries)
{
    // The start-up queued the refresh queries, then the About echo last.
    strings shown;
    for (const strings &row : queueRows())
        shown.push_back(row[1]);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "echo 'display about'");
    EXPECT_EQ(aboutWindow(), nullptr);

    // When the splash appears the tools have seen exactly the four refresh queries, so the About
    // echo ran behind them and caused no further query.
    ASSERT_TRUE(WaitFor([] { return aboutWindow() != nullptr; }));
    EXPECT_EQ(tools.calls(), refreshQueries);
    EXPECT_EQ(aboutWindow()->GetParent(), frame());
    // The splash is parented to the main window and shows a bitmap of the fixed 554 by 267 size.
    EXPECT_EQ(aboutWindow()->GetSplashWindow()->GetBitmap().GetSize(), wxSize(554, 267));
}

TEST_F(consoleTest, WindowHasItsMenusPagesAndVersion)
{
    examinerFrame *f = frame();
    EXPECT_EQ(f->GetTitle(), "Korvane Management Console");
    EXPECT_EQ(f->GetName(), "frame");
    EXPECT_EQ(f->GetId(), 6000);
    EXPECT_EQ(f->GetStatusBar()->GetStatusText(), KV_VERSION_TEXT);

    // Each menu lists its items in order as id and label; an id of 0 with an empty label stands
    // for a separator, so the item counts checked below include separators.
    const std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> menus = {
        {"File", {{6001, "Refresh"}, {6002, "About"}, {6003, "Quit"}}},
        {"Console", {{6004, "Save"}, {6005, "Clear"}}},
        {"Deploy", {{6008, "Import Users"}, {6009, "Export Users"}, {0, ""}, {6010, "Add User"},
                    {6011, "Edit User"}, {6012, "Remove User"}, {0, ""}, {6013, "Add Host"},
                    {6014, "Remove Host"}, {6015, "Deploy Subject"}, {6016, "Undeploy Subject"}, {0, ""},
                    {6017, "Refresh Host Status"}}},
        {"Subject", {{6018, "Add Subject"}, {6019, "Remove Subject"}, {6020, "Stop Subject"}, {0, ""},
                     {6021, "Image Target"}, {6022, "Mount Target"}, {6023, "Unmount Target"}}},
        {"Target", {{6024, "Unmount Target"}}},
        {"Tactical", {{6025, "Scan"}, {6026, "Connect"}, {6027, "Cancel"}}},
        {"Image", {{6028, "Stop Image"}, {6029, "Restart Image"}, {6030, "Remove Image"}, {0, ""},
                   {6101, "Acquisition Report..."}, {6102, "Export CASE Record..."}}},
    };
    wxMenuBar *bar = f->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), menus.size());
    for (size_t m = 0; m < menus.size(); ++m) {
        EXPECT_EQ(bar->GetMenuLabelText(m), menus[m].first);
        const wxMenuItemList &items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), menus[m].second.size()) << menus[m].first;
        size_t i = 0;
        for (wxMenuItem *item : items) {
            // i is advanced while the expected item is read, so the item number in the separator
            // message counts from 1.
            const auto &[id, label] = menus[m].second[i++];
            if (id == 0) {
                EXPECT_TRUE(item->IsSeparator()) << menus[m].first << " item " << i;
            } else {
                EXPECT_EQ(item->GetId(), id);
                EXPECT_EQ(item->GetItemLabelText(), label);
                EXPECT_TRUE(item->GetHelp().empty());
            }
        }
    }
    // Nothing is listed yet: the tactical and image items are off, Scan stays on.
    EXPECT_TRUE(enabled(idScanTactical));
    // With every list empty these items have nothing to act on, while Scan needs no listed item.
    for (int id : {idConnectTactical, idStopTactical, idStopImage, idRestartImage, idRemoveImage, idAcquisitionReport, idExportCaseRecord,
                   idEditUser, idRefreshHost})
        EXPECT_FALSE(enabled(id)) << id;

    // Both notebooks must open on page 0 and carry one 16 by 16 image per page, page p showing
    // image p.
    const std::vector<std::pair<wxNotebook *, strings>> books = {
        {f->getListNotebook(), {"Deploy", "Subjects", "Targets", "Tacticals", "Images"}},
        {f->getWorkNotebook(), {"Output", "Queue"}},
    };
    for (const auto &[book, titles] : books) {
        ASSERT_EQ(book->GetPageCount(), titles.size());
        EXPECT_EQ(book->GetSelection(), 0);
        EXPECT_EQ(book->GetImageList()->GetImageCount(), int(titles.size()));
        EXPECT_EQ(book->GetImageList()->GetSize(), wxSize(16, 16));
        for (size_t p = 0; p < titles.size(); ++p) {
            EXPECT_EQ(book->GetPageText(p), titles[p]);
            EXPECT_EQ(book->GetPageImage(p), int(p));
        }
    }
    ASSERT_EQ(f->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(f->GetIcons().GetIconByIndex(0).GetSize(), wxSize(128, 128));
}

// Gravity 0.75 hands three quarters of any height change to the top pane: growing the splitter by
// 100 pixels moves the sash down by 0.75 * 100 = 75 pixels.
TEST_F(consoleTest, SashGivesThreeQuartersOfAResizeToTheLists)
{
    wxSplitterWindow *splitter = frame()->getSplitter();
    EXPECT_DOUBLE_EQ(splitter->GetSashGravity(), 0.75);
    const wxSize before = splitter->GetSize();
    const int sash = splitter->GetSashPosition();
    splitter->SetSize(wxSize(before.x, before.y + 100));
    // The resize reaches the sash through the event loop, so the test waits for the sash to move
    // before measuring.
    ASSERT_TRUE(WaitFor([&] { return splitter->GetSashPosition() != sash; }));
    EXPECT_EQ(splitter->GetSashPosition() - sash, 75);
}

TEST_F(consoleTest, QueueRowsAppearAndVanishInSubmissionOrder)
{
    // Waiting for idle first keeps start-up queries out of the queue, so exactly the three rows
    // below are present.
    ASSERT_TRUE(idle());
    std::vector<gate> gates;
    for (const char *name : {"first", "second", "third"})
        gates.emplace_back(tools.dir(), name);
    // The two clock readings bracket the enqueues; every row's time stamp must fall between them.
    const wxDateTime before = wxDateTime::Now();
    for (gate &g : gates)
        queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    const wxDateTime after = wxDateTime::Now();

    auto rows = queueRows();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][1], gates[i].command());
        const wxString stamp = rows[i][0];
        wxDateTime at;
        wxString::const_iterator end;
        // The stamp must parse as date, T, then time to the second, and nothing may follow it.
        ASSERT_TRUE(at.ParseFormat(stamp, "%Y-%m-%dT%H:%M:%S", &end)) << rows[i][0];
        EXPECT_TRUE(end == stamp.end()) << rows[i][0];
        // The stamp carries no milliseconds, so they are cleared from the earlier reading: a start
        // at 12:00:00.700 with a stamp of 12:00:00 would otherwise count as earlier.
        EXPECT_FALSE(at.IsEarlierThan(wxDateTime(before).SetMillisecond(0))) << rows[i][0];
        EXPECT_FALSE(at.IsLaterThan(after)) << rows[i][0];
    }
    // Releasing the gates one at a time must drop only the front row: after release k the
    // remaining rows are the gates after k, still in submission order.
    for (size_t done = 0; done < gates.size(); ++done) {
        ASSERT_TRUE(gates[done].release());
        ASSERT_TRUE(WaitFor([&] { return queueRows().size() == gates.size() - done - 1; }));
        rows = queueRows();
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i][1], gates[done + 1 + i].command());
    }
}

TEST_F(consoleTest, CredentialsAreMaskedWhereverTheConsoleShowsACommand)
{
    ASSERT_TRUE(idle());
    const wxString tool = tools.dir() + "/kv_ssh";
    // secret() marks the last argument; the row must show eight asterisks in its place and never
    // the value itself.
    queue()->enqueue(kv_command(tool).word("status").value("host one").secret("hunter2"), kv_print_cb, nullptr, 0);
    ASSERT_EQ(queueRows().size(), 1u);
    EXPECT_TRUE(contains(queueRows()[0][1], "********"));
    EXPECT_FALSE(contains(queueRows()[0][1], "hunter2"));
    // Once the worker has run the command, the fake tool's record shows the unmasked value was
    // passed on.
    ASSERT_TRUE(idle());
    EXPECT_EQ(tools.calls().back(), "kv_ssh status host one hunter2");  // the tool got the real value

    // A refused dispatch names the command in its report: masked as well.
    // the flag is shared with the worker: written as the worker reads it
    __atomic_store_n(&app().worker->stop, 1, __ATOMIC_RELEASE);
    // With the stop flag set this enqueue is refused rather than dispatched; the flag is cleared
    // straight after so later commands run again.
    queue()->enqueue(kv_command(tool).word("status").secret("swordfish"), kv_print_cb, nullptr, 0);
    __atomic_store_n(&app().worker->stop, 0, __ATOMIC_RELEASE);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "failed to dispatch"); }));
    // The report quotes the tool path and its words with the secret masked, as the queue row does.
    EXPECT_TRUE(contains(outputText(), "failed to dispatch -- '" + tools.dir() + "/kv_ssh status ********'"));
    EXPECT_TRUE(queueRows().empty()) << "a refused command leaves no row behind";
    // Neither the Output page nor a file saved from it may hold either secret.
    const std::string saved = tools.dir() + "/saved.txt";
    ASSERT_EQ(frame()->getConsole()->saveOutput(saved), 0);
    for (const std::string &text : {outputText(), read_file(saved)}) {
        EXPECT_FALSE(contains(text, "hunter2"));
        EXPECT_FALSE(contains(text, "swordfish"));
    }
}

namespace {
// Worker callback that logs three numbered reports from the worker thread; the test checks they
// reach the Output page after a report made earlier on the GUI thread, in the order logged.
void reportThree(kv_work *, int, dyn_buffer *)
{
    for (int i = 1; i <= 3; ++i)
        SYSERR("worker report %d", i);
}
}  // namespace

TEST_F(consoleTest, WorkerReportsReachTheOutputPageInOrder)
{
    SYSERR("report before the command");
    queue()->enqueue(shell("true"), reportThree, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "worker report 3"); }));
    const std::string text = outputText();
    size_t at = text.find("report before the command");
    for (const char *next : {"worker report 1", "worker report 2", "worker report 3"}) {
        const size_t found = text.find(next);
        ASSERT_NE(found, std::string::npos) << next;
        EXPECT_GT(found, at) << next;
        at = found;
    }
    // One line per report: the log's time of day (the locale's form), then
    // the "[syserr]" line.
    const std::regex line(R"(\d\d?:\d\d:\d\d[^:\n]*: \[syserr\]: .*test_console\.cpp \(reportThree:\d+\); worker report 2\.)");
    std::istringstream lines(text);
    int matched = 0;
    // regex_match needs the whole line to fit, so exactly one line may carry report 2 with
    // reportThree as its function.
    for (std::string l; std::getline(lines, l);)
        matched += std::regex_match(l, line);
    EXPECT_EQ(matched, 1) << text;
}

TEST_F(consoleTest, CommandOutputIsOneMessageUnderOneTimeStamp)
{
    // printf writes two lines in one run of the command; they must appear as one logged message.
    queue()->enqueue(shell("printf 'alpha\\nbeta\\n'"), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "beta"); }));
    // The pattern needs both lines straight after a single time stamp: a second stamp before beta
    // would not match.
    EXPECT_TRUE(std::regex_search(outputText(), std::regex(R"(\d\d?:\d\d:\d\d[^:\n]*: alpha\nbeta\n)"))) << outputText();
}

// Output becomes text as UTF-8: a byte that is not UTF-8 is shown as U+FFFD
// on its own, the rest as written; trailing line ends and NULs go, a NUL
// inside is shown.
TEST(consoleOutputText, BadBytesAloneAreReplaced)
{
    // Each case pairs raw command output with the UTF-8 text expected; the NUL case gives an
    // explicit length of 5 because the literal holds NULs.
    struct {
        std::string bytes;
        std::string shown;  // UTF-8
    } cases[] = {
        {"caf\xc3\xa9 ok\n", "caf\xc3\xa9 ok"},
        {"caf\xc3\xa9 \xff ok", "caf\xc3\xa9 \xef\xbf\xbd ok"},
        {"\xe2\x82 \xc3\xa9", "\xef\xbf\xbd\xef\xbf\xbd \xc3\xa9"},
        {"plain\r\n\n", "plain"},
        {std::string("a\0b\n\0", 5), "a\xe2\x90\x80" "b"},
    };
    for (const auto &c : cases) {
        const wxString text = kv_output_text(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(std::string(text.utf8_str()), c.shown) << c.bytes;
    }
}

TEST_F(consoleTest, SaveAndClearOutput)
{
    // name labels the trace; clearFirst empties the page before saving; previous, when set, is
    // written to the file first; report, when set, is the failure expected instead of success.
    struct saveCase {
        const char *name;
        bool clearFirst;
        std::string file;  // below the tools folder
        const char *previous;  // existing content, or null
        const char *report;    // expected report, or null for success
    };
    const std::vector<saveCase> cases = {
        {"writes the text", false, "out.txt", nullptr, nullptr},
        {"replaces an existing file", false, "old.txt", "old content\n", nullptr},
        {"refuses an empty page", true, "empty.txt", nullptr, "failed to save output -- empty"},
        {"reports a missing folder", false, "missing/out.txt", nullptr, "failed to write output -- "},
    };
    for (const saveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every path lies under the tools folder, so "missing/out.txt" names a folder that does
        // not exist.
        const std::string path = tools.dir() + "/" + c.file;
        if (c.previous)
            std::ofstream(path) << c.previous;
        // A marker line per case keeps the page non-empty unless it is cleared, and the wait below
        // makes sure the page already shows it.
        wxLogMessage("line for %s", c.name);
        // the page shows what was logged so far (reports of the worker's
        // queries included) before its text is compared with the file
        ASSERT_TRUE(WaitFor([&] { return contains(outputText(), std::string("line for ") + c.name); }));
        if (c.clearFirst) {
            menu(idClearOutput);
            ASSERT_TRUE(WaitFor([] { return outputText().empty(); }));
        }
        const std::string before = outputText();
        // saveOutput returns 1 when it refuses or fails and 0 on success.
        EXPECT_EQ(frame()->getConsole()->saveOutput(path), c.report ? 1 : 0);
        if (c.report) {
            // Only the write failure names the path after its report, giving "failed to write
            // output -- " followed by the full path; the empty-page report stands alone.
            const std::string expected = std::string(c.report) + (contains(c.report, "write") ? path : "");
            ASSERT_TRUE(WaitFor([&] { return contains(outputText(), expected); })) << outputText();
            // A failed save leaves the file as it was: present only where the case wrote old
            // content beforehand.
            EXPECT_EQ(exists(path), c.previous != nullptr);
        } else {
            // Save first shows the reports still on their way (a worker
            // query may end meanwhile), so the file holds the page as it
            // stands after the save, which begins with what was shown before.
            const std::string after = outputText();
            // The file must match the page after the save, and that page must start with what it
            // showed before, so nothing shown is lost or reordered.
            EXPECT_EQ(read_file(path), after);
            EXPECT_EQ(after.compare(0, before.size(), before), 0) << after;
        }
    }
}

TEST_F(consoleTest, AssertionsBecomeReportsOnTheOutputPage)
{
    // Called directly with file, line, function, condition and message; the report must put
    // function and line in parentheses and join condition and message with a colon.
    app().OnAssertFailure(wxT("widget.cpp"), 42, wxT("layout"), wxT("size > 0"), wxT("no room"));
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "[syserr]: widget.cpp (layout:42); assertion failed -- size > 0: no room."); }))
        << outputText();
}

TEST_F(consoleTest, IdleRefreshIsSkippedWhileCommandsAreQueued)
{
    ASSERT_TRUE(idle());
    const size_t calls = tools.calls().size();
    gate g(tools.dir(), "slow");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    // With a command queued the periodic refresh adds nothing: the row count stays at one.
    frame()->periodicRefresh();
    EXPECT_EQ(queue()->rowCount(), 1u);

    // File > Refresh queues all the same, behind the running command.
    menu(idRefresh);
    // More than one row means the manual refresh queued despite the running command.
    EXPECT_GT(queue()->rowCount(), 1u);
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());
    // After the gate opens exactly one refresh's four calls have been made, from File > Refresh
    // alone.
    EXPECT_EQ(tools.calls().size(), calls + refreshQueries.size());

    // Now that nothing is queued, the periodic refresh runs and adds another four calls.
    frame()->periodicRefresh();
    ASSERT_TRUE(idle());
    EXPECT_EQ(tools.calls().size(), calls + 2 * refreshQueries.size());
}

namespace {
// A subject-like object: found again by its key, so the unlock must never
// touch the object itself.
struct keyedObject : lockObject {
    // Returns a fixed key, so the object can only be found again, or not, by key.
    wxString lockKey() const override { return "kv_exa|https://gone.example:5000"; }
};
}  // namespace

TEST_F(consoleTest, UnlockClearsTheBusyMarkBehindEarlierCommands)
{
    ASSERT_TRUE(idle());
    gate g(tools.dir(), "before-unlock");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    targetPanel *targets = frame()->getTargets();
    // queueUnlock marks the object busy at once and queues the unlock behind the gated command.
    host().queueUnlock(*targets);
    auto *keyed = new keyedObject;
    host().queueUnlock(*keyed);
    EXPECT_EQ(targets->busy, 1);
    EXPECT_EQ(keyed->busy, 1);
    delete keyed;  // a refresh may delete a subject while its unlock is queued

    // While the gate holds the earlier command the unlock has not run, so the targets page stays
    // busy.
    ASSERT_TRUE(g.hold());
    EXPECT_EQ(targets->busy, 1);
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());
    // After the queue drains the targets page is no longer busy, and the unlock of the deleted
    // object touched nothing.
    EXPECT_EQ(targets->busy, 0);
}

namespace {
// -1 until the callback runs; then 1 if posting to the frame succeeded, 0 if it was refused.
std::atomic<int> lateResult{-1};
void postAfterClose(kv_work *, int, dyn_buffer *)
{
    // Runs as the callback of the gated command, which the test releases only after the main
    // window has gone.
    lateResult = postFrameEvent(EVT_REFRESH, nullptr) ? 1 : 0;
}
}  // namespace

TEST_F(consoleTest, ClosingWhileACommandRunsStillRunsEveryQueuedCommand)
{
    ASSERT_TRUE(idle());
    gate g(tools.dir(), "running");
    queue()->enqueue(shell(g.command()), postAfterClose, nullptr, 0);
    const std::string first = tools.dir() + "/after-one", second = tools.dir() + "/after-two";
    queue()->enqueue(shell("touch " + first), nullptr, nullptr, 0);
    queue()->enqueue(shell("touch " + second), nullptr, nullptr, 0);
    ASSERT_TRUE(g.hold());

    // Quit asks for confirmation in a modal message dialog, answered here with Yes.
    wxTEST_DIALOG(menu(idQuit), wxExpectModal<wxMessageDialog>(wxYES));
    ASSERT_TRUE(WaitFor([] { return frame() == nullptr; }));
    // The first queued command has not run because the gated one still holds the worker.
    EXPECT_FALSE(exists(first));
    ASSERT_TRUE(g.release());
    stopConsole();  // the worker runs the rest before it stops
    EXPECT_TRUE(exists(first));
    EXPECT_TRUE(exists(second));
    // A value of 0 shows the callback ran and postFrameEvent found no frame to post to.
    EXPECT_EQ(lateResult, 0) << "a callback after the close must find no frame";
}

namespace {
// Captures what reaches the toolkit's log during start-up.
class captureLog : public wxLog {
public:
    std::string text;

protected:
    // Receives each message already formatted and appends it as UTF-8 with a newline.
    void DoLogTextAtLevel(wxLogLevel, const wxString &msg) override { text += msg.utf8_str().data() + std::string("\n"); }
};

}  // namespace

TEST(startup, AMissingToolEndsTheStartWithItsReasonOnStderrAndInTheLog)
{
    // tools lists the fake tools placed in their folder; unsetPath starts with PATH removed;
    // starts tells whether start-up succeeds; reports are texts expected both on stderr and in the
    // log.
    struct startCase {
        const char *name;
        strings tools;
        bool unsetPath;
        bool starts;
        strings reports;
    };
    const std::vector<startCase> cases = {
        {"kv_img missing", {"kv_ace", "kv_exa", "kv_ssh", "kv_win"}, false, false,
         {"(OnInit:", "failed to find kv_img on $PATH."}},
        {"PATH unset", {}, true, false,
         {"failed to find PATH environment variable.", "failed to find kv_ace on $PATH."}},
        {"kv_win is optional", {"kv_ace", "kv_img", "kv_exa", "kv_ssh"}, false, true, {}},
    };
    for (const startCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakeTools tools(c.tools);
        auto *log = new captureLog;
        // SetActiveTarget returns the previous target, kept so it can be restored after the case.
        wxLog *harnessLog = wxLog::SetActiveTarget(log);
        stderrCapture err;
        // PATH is the fake tools folder followed by the system folders, so each listed tool is
        // found among the fakes.
        const bool started = startConsole(tools.dir() + ":/usr/bin:/bin", c.unsetPath);
        const std::string errText = err.finish();
        const std::string logText = log->text;

        EXPECT_EQ(started, c.starts);
        EXPECT_EQ(frame() != nullptr, c.starts);
        for (const std::string &report : c.reports) {
            EXPECT_TRUE(contains(errText, report)) << errText;
            EXPECT_TRUE(contains(logText, report)) << logText;
        }
        if (c.starts) {
            // Without kv_win the console still starts, with winPath empty while imgPath is found.
            EXPECT_TRUE(app().winPath.empty());
            EXPECT_FALSE(app().imgPath.empty());
            stopConsole();
        } else {
            EXPECT_TRUE(contains(errText, "[syserr]")) << errText;
            EXPECT_TRUE(wxTopLevelWindows.empty());
            // The qualified call runs examinerApp's own OnExit to undo the failed start before the
            // next case.
            app().examinerApp::OnExit();
        }
        // The Output page gave the log back when it went.
        EXPECT_EQ(wxLog::SetActiveTarget(harnessLog), log);
        delete log;
    }
}
