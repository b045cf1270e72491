// Tactical beacons at scale: the whole console against the stand-in tools,
// 100 devices (or the count given as the first argument) connected at once,
// each answering ("successful") or refusing ("failed") after a random 1-5 s
// (the seed is the second argument, else the time). Prints:
// - connect: the one GUI-thread handler that starts every beacon,
// - the longest stall of the GUI thread while the beacons run (the longest
//   gap between two ticks of a 5 ms timer, less its period), and the time
//   until the last device ended,
// - the devices whose end state is wrong, and whether any thread or child
//   process of the console is left after it quit.
// Exit status 0 only when every device ended right and nothing was left.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "benchSupport.h"
#include "examinerFrame.h"
#include "kv_aux.h"
#include "listNotebook.h"
#include "tacticalCommands.h"
#include "tacticalPanel.h"

namespace {

std::string quoted(const std::string &text)
{
    return std::string(kv_shell_escape_wxstring(wxString::FromUTF8(text)).utf8_str());
}

// The names of this process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char name[64] = "";
            if (FILE *f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
                if (fgets(name, sizeof name, f))
                    name[strcspn(name, "\n")] = 0;
                fclose(f);
            }
            names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool anyChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The GUI thread's responsiveness: the longest gap between two ticks.
class stallMeter : public wxTimer {
public:
    void Notify() override
    {
        const auto now = clock_type::now();
        if (seen)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        seen = true;
    }
    // From now on: the next tick measures its gap from here.
    void reset() { last = clock_type::now(), seen = true, longest = 0; }
    double longest = 0;

private:
    clock_type::time_point last;
    bool seen = false;
};

// The work of the GUI thread per turn of its loop (events handled, idle
// processing): the longest turn, and all of them together.
struct guiWork {
    double longest = 0;
    double total = 0;
};

// Pumps the GUI thread until done() or timeoutMs.
template <class Done>
bool pump(Done done, int timeoutMs, guiWork *work = nullptr)
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const auto start = clock_type::now();
    while (!done()) {
        if (ms(start) > timeoutMs)
            return false;
        const double before = threadMs();
        loop.DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        if (work) {
            const double used = threadMs() - before;
            work->longest = std::max(work->longest, used);
            work->total += used;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : static_cast<unsigned>(time(nullptr));
    const std::string standin = KV_STANDIN_DIR;

    char pattern[] = "/tmp/kv-bench-tactical-XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("KV_STANDIN_HOME", home.c_str(), 1);
    const std::string admin = quoted(standin + "/kv-standin");
    if (std::system((admin + " reset empty >/dev/null").c_str()) != 0) {
        fprintf(stderr, "bench_tactical: cannot reset the stand-in\n");
        return 2;
    }
    std::mt19937 random(seed);
    std::vector<std::string> hwids;
    std::vector<bool> answers;
    for (int i = 0; i < count; i++) {
        char hwid[32];
        snprintf(hwid, sizeof hwid, "KVT-%04d", i);
        const bool answer = random() % 4 != 0;
        const unsigned after = 1000 + static_cast<unsigned>(random() % 4001);
        const std::string add = admin + " tactical add " + hwid + " " + quoted("/dev/kvtac/bench " + std::to_string(i)) +
                                (answer ? " success " : " failure ") + std::to_string(after);
        if (std::system(add.c_str()) != 0) {
            fprintf(stderr, "bench_tactical: cannot add %s\n", hwid);
            return 2;
        }
        hwids.push_back(hwid);
        answers.push_back(answer);
    }

    if (!startBenchApp(argc, argv))
        return 2;
    wxLog::EnableLogging(false);  // the Output page's text is not what is measured
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (standin + ":" + oldPath).c_str(), 1);
    if (!wxGetApp().examinerApp::OnInit())
        return 2;
    setenv("PATH", oldPath.c_str(), 1);
    examinerFrame *frame = wxGetApp().frame.load();
    tacticalPanel *page = frame->getListNotebook()->getTacticals();

    tacticalCommands::onScanTactical(frame->host(), frame->pages());
    if (!pump([&] { return page->rowCount() == static_cast<unsigned>(count) && frame->host().queueIdle(); }, 60000)) {
        fprintf(stderr, "bench_tactical: the scan did not list %d devices\n", count);
        return 2;
    }

    // the console before any beacon: its threads, and how long the GUI
    // thread stalls when idle on this machine (the noise floor)
    const std::vector<std::string> threadsBefore = threadNames();
    stallMeter meter;
    meter.Start(5);
    pump([] { return false; }, 200);
    meter.reset();
    pump([] { return false; }, 3000);
    const double idleStall = meter.longest;
    meter.reset();
    const auto start = clock_type::now();
    double connectMs = 0;
    // the Connect handler's own work, as one GUI-thread step
    frame->CallAfter([&] {
        const auto t = clock_type::now();
        for (tacticalObject *device : page->tacticals())
            page->connect(*device);
        connectMs = ms(t);
    });
    guiWork work;
    const bool ended = pump(
        [&] {
            if (connectMs == 0)
                return false;
            for (tacticalObject *device : page->tacticals())
                if (device->isBusy())
                    return false;
            return true;
        },
        120000, &work);
    const double allMs = ms(start);
    meter.Stop();

    int wrong = 0;
    for (int i = 0; i < count; i++) {
        tacticalObject *device = page->findTactical(hwids[i]);
        const char *want = answers[i] ? "successful" : "failed";
        if (!device || device->getStatus() != want || device->getProgress() != 100 || device->isBusy()) {
            wrong++;
            fprintf(stderr, "  %s: %s %d%%, expected %s\n", hwids[i].c_str(),
                    device ? device->getStatus().utf8_str().data() : "(gone)", device ? device->getProgress() : -1, want);
        }
    }

    frame->Close(true);
    pump([] { return wxGetApp().frame.load() == nullptr; }, 30000);
    wxGetApp().examinerApp::OnExit();
    wxTheApp->ProcessIdle();
    // after quitting, the worker is gone as well; no other thread may be new
    std::vector<std::string> threadsAfter = threadNames();
    std::vector<std::string> left;
    std::set_difference(threadsAfter.begin(), threadsAfter.end(), threadsBefore.begin(), threadsBefore.end(),
                        std::back_inserter(left));
    const int threadsLeft = static_cast<int>(left.size());
    const bool childLeft = anyChild();

    printf("tactical beacons: %d devices (seed %u)\n", count, seed);
    printf("  connect (one GUI step)       %8.1f ms\n", connectMs);
    printf("  longest GUI-thread stall     %8.1f ms (tick gap less the 5 ms period)\n", std::max(0.0, meter.longest - 5));
    printf("    idle console, same machine %8.1f ms\n", std::max(0.0, idleStall - 5));
    printf("  longest GUI-thread turn, CPU %8.1f ms (work done in one turn of the loop)\n", work.longest);
    printf("  GUI-thread CPU, whole run    %8.1f ms\n", work.total);
    printf("  until every device ended     %8.1f ms%s\n", allMs, ended ? "" : " (timed out)");
    printf("  devices in a wrong state     %8d\n", wrong);
    printf("  threads left after quit      %8d", threadsLeft);
    for (const std::string &name : left)
        printf(" %s", name.c_str());
    printf("\n");
    printf("  child processes left         %8s\n", childLeft ? "yes" : "no");

    wxEntryCleanup();
    std::system(("rm -rf " + quoted(home)).c_str());
    return ended && wrong == 0 && threadsLeft <= 0 && !childLeft ? 0 : 1;
}
