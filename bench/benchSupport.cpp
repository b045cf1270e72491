#include "benchSupport.h"

#include <algorithm>
#include <ctime>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/window.h>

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
    return v[v.size() / 2];
}

void settle(wxWindow *window)
{
    window->Refresh();
    window->Update();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

bool startBenchApp(int &argc, char **argv)
{
    wxApp::SetInstance(new benchApp);
    if (!wxEntryStart(argc, argv))
        return false;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return true;
}

void turnProbe::Notify()
{
    const auto now = clock_type::now();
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
