/*
 * Implements the benchmarks' shared helpers: the app accessor, wall and thread-CPU clocks, the
 * median, the settle step, app startup, the turn probe timer and the worker's start and stop
 * around a session record. startBenchApp must run before any window or settle call.
 * startBenchWorker sets the record folder in the options before opening the record.
 * stopBenchWorker frees the worker before it closes the record and deletes its file.
 */
#include "benchSupport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/window.h>

#include "kv_options.h"
#include "kv_record.h"
#include "kv_work.h"
#include "queuePanel.h"

// The benchmarks have no wxIMPLEMENT_APP: the application is created here.
examinerApp &wxGetApp()
{
    return *static_cast<examinerApp *>(wxApp::GetInstance());
}

double ms(clock_type::time_point from)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - from).count();
}

double threadMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values; for example, four values
    // give index 2. An empty vector has no element here.
    return v[v.size() / 2];
}

void settle(wxWindow *window)
{
    // what was posted to the windows first (steps run after the current one)
    wxTheApp->ProcessPendingEvents();
    // Refresh only marks the window as needing paint; Update paints it now, before the loop below
    // handles the remaining events.
    window->Refresh();
    window->Update();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool startBenchApp(int &argc, char **argv)
{
    wxApp::SetInstance(new benchApp);
    if (!wxEntryStart(argc, argv))
        return false;
    // SetActiveTarget returns the previous log target, which is deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return true;
}

void turnProbe::Notify()
{
    const auto now = clock_type::now();
    // For example, a tick 35 ms after the last one with a 10 ms period records a 25 ms stall.
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count() - period);
    last = now;
    if (done())
        loop.Exit();
}

void turnProbe::begin()
{
    last = clock_type::now();
    Start(period);
}

bool startBenchWorker(examinerApp &app, const char *folder)
{
    kv_options_current().recordDir = folder;
    std::string recordError;
    app.openRecord(&recordError);
    if (!recordError.empty())
        fprintf(stderr, "%s\n", recordError.c_str());
    // A nonzero result from init means the worker did not start.
    if (kv_worker_thread_init(&app.worker))
        return false;
    app.worker->started = kv_queue_started;
    return true;
}

void stopBenchWorker(examinerApp &app)
{
    kv_worker_thread_free(&app.worker);
    // The path is taken before closeRecord so that the file can be removed once the record is
    // closed.
    const std::string record = kv_record_session().path();
    app.closeRecord();
    if (!record.empty())
        unlink(record.c_str());
}
