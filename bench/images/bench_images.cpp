// Images page at scale: a status answer of n images (1,000 and 10,000, or the
// counts given as arguments) in which half of the images changed since the
// answer before (every second image read further). Prints, per count:
// - worker: the answer decoded and its records built (kv_img_status_cb's work),
// - GUI thread: the records merged into the page (rows kept in place, cells
//   of the changed ones redrawn) and the page painted; this is the time the
//   window cannot respond. Goals: 5 ms for 1,000 images, 50 ms for 10,000.
// - the same for an unchanged answer, for comparison.
// Each figure is the median of 9 answers in wall time, and the GUI thread's
// figures also in CPU time of the thread (on a machine shared with other
// work, wall time includes waiting for a core; CPU time does not).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/sizer.h>

#include "examinerApp.h"
#include "imagePanel.h"
#include "kv_json.h"

examinerApp &wxGetApp()
{
    return *static_cast<examinerApp *>(wxApp::GetInstance());
}

namespace {

class benchApp : public examinerApp {
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};

// The page's host: commands are not run here.
class benchHost : public pageHost {
public:
    bool enqueue(const kv_command &, kv_work_cb, void *, int) override { return true; }
    void queueUnlock(lockObject &) override {}
    void queueRefresh() override {}
    bool queueIdle() const override { return true; }
    const wxString &toolPath(kvTool) const override { return path; }
    void pageStateChanged() override {}

private:
    wxString path = "kv_img";
};

using clock_type = std::chrono::steady_clock;

double ms(clock_type::time_point from)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - from).count();
}

// CPU time of the calling thread, in ms.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A status answer of n images; round r moves every second image on.
std::string document(int n, int round)
{
    static const char *states[] = {"started", "started", "reconnecting", "stopped", "staged", "completed"};
    std::string text = "{";
    char member[512];
    for (int i = 0; i < n; i++) {
        const unsigned long long length = 1ULL << 30;
        const unsigned long long offset = (i * 7919ULL % 1000 + (i % 2 ? round * 1000ULL : 0)) * 1048576ULL % length;
        snprintf(member, sizeof member,
                 "%s\"case-2026-%06d\": {\"image_info\": \"imaging to /srv/images/case-2026-%06d.E01\", "
                 "\"length\": \"%llu\", \"offset\": \"%llu\", \"read_bps\": \"%llu\", \"status\": \"%s\"}",
                 i ? ", " : "", i, i, length, offset, 20971520ULL + (i % 2 ? round * 4096ULL : 0),
                 states[i % 6]);
        text += member;
    }
    return text + "}";
}

// What kv_img_status_cb does with the answer on the worker thread.
kvImageAnswer *load(const std::string &text)
{
    kv_json_obj *doc = nullptr;
    if (kv_json_obj_decode(&doc, text.c_str(), text.size() + 1)) {
        fprintf(stderr, "decode failed\n");
        exit(1);
    }
    auto *answer = new kvImageAnswer;
    answer->records = std::make_unique<kv_image_map>();
    kv_image_status_load(doc, *answer->records);
    kv_json_obj_free(&doc);
    return answer;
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

void run(wxFrame *frame, int n)
{
    benchHost host;
    auto *page = new imagePanel(frame, host);
    frame->GetSizer()->Add(page, 1, wxEXPAND);
    frame->Layout();
    settle(frame);

    const int rounds = 9;
    std::vector<std::string> answers;
    for (int r = 0; r <= rounds; r++)
        answers.push_back(document(n, r));
    page->applyStatus(load(answers[0]), 0);
    settle(frame);

    std::vector<double> worker, merge, paint, gui, guiCpu, unchanged, unchangedCpu;
    const double now = 0;  // the clock stands still: only the answer's changes count
    for (int r = 1; r <= rounds; r++) {
        auto t = clock_type::now();
        kvImageAnswer *answer = load(answers[r]);
        worker.push_back(ms(t));
        t = clock_type::now();
        double cpu = cpuMs();
        page->applyStatus(answer, now);
        merge.push_back(ms(t));
        const auto painting = clock_type::now();
        settle(frame);
        paint.push_back(ms(painting));
        gui.push_back(ms(t));
        guiCpu.push_back(cpuMs() - cpu);

        answer = load(answers[r]);
        t = clock_type::now();
        cpu = cpuMs();
        page->applyStatus(answer, now);
        settle(frame);
        unchanged.push_back(ms(t));
        unchangedCpu.push_back(cpuMs() - cpu);
    }
    const double goal = n <= 1000 ? 5 : 50;
    printf("images %6d (rows %u), half changed: worker decode+load %7.2f ms | GUI thread merge %6.2f + paint %5.2f "
           "= %6.2f ms wall, %6.2f ms CPU (goal %.0f) | unchanged answer on the GUI thread: %.2f ms wall, %.2f ms CPU\n",
           n, page->rowCount(), median(worker), median(merge), median(paint), median(gui), median(guiCpu), goal,
           median(unchanged), median(unchangedCpu));
    page->Destroy();
    settle(frame);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000};
    int wxArgc = 1;
    wxApp::SetInstance(new benchApp);
    if (!wxEntryStart(wxArgc, argv))
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->CallOnInit();

    auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame->Show();
    settle(frame);
    for (int n : counts)
        run(frame, n);
    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
