// The console as the examiner meets it, in process: a start-up on the demo
// world without toolkit complaints, the status bar's report field, the menu
// accelerators, and the Add Subject dialog's focus and background check.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "addSubjectDialog.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "examinerStatus.h"
#include "harness.h"
#include "kv_log.h"
#include "listNotebook.h"
#include "queuePanel.h"
#include "quitWindow.h"
#include "subjectPanel.h"
#include "test_support.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Returns each line of text that holds any of parts, in order and only once even when several
// parts match; a last line without a newline is checked too, and empty text gives an empty list.
// Example: "a x\nb\ny x" with {"x", "y"} gives {"a x", "y x"}.
strings linesWith(const std::string &text, const std::vector<std::string> &parts)
{
    strings found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const std::string &part : parts)
            if (contains(line, part)) {
                found.push_back(line);
                // The break keeps a line from being added once per matching part.
                break;
            }
        start = end + 1;
    }
    return found;
}

// Counts this process's threads as the entries of /proc/self/task, skipping "." and ".."; gives 0
// where the folder cannot be opened.
size_t threadCount()
{
    size_t n = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks))
            n += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

}  // namespace

// ---- start-up

TEST(examinerStartup, DemoWorldStartsWithoutToolkitComplaints)
{
    standinWorld world;
    stderrCapture err;
    ASSERT_TRUE(startConsole(world.path()));
    // the first refresh fills the lists and the About window comes last
    ASSERT_TRUE(WaitFor([] {
        return frame()->getQueue()->rowCount() == 0 && dataViewRows(frame()->getSubjects()->subjectList()).size() == 8;
    }));
    // the pages are laid out when shown
    for (size_t page = 0; page < 5; ++page)
        frame()->getListNotebook()->SetSelection(page);
    // Handles events for 300 ms so the pages selected above are laid out before the console stops.
    WaitFor([] { return false; }, 300);
    stopConsole();
    const std::string text = err.finish();
    // No stderr line may carry a GTK critical or warning; any such lines are printed on failure.
    EXPECT_EQ(linesWith(text, {"Gtk-CRITICAL", "Gtk-WARNING"}), strings{}) << text;
}

// ---- status bar

TEST(examinerStatusTest, ReportsInPlainWords)
{
    struct wordsCase {
        const char *report;
        const char *words;
    };
    // The words drop the "[syserr]: file (function:line); " prefix and the final period; a
    // Description line is appended in parentheses while the Error Number line is dropped; brackets
    // and semicolons inside the words stay; a report of only a period gives nothing; lines that
    // are no report are joined with single spaces.
    const std::vector<wordsCase> cases = {
        {"[syserr]: subjectCommands.cpp (onStopSubject:101); failed on empty subject list.\n",
         "failed on empty subject list"},
        {"[syserr]: consolePanel.cpp (saveOutput:40); failed to write output -- /gone/out.txt.\n"
         "[syserr]: -> Error Number: 2\n[syserr]: -> Description: No such file or directory\n",
         "failed to write output -- /gone/out.txt (No such file or directory)"},
        {"[syserr]: a.cpp (f:1); value (x); ends here.\n", "value (x); ends here"},
        {"[syserr]: a.cpp (f:1); .\n", ""},
        {"not a report\nsecond line\n", "not a report second line"},
    };
    for (const wordsCase &c : cases)
        EXPECT_EQ(kvReportWords(wxString::FromUTF8(c.report)).utf8_string(), c.words) << c.report;
}

namespace {
class consoleFixture : public idleFakeToolsConsole {
protected:
    // Both query tools answer with an empty subject list, so refreshes succeed without listing
    // anything or reporting a failure.
    void scripts() override
    {
        // empty but well-formed answers: the refresh reports nothing
        for (const char *tool : {"kv_exa", "kv_ace"})
            tools.script(tool, "echo '{\"subjects\": []}'");
    }

    static std::string field(int n) { return frame()->GetStatusBar()->GetStatusText(n).utf8_string(); }
};
}  // namespace

