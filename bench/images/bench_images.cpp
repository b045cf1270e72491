// Images page at scale: a status answer of n images (1,000 and 10,000, or the
// counts given as arguments) in which half of the images changed since the
// answer before (every second image read further). Prints, per count:
// - worker: the answer decoded and its records built (the status query's worker callback),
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

#include "benchSupport.h"
#include "imagePanel.h"
#include "kv_json.h"

namespace {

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

// What the status query's worker callback does with the answer on the worker thread.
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

void run(wxFrame *frame, int n)
{
    benchHost host("kv_img");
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
        double cpu = threadMs();
        page->applyStatus(answer, now);
        merge.push_back(ms(t));
        const auto painting = clock_type::now();
        settle(frame);
        paint.push_back(ms(painting));
        gui.push_back(ms(t));
        guiCpu.push_back(threadMs() - cpu);

        answer = load(answers[r]);
        t = clock_type::now();
        cpu = threadMs();
        page->applyStatus(answer, now);
        settle(frame);
        unchanged.push_back(ms(t));
        unchangedCpu.push_back(threadMs() - cpu);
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
    if (!startBenchApp(wxArgc, argv))
        return 2;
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
