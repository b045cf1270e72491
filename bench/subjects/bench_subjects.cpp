// Subjects page at scale: 50,000 subjects from each tool (or the count given
// as the first argument). Prints, in one run side by side:
// - decode: kv_json_obj_decode of the two cache documents,
// - each answer on screen: on the worker thread, the document decoded and its
//   records built; on the GUI thread, the records merged into the page and
//   painted (the kv_exa answer first, then the kv_ace one). The GUI-thread
//   part is the time the window cannot respond.
// - unchanged refresh: both answers applied again (every url listed),
// - changed refresh: 1% of the urls replaced.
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

#include "benchSupport.h"
#include "kvListModel.h"
#include "kv_aux.h"
#include "kv_json.h"
#include "subjectPanel.h"

namespace {

// One cache document of n subjects; urls from offset on (so the two tools
// list different subjects), the first `changed` of them renamed.
std::string document(int n, int offset, int changed)
{
    static const char *os[] = {"win", "osx", "sun", "aix", "lin", "bsd"};
    std::string text = "{\"subjects\": [";
    char element[768];
    for (int i = 0; i < n; i++) {
        int id = offset + i;
        snprintf(element, sizeof element,
                 "%s{\"address\": \"10.%d.%d.%d\", \"hostname\": \"%s-%06d\", \"module\": \"Enterprise\", "
                 "\"path\": \"/sub\", \"platform\": \"Platform %d x64\", \"port\": \"3262\", "
                 "\"seconds\": \"1344169942%08d\", \"subject_type\": \"%s\", \"time\": \"2026-12-14T05:23:41Z\", "
                 "\"uuid\": \"8ece6b64-f57b-49f8-a23e-%012d\", \"version\": \"7.4.%d.118\"}",
                 i ? ", " : "", (id >> 16) & 255, (id >> 8) & 255, id & 255, i < changed ? "renamed" : "host", id,
                 id % 7, id % 100000000, os[id % 6], id, id % 5);
        text += element;
        if (i < changed)  // a new url for the changed ones
            text.insert(text.rfind("\"path\": \"/sub\""), "\"_x\": 0, "), text.replace(text.rfind("/sub"), 4, "/new");
    }
    return text + "]}";
}

kv_json_obj *decode(const std::string &text)
{
    kv_json_obj *doc = nullptr;
    if (kv_json_obj_decode(&doc, text.c_str(), text.size() + 1)) {
        fprintf(stderr, "decode failed\n");
        exit(1);
    }
    return doc;
}

// What the worker thread does with one tool's answer.
kvSubjectAnswer *load(const std::string &text, kvTool tool)
{
    kv_json_obj *doc = decode(text);
    auto *answer = new kvSubjectAnswer;
    answer->records = std::make_unique<kv_subject_map>();
    kv_subject_cache_load(doc, nullptr, tool, *answer->records);
    kv_json_obj_free(&doc);
    return answer;
}

}  // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? atoi(argv[1]) : 50000;
    if (!startBenchApp(argc, argv))
        return 2;
    wxTheApp->CallOnInit();

    const std::string exa = document(n, 0, 0), ace = document(n, n, 0);
    const std::string exaChanged = document(n, 0, n / 100);

    std::vector<double> decodes;
    for (int r = 0; r < 5; r++) {
        auto t = clock_type::now();
        kv_json_obj *a = decode(exa), *b = decode(ace);
        decodes.push_back(ms(t));
        kv_json_obj_free(&a);
        kv_json_obj_free(&b);
    }

    auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
    benchHost host;
    auto *page = new subjectPanel(frame, host);
    frame->Show();
    settle(frame);

    // Each tool's answer arrives on its own: it is decoded and loaded on the
    // worker, then merged and painted on the GUI thread. The kv_ace answer
    // lands on a page that already shows the kv_exa rows.
    struct answer {
        const char *tool;
        const std::string *text;
        double decode, apply, paint, cpu;
    } answers[] = {{"kv_exa", &exa, 0, 0, 0, 0}, {"kv_ace", &ace, 0, 0, 0, 0}};
    for (answer &a : answers) {
        const kvTool tool = &a == answers ? kvToolExa : kvToolAce;
        auto t = clock_type::now();
        kvSubjectAnswer *loaded = load(*a.text, tool);
        a.decode = ms(t);
        t = clock_type::now();
        const double cpu = threadMs();
        page->applySubjectCache(tool, loaded);
        a.apply = ms(t);
        t = clock_type::now();
        settle(frame);
        a.paint = ms(t);
        a.cpu = threadMs() - cpu;
    }
    const unsigned rows = static_cast<kvListModel *>(page->subjectList()->GetModel())->size();

    std::vector<double> unchanged, changed, changedMerge, unchangedCpu, changedCpu;
    auto t = clock_type::now();
    for (int r = 0; r < 5; r++) {
        kvSubjectAnswer *a = load(exa, kvToolExa), *b = load(ace, kvToolAce);
        t = clock_type::now();
        double cpu = threadMs();
        page->applySubjectCache(kvToolExa, a);
        page->applySubjectCache(kvToolAce, b);
        unchanged.push_back(ms(t));
        unchangedCpu.push_back(threadMs() - cpu);
    }
    for (int r = 0; r < 2; r++) {
        kvSubjectAnswer *a = load(r % 2 ? exa : exaChanged, kvToolExa);
        t = clock_type::now();
        double cpu = threadMs();
        page->applySubjectCache(kvToolExa, a);
        changedMerge.push_back(ms(t));
        settle(frame);
        changed.push_back(ms(t));
        changedCpu.push_back(threadMs() - cpu);
    }

    printf("subjects per tool            %d (rows %u)\n", n, rows);
    printf("decode of both documents     %8.1f ms (median of 5)\n", median(decodes));
    for (const answer &a : answers)
        printf("%s answer on screen   %8.1f ms = worker: decode+load %.1f, GUI thread: merge %.1f + paint %.1f "
               "(GUI-thread CPU %.1f ms; limits: 1000 in all, 100 on the GUI thread)\n",
               a.tool, a.decode + a.apply + a.paint, a.decode, a.apply, a.paint, a.cpu);
    printf("both answers back to back   %8.1f ms\n", answers[0].decode + answers[0].apply + answers[0].paint +
                                                        answers[1].decode + answers[1].apply + answers[1].paint);
    printf("unchanged refresh (GUI merge) %7.1f ms (median of 5) = %.2f x decode (limit 2); GUI-thread CPU %.1f ms\n",
           median(unchanged), median(unchanged) / median(decodes), median(unchangedCpu));
    printf("1%% changed refresh + paint   %8.1f ms (mean of 2; GUI merge %.1f; GUI-thread CPU %.1f)\n",
           (changed[0] + changed[1]) / 2, (changedMerge[0] + changedMerge[1]) / 2, (changedCpu[0] + changedCpu[1]) / 2);

    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