TEST_F(consoleFixture, StatusBarShowsTheLastFailureUntilTheNextMenuCommand)
{
    // version, last failure, last success
    ASSERT_EQ(frame()->GetStatusBar()->GetFieldsCount(), 3);
    EXPECT_EQ(field(examinerStatus::versionField), kvVersionText().utf8_string());
    EXPECT_EQ(field(examinerStatus::reportField), "");

    SYSERR("first failure");
    SYSERR("failed to mount -- %s", "sda");
    // Of two failures the field shows the later one, in plain words.
    ASSERT_TRUE(WaitFor([] { return field(examinerStatus::reportField) == "failed to mount -- sda"; }))
        << field(examinerStatus::reportField);
    EXPECT_EQ(field(examinerStatus::versionField), kvVersionText().utf8_string());

    // the next command clears it ...
    menu(idClearOutput);
    // Checked without waiting: the menu command clears the field as it is handled.
    EXPECT_EQ(field(examinerStatus::reportField), "");
    // ... and a command that fails shows its own report
    menu(idStopSubject);  // no subjects listed
    ASSERT_TRUE(WaitFor([] { return field(examinerStatus::reportField) == "failed on empty subject list"; }))
        << field(examinerStatus::reportField);
    menu(idRefresh);
    // Refresh also clears the field when it is chosen.
    EXPECT_EQ(field(examinerStatus::reportField), "");
}

// ---- quitting with commands left

namespace {
// The window that counts the commands left while the console quits.
quitWindow *quitting()
{
    // A closed window can stay in wxTopLevelWindows until its pending deletion runs, so windows
    // awaiting deletion are skipped.
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *left = dynamic_cast<quitWindow *>(window))
            if (!wxPendingDelete.Member(window))
                return left;
    return nullptr;
}
}  // namespace

// After "Yes" to the quit question the main window closes, but the work left
// stays in sight: a small window counts the commands left, its button
// cancels the waiting ones, and it closes (and the console with it) once the
// running one has ended.
TEST_F(consoleFixture, QuitWithCommandsLeftShowsThemUntilTheyHaveEnded)
{
    gate held(tools.dir(), "held");
    // One gated command holds the worker while three touch commands wait behind it.
    ASSERT_TRUE(host().enqueue(shell(held.command()), nullptr));
    const strings waiting = {tools.dir() + "/waited1", tools.dir() + "/waited2", tools.dir() + "/waited3"};
    for (const std::string &file : waiting)
        ASSERT_TRUE(host().enqueue(shell("touch " + file), nullptr));
    ASSERT_TRUE(held.hold());

    wxTEST_DIALOG(frame()->Close(false), wxExpectModal<wxMessageDialog>(wxYES));
    ASSERT_TRUE(WaitFor([] { return frame() == nullptr; }));
    quitWindow *left = quitting();
    ASSERT_NE(left, nullptr) << "the work left is out of sight";
    EXPECT_TRUE(left->IsShown());
    // The window counts all four: the running command and the three waiting.
    EXPECT_TRUE(WaitFor([&] { return left->shownCount() == 4; }));
    EXPECT_EQ(left->countText()->GetLabel(), "4 commands are left to run. The console closes once they have ended.");
    EXPECT_TRUE(left->cancelButton()->IsEnabled());

    press(left->cancelButton());
    // Cancel removes the three waiting commands, leaving only the running one.
    EXPECT_TRUE(WaitFor([] { return wxGetApp().commandsLeft() == 1; }));
    WaitFor([] { return false; }, 300);  // a few counts: the window stays while the command runs
    // Still open after the pause, because the running command has not ended.
    ASSERT_EQ(quitting(), left) << "closed before the running command ended";
    EXPECT_EQ(left->countText()->GetLabel(), "The console closes as soon as the running command has ended.");
    EXPECT_FALSE(left->cancelButton()->IsEnabled());

    ASSERT_TRUE(held.release());
    // Releasing the gate ends the last command, and the window then closes.
    EXPECT_TRUE(WaitFor([] { return quitting() == nullptr; }));
    for (const std::string &file : waiting)
        EXPECT_FALSE(exists(file)) << "a cancelled command ran";
}

