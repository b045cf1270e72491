// Sends 100,000 lines of tool output to the Output page while its window
// runs, and measures the longest gap between the ticks of a 10 ms heartbeat
// timer on the GUI thread (the worst stall the examiner would feel).
// Two feeds, one after the other:
//   commands  the real worker runs 1000 commands of 100 lines each, each
//             command's output posted as the print callback posts it;
//   flood     one thread posts 100,000 one-line messages as fast as it can.
// Usage (needs a display): tests/gui/xvfb-test bench_output [lines]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "benchSupport.h"
#include "consolePanel.h"
#include "kv_output.h"
#include "kv_work.h"

namespace {


// One turn of the GUI thread's event loop, as the running console has it.
void pump(wxGUIEventLoop &loop)
{
    loop.DispatchTimeout(20);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

long total_lines = 100000;
std::atomic<long> commands_done{0};

// The console's print callback, counting the commands done.
void post_output_cb(kv_work *item, int status, dyn_buffer *output)
{
    if (status != 0)
        fprintf(stderr, "bench_output: command failed with status %d\n", status);
    kv_print_cb(item, status, output);
    commands_done++;
}

class benchFrame : public wxFrame {
public:
    benchFrame() : wxFrame(nullptr, wxID_ANY, "bench_output", wxDefaultPosition, wxSize(1000, 700)), heartbeat(this)
    {
        console = new consolePanel(this);
        Bind(wxEVT_TIMER, &benchFrame::onBeat, this, heartbeat.GetId());
    }

    consolePanel *console;

    // Runs one feed to its end (every line shown) while the event loop runs;
    // returns the longest heartbeat gap in ms.
    double run(const char *name, const std::function<void(std::atomic<bool> &)> &feed)
    {
        console->clearOutput();
        std::atomic<bool> fed{false};
        longest = 0;
        longest_cpu = 0;
        last = clock_type::now();
        last_cpu = thread_cpu_ms();
        heartbeat.Start(10);
        const auto start = clock_type::now();
        std::thread feeder([&] { feed(fed); });
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        while (!(fed && console->waitingLines() == 0))
            pump(loop);
        const auto end = clock_type::now();
        // let a few more beats through after the last slice
        for (int i = 0; i < 5; i++)
            pump(loop);
        heartbeat.Stop();
        feeder.join();
        const double total = std::chrono::duration<double>(end - start).count();
        const int lines = console->getText()->GetNumberOfLines() - 1;
        printf("%-9s %ld lines posted, %d shown, %.2f s, longest GUI stall %.1f ms (GUI thread busy %.1f ms of it)\n",
               name, total_lines, lines, total, longest, longest_cpu);
        return longest;
    }

private:
    void onBeat(wxTimerEvent &)
    {
        const auto now = clock_type::now();
        const double cpu = thread_cpu_ms();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        if (gap > longest)
            longest = gap;
        // the GUI thread's own work within the gap; the rest of a long gap is
        // time the shared machine gave to other processes
        if (cpu - last_cpu > longest_cpu)
            longest_cpu = cpu - last_cpu;
        last = now;
        last_cpu = cpu;
    }

    static double thread_cpu_ms()
    {
        struct timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }

    wxTimer heartbeat;
    clock_type::time_point last;
    double longest = 0;
    double last_cpu = 0;

public:
    double longest_cpu = 0;
};

// Runs both feeds on a shown window and prints the longest stall.
void runBench()
{
    auto *frame = new benchFrame;
    frame->Show();
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        for (int i = 0; i < 20; i++)
            pump(loop);
    }

    kv_worker_thread *worker = nullptr;
    if (kv_worker_thread_init(&worker) != 0)
        exit(1);
    const long per_command = 100;
    const long commands = total_lines / per_command;
    double busy = 0;
    const double by_commands = frame->run("commands", [&](std::atomic<bool> &fed) {
        commands_done = 0;
        for (long i = 0; i < commands; i++)
            kv_worker_thread_dispatch(
                worker, wxString::Format("yes 'a line of tool output as the bench writes it, %ld' | head -n %ld", i,
                                         per_command),
                post_output_cb, nullptr, 0);
        while (commands_done < commands)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fed = true;
    });
    kv_worker_thread_free(&worker);
    busy = frame->longest_cpu;

    const double by_flood = frame->run("flood", [](std::atomic<bool> &fed) {
        for (long i = 0; i < total_lines; i++)
            kv_output_post(wxString::Format("flood line %ld of tool output, about as long as a real one", i));
        fed = true;
    });
    if (frame->longest_cpu > busy)
        busy = frame->longest_cpu;
    const double worst = by_commands > by_flood ? by_commands : by_flood;
    printf("longest GUI-thread stall: %.1f ms, of which the GUI thread's own work: %.1f ms (goal: under 100 ms)\n",
           worst, busy);
    frame->Destroy();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && atol(argv[1]) > 0)
        total_lines = atol(argv[1]);
    // the console's application (the bench support's, whose wxGetApp the
    // console's library links against), started without a main loop
    if (!startBenchApp(argc, argv))
        return 1;
    runBench();
    wxEntryCleanup();
    return 0;
}
