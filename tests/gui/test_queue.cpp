// The Queue page's running mark and cancel, the Output page's one order and
// NUL bytes, and the question before quitting with queued commands.
#include <memory>

#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "consolePanel.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "kv_aux.h"
#include "kvListModel.h"
#include "kv_command.h"
#include "kv_log.h"
#include "kv_output.h"
#include "queuePanel.h"
#include "workNotebook.h"
#include "test_support.h"

using namespace kvgui;

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class queueTest : public idleFakeToolsConsole {
protected:
    std::string state(unsigned int row)
    {
        return rowCells(queue()->getList(), row).at(2);
    }
    // The examiner selects the row and presses Delete: a real key press
    // through the X server, to the focused list.
    void pressDelete(unsigned int row)
    {
        frame()->getWorkNotebook()->SetSelection(1);
        queue()->getList()->SetFocus();
        queue()->getList()->Select(queue()->itemAt(row));
        ASSERT_TRUE(WaitFor([&] { return queue()->getList()->HasFocus(); }, 5000));
        // Without a window manager the keyboard follows the pointer.
        wxUIActionSimulator input;
        const wxRect area = queue()->getList()->GetScreenRect();
        input.MouseMove(area.GetLeft() + area.GetWidth() / 2, area.GetBottom() - 5);
        WaitFor([&] { return area.Contains(wxGetMousePosition()); }, 5000);
        input.Char(WXK_DELETE);
    }
};

// The question's text, and the examiner's answer.
class expectQuitQuestion : public wxExpectModal<wxMessageDialog> {
public:
    expectQuitQuestion(int answer, std::string *asked) : wxExpectModal<wxMessageDialog>(answer), asked(asked) {}

protected:
    int OnInvoked(wxMessageDialog *dialog) const override
    {
        *asked = dialog->GetMessage().utf8_str().data();
        return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
    }

private:
    std::string *asked;
};

}  // namespace

TEST_F(queueTest, RunningRowShowsItsElapsedTimeAndWaitingRowsWait)
{
    gate g(tools.dir(), "long");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    queue()->enqueue(shell("true"), nullptr, nullptr, 0);
    EXPECT_EQ(state(1), "waiting");
    ASSERT_TRUE(WaitFor([&] { return state(0) == "running 0:00"; })) << state(0);
    // the one-second tick moves it on
    ASSERT_TRUE(WaitFor([&] { return state(0) == "running 0:01"; }, 5000)) << state(0);
    EXPECT_EQ(state(1), "waiting");
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());
}

TEST_F(queueTest, CancelEndsTheRunningOrAWaitingCommandAndSaysSoOnTheOutputPage)
{
    const std::string never = tools.dir() + "/never";
    gate g(tools.dir(), "blocked");
    queue()->enqueue(shell(g.command()), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell("touch " + never), kv_print_cb, nullptr, 0);
    const wxString tool = tools.dir() + "/kv_ssh";
    queue()->enqueue(kv_command(tool).word("status").secret("hunter2"), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell("touch " + never + "-chained"), nullptr, nullptr, KV_WORK_CHAINED);
    ASSERT_TRUE(g.hold());
    ASSERT_TRUE(WaitFor([&] { return contains(state(0), "running"); }));

    // the Delete key on a waiting row, "Cancel" of the context menu on the
    // running one
    // (a key press can be lost while the display is still settling the
    // focus on a loaded machine: it is pressed again, never worked around)
    bool cancelling = false;
    for (int attempt = 0; attempt < 3 && !cancelling; attempt++) {
        pressDelete(1);
        cancelling = WaitFor([&] { return state(1) == "cancelling"; }, 3000);
    }
    ASSERT_TRUE(cancelling) << state(1);
    EXPECT_TRUE(queue()->cancelRow(2));
    std::unique_ptr<wxMenu> menu(queue()->contextMenu(0));
    wxMenuItem *cancel = menu->FindItemByPosition(0);
    EXPECT_EQ(cancel->GetItemLabelText(), "Cancel");
    EXPECT_TRUE(cancel->IsEnabled());
    EXPECT_TRUE(queue()->cancelRow(0));
    EXPECT_EQ(state(0), "cancelling");
    EXPECT_FALSE(queue()->canCancelRow(0)) << "once is enough";

    ASSERT_TRUE(idle());
    EXPECT_FALSE(exists(never));
    EXPECT_FALSE(exists(never + "-chained"));
    const std::string text = outputText();
    const std::vector<std::string> lines = {"cancelled -- " + g.command(), "cancelled -- touch " + never,
                                            "cancelled -- " + tools.dir() + "/kv_ssh status ********"};
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    EXPECT_FALSE(contains(text, "hunter2"));
    for (const std::string &call : tools.calls())
        EXPECT_FALSE(contains(call, "kv_ssh")) << "a cancelled command never runs";
}

