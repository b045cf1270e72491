// In-process GUI tests: one wxApp (an examinerApp that does not start by
// itself) for the whole binary, a guard that fails the test on any modal
// dialog nobody expected, an assert handler that fails the test, and helpers
// to start the real console against fake tools and to pump events.
#ifndef KV_GUI_HARNESS_H
#define KV_GUI_HARNESS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/testing.h>

#include "consolePages.h"
#include "kv_aux.h"
#include "test_support.h"
#include "kv_command.h"

class examinerApp;
class consoleHost;
class examinerFrame;
class queuePanel;
class wxDataViewCtrl;
class wxListCtrl;
class wxWindow;

namespace kvgui {

// Pumps events (and idle processing, which flushes worker log messages and
// deletes closed windows) until done() holds; false after timeoutMs.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 30000);

examinerApp &app();
// The main frame while it exists, else null.
examinerFrame *frame();
// The frame's page host and pages: a verb runs on them as from its menu.
consoleHost &host();
consolePages pages();

// The one scratch folder of the GUI tests (fake tools, stand-in worlds,
// the run's record folder, a test's own files): a fresh folder below
// $TMPDIR, removed with everything in it when the object goes.
using scratchFolder = ScratchDir;

// A temporary folder of fake tools. Each tool appends one line "<tool> <args>"
// to calls() and prints its answer (by default "{}").
class fakeTools {
public:
    // The five tools of the console.
    static std::vector<std::string> allTools() { return {"kv_exa", "kv_ace", "kv_img", "kv_ssh", "kv_win"}; }
    // tools: the names to create (by default all five).
    explicit fakeTools(std::vector<std::string> tools = allTools());
    const std::string &dir() const { return folder.path(); }
    // Replaces a tool by a shell script body (after the call log line).
    void script(const std::string &tool, const std::string &body) const;
    // The lines logged so far, in call order.
    std::vector<std::string> calls() const;
    // The lines logged after the first `from` ones.
    std::vector<std::string> callsSince(size_t from) const;
    // How many logged lines are exactly call.
    size_t count(const std::string &call) const;

private:
    scratchFolder folder{"kv-gui-"};
};

// A command that blocks until released: "cat <fifo>". hold() waits until the
// command has opened the fifo (so it is running) and keeps it blocked;
// release() lets it end (holding it first if need be).
class gate {
public:
    gate(const std::string &dir, const std::string &name);
    ~gate();
    std::string command() const;
    bool hold();
    bool release();

private:
    std::string path;
    int writer = -1;
};

// Starts the console as the program does (examinerApp::OnInit) with PATH set
// to path (unset when unsetPath); the previous PATH comes back in stopConsole,
// once the worker has ended (at once when the start fails).
bool startConsole(const std::string &path, bool unsetPath = false);
// Closes the frame (forced: no question), waits until it is destroyed, then
// examinerApp::OnExit (the worker runs every queued command first).
void stopConsole();

// The one fixture of the tests that run the console: a console started for
// each test on fake tools (first on PATH, then /usr/bin and /bin) and closed
// after it. A page's fixture derives from it and writes its tools' scripts
// in the scripts hook; started() runs once the console is up.
class fakeToolsConsole : public ::testing::Test {
protected:
    // toolNames: the fake tools to create (a console without the optional
    // kv_win, say).
    explicit fakeToolsConsole(std::vector<std::string> toolNames = fakeTools::allTools()) : tools(std::move(toolNames)) {}

    fakeTools tools;

    // The scripts hook: the test's fake tool scripts (tools.script) and
    // whatever else must be in place before the console starts. By default
    // every tool answers "{}".
    virtual void scripts() {}
    // Runs once the console has started (a wait for its first answers, say).
    virtual void started() {}

    void SetUp() override;
    void TearDown() override { stopConsole(); }

    static queuePanel *queue();
    // The Queue page has no command left (false after the wait).
    static bool idle();
    // The Output page holds text.
    static bool said(const std::string &text);
    // Waits (ms at most) until the Output page holds text.
    static bool saidWithin(const std::string &text, int ms = 10000);
};

// The same, each test starting once the start-up commands have run.
class idleFakeToolsConsole : public fakeToolsConsole {
protected:
    using fakeToolsConsole::fakeToolsConsole;
    void SetUp() override;
};

// A stand-in world in a fresh folder (KV_STANDIN_HOME points at it while the
// object lives): the stand-in tools built beside the tests act on it. Start
// a console on it with startConsole(world.path()).
class standinWorld {
public:
    // kind: "demo" (the demo world) or "empty".
    explicit standinWorld(const std::string &kind = "demo");
    // Ends the world's mounts and imagers, removes the folder and restores
    // KV_STANDIN_HOME.
    ~standinWorld();
    standinWorld(const standinWorld &) = delete;
    standinWorld &operator=(const standinWorld &) = delete;

