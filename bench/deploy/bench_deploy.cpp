// Deploy page at scale: a user file of 1,000 users with 10 hosts each (or the
// counts given as the first two arguments). Prints:
// - import: the file read, decoded and loaded, the users' rows appended, the
//   first five hundred status commands built and queued on the Queue page (the
//   others follow in later turns, measured with the drain) and the users
//   locked, then the pages painted; all of it on the GUI thread, as Import
//   Users does after its file dialog (goal: rows listed within 1 s),
// - drain: the worker runs every status command (a kv_ssh that answers at
//   once) and each answer reaches the page, until the Queue is empty and
//   every user is unlocked: its wall time, the GUI thread's CPU time as a
//   share of it (goal 10 %) and the longest GUI-thread turn (goal 100 ms),
// - the longest GUI-thread stall: the longest single step the window cannot
//   respond during the import and while the user with the most hosts is
//   selected,
// - status answers: 10,000 answers (one per host, alternating states) read on
//   the worker side, then applied on the GUI thread, where the selected
//   user's hosts are redrawn (goal: at most 100 ms of GUI-thread time in all).
// The session record is open, as in the console.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/log.h>

#include "benchSupport.h"
#include "consoleHost.h"
#include "deployCommands.h"
#include "deployPanel.h"
#include "kvListModel.h"
#include "kv_events.h"
#include "kv_json.h"
#include "kv_options.h"
#include "kv_record.h"
#include "kv_work.h"
#include "queuePanel.h"

