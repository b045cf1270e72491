// The Queue page at scale: 10,000 commands (or the count given as the first
// argument) queued while the worker is held, the page painted, then the
// worker released to run them all (each is `true`). Prints:
// - enqueue: the one GUI-thread step that queues them all, as Import Users
//   does, and the longest single enqueue,
// - paint: the step's commands listed and the full page painted (one turn),
// - drain: its wall time, the longest GUI-thread turn while the rows go (a
//   10 ms probe timer: the longest gap between its ticks, less the period),
//   and the GUI thread's CPU time as a share of the wall time.
// Goals: every turn at most 100 ms; GUI-thread CPU at most 10 % of the drain.
// The session record is open, as in the console: each command writes its
// queued, started and ended lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/frame.h>

#include "benchSupport.h"
#include "consoleHost.h"
#include "kv_aux.h"
#include "kv_events.h"
#include "kv_options.h"
#include "kv_record.h"
#include "kv_work.h"
#include "queuePanel.h"


int main(int argc, char **argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 10000;
    if (count <= 0 || !startBenchApp(argc, argv))
        return 2;
    wxTheApp->CallOnInit();
    examinerApp &app = wxGetApp();

    char dir[] = "/tmp/kv-bench-queue-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    if (!startBenchWorker(app, dir))
        return 1;

    auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
    consoleHost host(app.worker, kvToolPaths{});
    auto *page = new queuePanel(frame, host);
    host.attachQueue(page);
    frame->Show();
    settle(frame);
    // the page's steps are delivered through the gate, here opened on the
    // plain window that holds it
    openFrameGate(frame);

    // the worker waits on a file until every command is queued and painted
    const std::string go = std::string(dir) + "/go";
    page->enqueue(kv_command::shellLine(wxString::FromUTF8("while [ ! -e " + go + " ]; do sleep 0.01; done")),
                  nullptr, nullptr, 0);
    const kv_command command("true");  // run from its argument vector, no shell
    double longestEnqueue = 0;
    auto t = clock_type::now();
    double cpu = threadMs();
    for (int i = 0; i < count; i++) {
        const auto one = clock_type::now();
        page->enqueue(command, nullptr, nullptr, 0);
        longestEnqueue = std::max(longestEnqueue, ms(one));
    }
    const double enqueueMs = ms(t);
    const double enqueueCpu = threadMs() - cpu;
    // the rows of the step are listed when it ends, then painted
    t = clock_type::now();
    settle(frame);
    const double paintMs = ms(t);
    // what the view lists (the page itself would list what is still waiting)
    const unsigned rows = static_cast<wxDataViewVirtualListModel *>(page->getList()->GetModel())->GetCount();

    // the drain: released, then the loop turns until the last row has gone
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    turnProbe ticks(loop, [page] { return page->rowCount() == 0; });
    FILE *flag = fopen(go.c_str(), "w");
    if (!flag)
        return 1;
    fclose(flag);
    t = clock_type::now();
    cpu = threadMs();
    ticks.begin();
    loop.Run();
    ticks.Stop();
    const double drainMs = ms(t);
    const double drainCpu = threadMs() - cpu;

    printf("commands                     %d queued (%u rows shown)\n", count, rows);
    printf("enqueue (one GUI-thread step) %7.1f ms (CPU %.1f ms), longest single enqueue %.3f ms (goal 100)\n",
           enqueueMs, enqueueCpu, longestEnqueue);
    printf("listed and painted (one turn) %7.1f ms (goal 100)\n", paintMs);
    printf("drain                        %8.1f ms wall, longest GUI-thread turn %.1f ms (goal 100)\n", drainMs,
           ticks.longest);
    printf("  GUI-thread CPU time        %8.1f ms = %.1f %% of the drain (goal 10 %%)\n", drainCpu,
           100.0 * drainCpu / drainMs);
    printf("longest GUI-thread turn      %8.1f ms (goal 100)\n", std::max({enqueueMs, paintMs, ticks.longest}));

    closeFrameGate(frame);
    frame->Destroy();
    stopBenchWorker(app);
    unlink(go.c_str());
    rmdir(dir);
    wxEntryCleanup();
    return 0;
}
