// In-process GUI tests: one wxApp (an examinerApp that does not start by
// itself) for the whole binary, a guard that fails the test on any modal
// dialog nobody expected, an assert handler that fails the test, and helpers
// to start the real console against fake tools and to pump events.
#ifndef KV_GUI_HARNESS_H
#define KV_GUI_HARNESS_H

#include <functional>
#include <string>
#include <vector>

class examinerApp;
class examinerFrame;

namespace kvgui {

// Pumps events (and idle processing, which flushes worker log messages and
// deletes closed windows) until done() holds; false after timeoutMs.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = 30000);

examinerApp &app();
// The main frame while it exists, else null.
examinerFrame *frame();

// A temporary folder of fake tools. Each tool appends one line "<tool> <args>"
// to calls() and prints its answer (by default "{}").
class fakeTools {
public:
    // tools: the names to create (by default all five).
    explicit fakeTools(std::vector<std::string> tools = {"kv_exa", "kv_ace", "kv_img", "kv_ssh", "kv_win"});
    ~fakeTools();
    const std::string &dir() const { return folder; }
    // Replaces a tool by a shell script body (after the call log line).
    void script(const std::string &tool, const std::string &body) const;
    // The lines logged so far, in call order.
    std::vector<std::string> calls() const;

private:
    std::string folder;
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
// to path (unset when unsetPath); the previous PATH is restored afterwards.
bool startConsole(const std::string &path, bool unsetPath = false);
// Closes the frame (forced: no question), waits until it is destroyed, then
// examinerApp::OnExit (the worker runs every queued command first).
void stopConsole();

// The Output page's text while the frame exists.
std::string outputText();
// The Queue page's rows: {timestamp, command}.
std::vector<std::vector<std::string>> queueRows();

}  // namespace kvgui

#endif