namespace {

std::string userFile(int users, int hosts)
{
    std::vector<std::unique_ptr<deployUser>> records;
    for (int u = 0; u < users; u++) {
        auto user = std::make_unique<deployUser>();
        user->deployment = "ssh";
        user->authentication = u % 2 ? "key" : "password";
        user->administrator = u % 3 ? "sudo" : "su";
        user->keyPath = wxString::Format("/home/examiner/.ssh/id_%d", u);
        user->username = wxString::Format("admin%04d", u);
        user->password = wxString::Format("pass word %d 'q'", u);
        user->rootPassword = "root secret";
        user->infiniteSubject = u % 2 ? "yes" : "no";
        for (int h = 0; h < hosts; h++)
            user->addHost(wxString::Format("10.%d.%d.%d:22", u / 250, u % 250, h));
        records.push_back(std::move(user));
    }
    std::vector<const deployUser *> all(records.size());
    std::transform(records.begin(), records.end(), all.begin(), [](auto &r) { return r.get(); });
    kv_json_obj *doc = nullptr;
    char *text = nullptr;
    size_t length = 0;
    if (kv_user_file_build(all, &doc) || kv_json_obj_encode_(doc, &text, &length)) {
        fprintf(stderr, "failed to build the user file\n");
        exit(1);
    }
    std::string out(text, length - 1);
    free(text);
    kv_json_obj_free(&doc);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    const int users = argc > 1 ? atoi(argv[1]) : 1000;
    const int hosts = argc > 2 ? atoi(argv[2]) : 10;
    if (!startBenchApp(argc, argv))
        return 2;
    wxTheApp->CallOnInit();
    examinerApp &app = wxGetApp();

    char dir[] = "/tmp/kv-bench-deploy-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/users.json";
    const std::string text = userFile(users, hosts);
    // the status tool answers at once: every host installed and started
    const std::string tool = std::string(dir) + "/kv_ssh";
    const std::string script = "#!/bin/sh\necho '{\"is_executable_installed\": 1, \"is_executable_started\": 1}'\n";
    FILE *out = fopen(path.c_str(), "w");
    FILE *toolOut = fopen(tool.c_str(), "w");
    if (!out || !toolOut || fwrite(text.data(), 1, text.size(), out) != text.size() ||
        fwrite(script.data(), 1, script.size(), toolOut) != script.size() || fclose(out) || fclose(toolOut) ||
        chmod(tool.c_str(), 0700)) {
        fprintf(stderr, "failed to write the files in %s\n", dir);
        return 1;
    }
    if (!startBenchWorker(app, dir))
        return 1;

    auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
    kvToolPaths tools;
    tools[kvToolSsh] = wxString::FromUTF8(tool);
    consoleHost host(app.worker, tools);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    auto *page = new deployPanel(frame, host);
    auto *queue = new queuePanel(frame, host);
    host.attachQueue(queue);
    sizer->Add(page, 1, wxEXPAND);
    sizer->Add(queue, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    settle(frame);
    // the answers are delivered through the gate, here opened on the plain
    // window that holds the pages
    openFrameGate(frame);
    // a user is unlocked once its status commands have run, as the frame does
    frame->Bind(EVT_UNLOCK_ACTIVE, [page](wxCommandEvent &event) {
        std::unique_ptr<unlockTicket> ticket(static_cast<unlockTicket *>(event.GetClientData()));
        page->unlockKey(ticket->key);
    });

    // the file alone: read, decoded and loaded into records
    std::vector<std::unique_ptr<deployUser>> scratch;
    auto t0 = clock_type::now();
    kv_user_file_read(wxString::FromUTF8(path), scratch);
    const double loadMs = ms(t0);
    scratch.clear();

    // Import Users after its file dialog: one GUI-thread step
    auto t = clock_type::now();
    double cpu = threadMs();
    const size_t imported = deployCommands::importUsersFile(*page, host, wxString::FromUTF8(path));
    const unsigned queued = queue->rowCount();
    const double importMs = ms(t);
    t = clock_type::now();
    settle(frame);
    const double paintMs = ms(t);
    const double importCpu = threadMs() - cpu;
    const unsigned rows = static_cast<kvListModel *>(page->userList()->GetModel())->size();

    // the drain: the loop turns until the last command has gone and every
    // user's lock is released
    const std::vector<deployUser *> all = page->allUsers();
    auto drained = [&] {
        if (queue->rowCount() != 0)
            return false;
        for (const deployUser *user : all)
            if (user->busy)
                return false;
        return true;
    };
    double drainMs = 0, drainCpu = 0, drainTurn = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        turnProbe ticks(loop, drained);
        t = clock_type::now();
        cpu = threadMs();
        ticks.begin();
        loop.Run();
        ticks.Stop();
        drainMs = ms(t);
        drainCpu = threadMs() - cpu;
        drainTurn = ticks.longest;
    }
    size_t started = 0;
    for (const deployUser *user : all)
        for (const deployHost *record : user->hostList())
            started += record->started;

    // the examiner selects the last user: its hosts are listed
    deployUser *last = page->allUsers().back();
    t = clock_type::now();
    page->selectUser(last);
    settle(frame);
    const double selectMs = ms(t);

    // 10,000 status answers: read on the worker side, applied on the GUI thread
    std::vector<deployStatusAnswer *> answers;
    const char *texts[] = {R"({"is_executable_installed": 1, "is_executable_started": 1})",
                           R"({"is_executable_installed": 1, "is_executable_started": 0})"};
    t = clock_type::now();
    size_t n = 0;
    for (deployUser *user : page->allUsers())
        for (deployHost *record : user->hostList()) {
            auto *answer = new deployStatusAnswer;
            const char *output = texts[n++ % 2];
            answer->answer = kv_deploy_status_read(0, output, strlen(output), wxString(), {});
            answer->userKey = user->lockKey().utf8_string();
            answer->host = record->host;
            answers.push_back(answer);
        }
    const double readMs = ms(t);
    double applyMs = 0, longestApply = 0;
    cpu = threadMs();
    for (deployStatusAnswer *answer : answers) {
        auto one = clock_type::now();
        page->applyStatus(answer);
        const double step = ms(one);
        applyMs += step;
        longestApply = std::max(longestApply, step);
    }
    t = clock_type::now();
    settle(frame);
    const double answerPaint = ms(t);
    const double answerCpu = threadMs() - cpu;

    printf("users x hosts                %d x %d (%zu imported, %u rows; %u commands queued in the import step, the rest in later turns)\n", users, hosts,
           imported, rows, queued);
    printf("user file                    %8.1f KiB\n", text.size() / 1024.0);
    printf("import until rows listed     %8.1f ms = import %.1f (of which the file read, decoded and loaded %.1f) + "
           "paint %.1f (goal 1000)\n",
           importMs + paintMs, importMs, loadMs, paintMs);
    printf("  GUI-thread CPU time         %8.1f ms\n", importCpu);
    printf("drain                        %8.1f ms wall until the Queue is empty and every user unlocked (%zu hosts "
           "seen started)\n",
           drainMs, started);
    printf("  GUI-thread CPU time         %8.1f ms = %.1f %% of the drain (goal 10 %%), longest GUI-thread turn %.1f ms "
           "(goal 100)\n",
           drainCpu, 100.0 * drainCpu / drainMs, drainTurn);
    printf("longest GUI-thread stall     %8.1f ms (the import step; selecting a user and listing its hosts: %.1f)\n",
           std::max({importMs, paintMs, selectMs}), selectMs);
    printf("%zu status answers          worker read %.1f ms; GUI thread apply %.1f ms + paint %.1f ms = %.1f ms "
           "(goal 100), longest single answer %.3f ms\n",
           answers.size(), readMs, applyMs, answerPaint, applyMs + answerPaint, longestApply);
    printf("  GUI-thread CPU time         %8.1f ms\n", answerCpu);

    closeFrameGate(frame);
    frame->Destroy();
    stopBenchWorker(app);
    for (const std::string &file : std::initializer_list<std::string>{path, tool})
        unlink(file.c_str());
    rmdir(dir);
    wxEntryCleanup();
    return 0;
}
