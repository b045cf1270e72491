// What the console's page benchmarks share: the application that does not
// start by itself, a page host that runs nothing, the clocks they measure
// with and the step that lets a window finish its work.
#ifndef KV_BENCH_SUPPORT_H
#define KV_BENCH_SUPPORT_H

#include <chrono>
#include <functional>
#include <vector>

#include <wx/string.h>
#include <wx/timer.h>

#include "examinerApp.h"
#include "pageHost.h"

class wxWindow;
class wxEventLoopBase;

// The benchmark creates its pages (or starts the console) itself.
class benchApp : public examinerApp {
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};

// The page's host: commands are not run here. Every tool has the one path
// given.
class benchHost : public pageHost {
public:
    explicit benchHost(const wxString &toolPath = "kv_tool") : path(toolPath) {}
    bool enqueue(const kv_command &, kv_work_cb, void *, int) override { return true; }
    void queueUnlock(lockObject &) override {}
    void queueRefresh() override {}
    bool queueIdle() const override { return true; }
    uint64_t lastQueued() const override { return 0; }
    const wxString &toolPath(kvTool) const override { return path; }
    void pageStateChanged() override {}

private:
    wxString path;
};

using clock_type = std::chrono::steady_clock;

// Wall time since from, in ms.
double ms(clock_type::time_point from);

// CPU time of the calling thread, in ms: what the thread itself spends,
// whatever else the machine is doing.
double threadMs();

// The middle value.
double median(std::vector<double> v);

// Paints the window and handles every pending event and the idle work.
void settle(wxWindow *window);

// Creates the benchApp and starts the toolkit with tool messages on standard
// error; false when the toolkit could not start.
bool startBenchApp(int &argc, char **argv);

// Ticks every period ms on the GUI thread while a loop runs; a late tick
// shows how long the thread could not turn (the longest gap between ticks,
// less the period). Ends the loop at the first tick where done() holds.
class turnProbe : public wxTimer {
public:
    turnProbe(wxEventLoopBase &loop, std::function<bool()> done) : loop(loop), done(std::move(done)) {}
    void Notify() override;
    void begin();

    static constexpr int period = 10;
    double longest = 0;

private:
    wxEventLoopBase &loop;
    std::function<bool()> done;
    clock_type::time_point last;
};

// The console's running half, as the console starts it: the session
// record opened in folder and the worker thread started with the Queue
// page's started hook. false when the worker could not start.
bool startBenchWorker(examinerApp &app, const char *folder);
// Stops the worker and closes the record, whose file is removed.
void stopBenchWorker(examinerApp &app);

#endif