TEST_F(queueTest, EchoStepsCannotBeCancelled)
{
    queue()->enqueue(shell("exec sleep 600"), nullptr, nullptr, 0);
    host().queueRefresh();
    ASSERT_EQ(queue()->rowCount(), 2u);
    EXPECT_EQ(queueRows()[1][1], "echo 'refresh graphical interface'");

    std::unique_ptr<wxMenu> menu(queue()->contextMenu(1));
    EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabelText(), "Cancel");
    EXPECT_FALSE(menu->FindItemByPosition(0)->IsEnabled());
    EXPECT_FALSE(queue()->cancelRow(1));
    // Delete on the echo step does nothing; then Delete on the command before
    // it cancels that one (so the first key press had arrived too)
    const size_t calls = tools.calls().size();
    pressDelete(1);
    pressDelete(0);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "cancelled -- exec sleep 600"); }, 10000));
    ASSERT_TRUE(idle());
    EXPECT_GT(tools.calls().size(), calls) << "the refresh ran";
    EXPECT_FALSE(contains(outputText(), "cancelled -- echo"));
}

TEST_F(queueTest, AFailedDispatchLeavesNoRowAndTheIdleRefreshGoesOn)
{
    __atomic_store_n(&app().worker->stop, 1, __ATOMIC_RELEASE);
    queue()->enqueue(shell("true"), nullptr, nullptr, 0);
    __atomic_store_n(&app().worker->stop, 0, __ATOMIC_RELEASE);
    EXPECT_EQ(queue()->rowCount(), 0u);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "failed to dispatch -- 'true'"); }));

    const size_t calls = tools.calls().size();
    frame()->periodicRefresh();
    ASSERT_TRUE(idle());
    EXPECT_EQ(tools.calls().size(), calls + 4);
}

TEST_F(queueTest, QueuePageKeepsTheQuotingOfValues)
{
    gate g(tools.dir(), "hold");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    const wxString tool = tools.dir() + "/kv_exa";
    queue()->enqueue(shell(kv_shell_escape_wxstring(tool) + " stop -s " + kv_shell_escape_wxstring("h;touch X")), nullptr,
                     nullptr, 0);
    queue()->enqueue(kv_command(tool).word("mount").value("/cases/case 12").value(""), nullptr, nullptr, 0);
    queue()->enqueue(kv_command(tool).word("mount").value("/cases/case").value("12"), nullptr, nullptr, 0);
    const auto rows = queueRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][1], tools.dir() + "/kv_exa stop -s 'h;touch X'");
    EXPECT_EQ(rows[2][1], tools.dir() + "/kv_exa mount '/cases/case 12' ''");
    EXPECT_EQ(rows[3][1], tools.dir() + "/kv_exa mount /cases/case 12");
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());
}

// An import queues thousands of commands in one step: past the first few,
// they are listed together when the step ends. All of them, in the order
// queued, and a query queued twice among them waits once.
TEST_F(queueTest, ABurstOfCommandsIsListedWholeInOrderAndEqualQueriesWaitOnce)
{
    gate g(tools.dir(), "burst");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    const unsigned burst = 300;
    for (unsigned i = 0; i < burst; i++) {
        queue()->enqueue(shell("echo " + std::to_string(i)), nullptr, nullptr, 0);
        if (i == 100 || i == burst - 1)
            queue()->enqueue(shell("echo query"), nullptr, nullptr, KV_QUEUE_QUERY);
    }
    queue()->enqueue(shell("echo query"), nullptr, nullptr, KV_QUEUE_QUERY);
    // nothing asks the page: the view lists them once the step has ended
    ASSERT_TRUE(WaitFor([&] { return queueRows().size() == burst + 3; })) << queueRows().size();
    const auto rows = queueRows();
    for (unsigned i = 0, row = 1; i < burst; i++, row++) {
        EXPECT_EQ(rows[row][1], "echo " + std::to_string(i)) << row;
        if (i == 100 || i == burst - 1) {
            EXPECT_EQ(rows[++row][1], "echo query") << row;
        }
    }
    // the last query found the one queued just before it, not yet listed
    EXPECT_EQ(queue()->rowCount(), burst + 3);
    ASSERT_TRUE(g.release());
    ASSERT_TRUE(idle());
}

namespace {
void reportAfter(kv_work *, int, dyn_buffer *)
{
    SYSERR("report of the second command");
}
}  // namespace

TEST_F(queueTest, OutputAndReportsShowInTheOrderTheyHappened)
{
    queue()->enqueue(shell("printf 'output of the first command\\n'"), kv_print_cb, nullptr, 0);
    queue()->enqueue(shell("true"), reportAfter, nullptr, 0);
    queue()->enqueue(shell("printf 'output of the third command\\n'"), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "output of the third command"); }));
    const std::string text = outputText();
    const size_t first = text.find("output of the first command");
    const size_t report = text.find("report of the second command");
    const size_t third = text.find("output of the third command");
    ASSERT_NE(report, std::string::npos) << text;
    EXPECT_LT(first, report) << text;
    EXPECT_LT(report, third) << text;
}