TEST_F(consoleFixture, AcceleratorsKeepTheLabels)
{
    struct accelCase {
        int id;
        const char *label;
        int flags;
        int key;
    };
    // The three items that take a key: Ctrl+Q, F5 with no modifier, and Ctrl+S.
    const std::vector<accelCase> cases = {
        {idQuit, "Quit", wxACCEL_CTRL, 'Q'},
        {idRefresh, "Refresh", wxACCEL_NORMAL, WXK_F5},
        {idSaveOutput, "Save", wxACCEL_CTRL, 'S'},
    };
    wxMenuBar *bar = frame()->GetMenuBar();
    for (const accelCase &c : cases) {
        wxMenuItem *item = bar->FindItem(c.id);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->GetItemLabelText(), c.label);
        // GetAccel hands back a new entry or null; the unique_ptr frees it.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        ASSERT_NE(accel, nullptr) << c.label;
        EXPECT_EQ(accel->GetFlags(), c.flags) << c.label;
        EXPECT_EQ(accel->GetKeyCode(), c.key) << c.label;
    }
    // no other item takes a key
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
        for (wxMenuItem *item : bar->GetMenu(m)->GetMenuItems()) {
            const int id = item->GetId();
            if (id != idQuit && id != idRefresh && id != idSaveOutput) {
                EXPECT_EQ(std::unique_ptr<wxAcceleratorEntry>(item->GetAccel()), nullptr) << id;
            }
        }
    }
}

TEST_F(consoleFixture, F5RefreshesThroughTheKeyboard)
{
    const size_t before = tools.calls().size();
    frame()->Raise();
    frame()->SetFocus();
    wxUIActionSimulator input;
    // The pointer is moved 200 pixels in from the window's top-left corner so the key press goes
    // to this window.
    const wxPoint inside = frame()->GetScreenRect().GetPosition() + wxPoint(200, 200);
    input.MouseMove(inside);
    // The move has taken effect once the reported pointer position leaves the origin.
    ASSERT_TRUE(WaitFor([] { return wxGetMousePosition() != wxPoint(); }));
    input.Char(WXK_F5);
    // the four refresh queries once more
    ASSERT_TRUE(WaitFor([&] { return tools.calls().size() >= before + 4 && frame()->getQueue()->rowCount() == 0; }))
        << tools.calls().size() - before;
}

// ---- Add Subject

namespace {
// Loopback ports: one that answers, one that refuses, and one that stays
// silent (its backlog is full, so connection requests are dropped and a
// test waits for its whole timeout).
class loopbackPorts {
public:
    // open listens with a backlog of 8 and answers; closed is bound without listening, its port
    // kept and the socket closed so connects are refused; silent listens with a backlog of 0 and
    // filler connects to it first to take up that backlog.
    loopbackPorts()
    {
        open = bound(true, 8);
        const int closed = bound(false, 0);
        refusedPort = port(closed);
        ::close(closed);
        silent = bound(true, 0);
        filler = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(port(silent));
        ::connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~loopbackPorts()
    {
        for (int fd : {open, silent, filler})
            ::close(fd);
    }
    std::string answering() const { return "127.0.0.1:" + std::to_string(port(open)); }
    std::string refusing() const { return "127.0.0.1:" + std::to_string(refusedPort); }
    std::string silentOne() const { return "127.0.0.1:" + std::to_string(port(silent)); }

private:
    // Loopback address with port p in network order; a p of 0 lets bind choose a free port.
    static sockaddr_in address(int p)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(p);
        return a;
    }
    // A TCP socket bound to a free loopback port, listening only when asked, with the given
    // backlog.
    static int bound(bool listening, int backlog)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(0);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (listening)
            listen(fd, backlog);
        return fd;
    }
    // Reads back the port that bind chose for the socket.
    static int port(int fd)
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        return ntohs(a.sin_port);
    }
    // Each descriptor is -1 until set; the destructor closes all three.
    int open = -1, silent = -1, filler = -1;
    int refusedPort = 0;
};
}  // namespace

TEST(addSubjectDialogTest, TypingGoesToTheAddressListFirst)
{
    addSubjectDialog d(nullptr);
    d.Show();
    // Waits up to five seconds for the address list to take focus; the failure message names
    // whatever holds focus instead.
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == d.addressList(); }, 5000))
        << "focus on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName().utf8_string() : "nothing");
    wxUIActionSimulator input;
    input.Text("127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return d.addressList()->GetValue() == "127.0.0.1"; }))
        << d.addressList()->GetValue() << " / port " << d.portField()->GetValue();
    // Typing into the address list leaves the port field at its default, 3262.
    EXPECT_EQ(d.portField()->GetValue(), "3262");
}