    const std::string &home() const { return folder.path(); }
    // The stand-in tools first, then the system's.
    std::string path() const;
    // The folder of the stand-in tools (kv-standin and the five tool names).
    static std::string bin();
    // Runs a stand-in tool (kv_exa, kv_ace, ...) with the arguments, each
    // passed as one word; returns its exit status and, in out, its output.
    int tool(const std::string &name, const std::vector<std::string> &args, std::string *out = nullptr) const;

private:
    scratchFolder folder{"kv-world-"};
    std::string savedHome;
    bool hadHome = false;
};

// ---- what the examiner sees and does

// The cells of one row of a data view over a list model (wxDataViewListCtrl,
// an index or virtual list model) as the view shows them: texts in the
// view's column order, each read through the view's column from the model
// the view shows. A text cell gives its text, an icon-and-text cell its
// text, a progress cell the number its bar draws ("25").
std::vector<std::string> rowCells(wxDataViewCtrl *view, unsigned row);
// How many rows the view shows.
unsigned rowCount(wxDataViewCtrl *view);
// Every row of the view, top to bottom (rowCells of each).
std::vector<std::vector<std::string>> dataViewRows(wxDataViewCtrl *view);
// The view's column headings, in the view's order.
std::vector<std::string> headings(wxDataViewCtrl *view);
// The first view row whose cell in view column `column` is text; -1 when none.
int findRow(wxDataViewCtrl *view, unsigned column, const std::string &text);

// Selects a view row as a click does: the row becomes the selection, then
// the view's selection-changed event is handled (the page follows it).
void selectRow(wxDataViewCtrl *view, unsigned row);
// The same in a list control (a selection dialog's lists): the row joins
// the selection and its item-selected event is handled.
void selectRow(wxListCtrl *list, long row);

// Presses a button as a click does: its wxEVT_BUTTON is handled at once
// (by the button's handler chain, so a dialog that is not modal is never
// ended by a passing check).
void press(wxWindow *button);
// The button of this id below parent.
void press(wxWindow &parent, int id);
// Runs a menu command of the frame as choosing it in the menu does.
void menu(int id);
// Whether the frame's menu item is enabled (as the examiner sees the menu).
bool enabled(int id);

// Collects what the process writes to standard error (fd 2) from
// construction until finish().
class stderrCapture {
public:
    stderrCapture();
    ~stderrCapture();
    std::string finish();

private:
    int saved = -1;
    std::FILE *file = nullptr;
};

// The lines of this console's session record so far.
std::vector<std::string> recordLines();

// The Output page's text while the frame exists.
std::string outputText();
// The Queue page's rows as shown: {timestamp, command, state}.
std::vector<std::vector<std::string>> queueRows();

// Drives a dialog of type T when its ShowModal runs; the function's result
// is what ShowModal returns.
template <class T>
class expectDialog : public wxExpectModalBase<T, expectDialog<T>> {
public:
    explicit expectDialog(std::function<int(T *)> drive) : drive(std::move(drive)) {}

protected:
    int OnInvoked(T *dialog) const override { return drive(dialog); }

private:
    std::function<int(T *)> drive;
};

// A listening socket on 127.0.0.1 and a port that refuses, for the checks
// that try to reach typed addresses.
class localPorts {
public:
    localPorts();
    ~localPorts();
    localPorts(const localPorts &) = delete;
    localPorts &operator=(const localPorts &) = delete;

    int open() const;
    int refused() const { return refusedPort; }
    // The same as "127.0.0.1:<port>".
    std::string openAddress() const { return "127.0.0.1:" + std::to_string(open()); }
    std::string refusedAddress() const { return "127.0.0.1:" + std::to_string(refused()); }

private:
    int listener = -1;
    int refusedPort = 0;
};

// A whole shell line as a command of the console (its display form is that
// of kv_shell_display_wxstring).
inline kv_command shell(const wxString &line)
{
    return kv_command::shellLine(line);
}
inline kv_command shell(const std::string &line)
{
    return kv_command::shellLine(wxString::FromUTF8(line));
}
inline kv_command shell(const char *line)
{
    return kv_command::shellLine(wxString::FromUTF8(line));
}

}  // namespace kvgui

#endif