TEST_F(queueTest, NulBytesInToolOutputAreShownAndSaved)
{
    queue()->enqueue(shell("printf 'before\\000after\\n'"), kv_print_cb, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return contains(outputText(), "after"); })) << outputText();
    const std::string shown = "before\xe2\x90\x80" "after";
    EXPECT_TRUE(contains(outputText(), shown)) << outputText();
    const std::string saved = tools.dir() + "/saved.txt";
    ASSERT_EQ(frame()->getConsole()->saveOutput(saved), 0);
    EXPECT_TRUE(contains(read_file(saved), shown));
}

TEST_F(queueTest, QuitAsksFirstWhileCommandsAreQueued)
{
    struct quitCase {
        const char *name;
        bool byMenu;  // else the window's close
        int answer;
        bool closes;
    };
    const std::vector<quitCase> cases = {
        {"File > Quit, no", true, wxNO, false},
        {"closing the window, no", false, wxNO, false},
        {"File > Quit, yes", true, wxYES, true},
    };
    gate g(tools.dir(), "queued");
    queue()->enqueue(shell(g.command()), nullptr, nullptr, 0);
    queue()->enqueue(shell("true"), nullptr, nullptr, 0);
    for (const quitCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        examinerFrame *f = frame();
        if (c.byMenu) {
            wxTEST_DIALOG(menu(idQuit), expectQuitQuestion(c.answer, &asked));
        } else {
            wxTEST_DIALOG(f->Close(false), expectQuitQuestion(c.answer, &asked));
        }
        EXPECT_EQ(asked, "2 commands are still queued; they run to the end before the console closes. Quit anyway?");
        EXPECT_EQ(WaitFor([] { return frame() == nullptr; }, c.closes ? 30000 : 200), c.closes);
    }
    ASSERT_TRUE(g.release());
}

TEST_F(queueTest, QuitWithAnEmptyQueueAsksNothing)
{
    // the harness fails the test on any dialog nobody expected
    menu(idQuit);
    EXPECT_TRUE(WaitFor([] { return frame() == nullptr; }));
}

// The list model keeps each record's row by its arrival: after rows leave
// from the front (a queue draining), the middle or the end, every remaining
// record is found at its row again and the view shows the rows in order.
TEST(listModelRows, RecordsKeepTheirRowsWhenOthersLeave)
{
    struct row {
        wxString name;
    };
    const std::vector<kvColumn<row>> columns = {{"name", 80, [](const row &r) { return r.name; }}};
    struct dropCase {
        const char *what;
        std::vector<int> gone;  // indices of the six rows
        const char *left;       // the names shown afterwards
    };
    const dropCase cases[] = {
        {"the oldest", {0}, "bcdef"},
        {"the two oldest", {0, 1}, "cdef"},
        {"one in the middle", {2}, "abdef"},
        {"the newest", {5}, "abcde"},
        {"scattered", {1, 3, 4}, "acf"},
        {"the oldest and one further on", {0, 2}, "bdef"},
        {"all", {0, 1, 2, 3, 4, 5}, ""},
    };
    auto *window = new wxFrame(nullptr, wxID_ANY, "rows");
    auto *view = new wxDataViewCtrl(window, wxID_ANY);
    for (const dropCase &c : cases) {
        std::vector<row> rows = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}};
        auto *model = new kvList<row>(columns);
        view->AssociateModel(model);
        model->DecRef();
        std::vector<row *> added;
        for (row &r : rows)
            added.push_back(&r);
        model->change(view, {}, added);
        std::unordered_set<const void *> gone;
        for (int i : c.gone)
            gone.insert(&rows[i]);
        model->change(view, gone, {});
        // a row appended afterwards goes after every remaining one
        row late{"z"};
        model->change(view, {}, {&late});
        std::string shown;
        for (unsigned r = 0; r < model->size(); r++) {
            const row *at = model->recordAt(r);
            ASSERT_NE(at, nullptr) << c.what;
            shown += at->name.utf8_string();
            EXPECT_EQ(model->GetRow(model->itemOf(at)), r) << c.what << ": " << at->name;
            wxVariant cell;
            model->GetValueByRow(cell, r, 0);
            EXPECT_EQ(cell.GetString(), at->name) << c.what;
        }
        EXPECT_EQ(shown, std::string(c.left) + "z") << c.what;
        for (int i : c.gone)
            EXPECT_FALSE(model->contains(&rows[i])) << c.what;
        EXPECT_EQ(model->size(), 6u - c.gone.size() + 1) << c.what;
        view->AssociateModel(nullptr);
    }
    window->Destroy();
}