TEST(addSubjectDialogTest, CheckRunsInTheBackgroundAndKeepsLineOrder)
{
    loopbackPorts ports;
    addSubjectDialog d(nullptr);
    d.Show();
    const std::string silent = ports.silentOne(), open = ports.answering(), refused = ports.refusing();
    // the unreachable lines come first and the silent ones take a second each
    const std::string typed = silent + "\n" + refused + "\n" + silent + "/data\n" + open + "\n" + silent + "\n" +
                              open + "/x\n" + silent + "\n" + silent + "\n";
    d.addressList()->SetValue(typed);
    press(d, addSubjectDialog::idCheck);

    // the dialog handles events while the lines are tested
    bool handled = false;
    // CallAfter runs only if the dialog keeps handling events, so handled turning true shows the
    // check is not blocking the GUI thread.
    d.CallAfter([&] { handled = true; });
    ASSERT_TRUE(WaitFor([&] { return handled; }));
    EXPECT_TRUE(d.checking());
    // Until the answers are in, the text stays exactly as typed.
    EXPECT_EQ(d.addressList()->GetValue().utf8_string(), typed) << "rewritten before the answers";
    EXPECT_FALSE(d.FindWindow(addSubjectDialog::idCheck)->IsEnabled());
    EXPECT_FALSE(d.FindWindow(addSubjectDialog::idAdd)->IsEnabled());
    EXPECT_FALSE(d.addressList()->IsEditable());
    EXPECT_TRUE(d.FindWindow(wxID_CANCEL)->IsEnabled());
    // A second Check while one runs must change nothing.
    press(d, addSubjectDialog::idCheck);  // ignored while the check runs

    ASSERT_TRUE(WaitFor([&] { return !d.checking(); }));
    // Reachable lines come first in typed order, then a marker line, then every unreachable line
    // in typed order: open and open/x, the marker, then silent, refused, silent/data and the three
    // later silent lines.
    EXPECT_EQ(d.addressList()->GetValue().utf8_string(),
              open + "\n" + open + "/x\n-- failed to connect to host(s) listed below\n" + silent + "\n" + refused +
                  "\n" + silent + "/data\n" + silent + "\n" + silent + "\n" + silent + "\n");
    EXPECT_TRUE(d.FindWindow(addSubjectDialog::idCheck)->IsEnabled());
    EXPECT_TRUE(d.FindWindow(addSubjectDialog::idAdd)->IsEnabled());
    EXPECT_TRUE(d.addressList()->IsEditable());
}

TEST(addSubjectDialogTest, ClosingDuringACheckLeavesNoThreadAndNoPost)
{
    loopbackPorts ports;
    // Thread count taken before the dialog, to compare with after it goes.
    const size_t before = threadCount();
    {
        addSubjectDialog d(nullptr);
        d.Show();
        d.addressList()->SetValue(ports.silentOne() + "\n" + ports.silentOne() + "\n" + ports.answering() + "\n");
        d.startCheck();
        ASSERT_TRUE(d.checking());
        // The running check adds at least one thread.
        EXPECT_GT(threadCount(), before);
    }
    // Leaving the scope destroys the dialog mid-check; its threads must be gone by then.
    EXPECT_EQ(threadCount(), before);
    // nothing posted after the dialog went is handled (ASan would see it)
    WaitFor([] { return false; }, 300);
}

TEST(addSubjectDialogTest, CheckWithoutLinesEndsAtOnce)
{
    addSubjectDialog d(nullptr);
    // A blank line, a "--" line and a line below it: none of them is checked.
    d.addressList()->SetValue("\n-- old\n127.0.0.1:1\n");
    d.startCheck();
    // With nothing to check the check ends at once, empties the list and leaves Add enabled.
    EXPECT_FALSE(d.checking());
    EXPECT_EQ(d.addressList()->GetValue(), "");
    EXPECT_TRUE(d.FindWindow(addSubjectDialog::idAdd)->IsEnabled());
}
