// Deploy page at scale: a user file of 1,000 users with 10 hosts each (or the
// counts given as the first two arguments). Prints:
// - import: the file read, decoded and loaded, the users' rows appended, a
//   status command built and queued for every host and each user locked,
//   then the page painted; all of it on the GUI thread, as Import Users does
//   after its file dialog (goal: rows listed within 1 s),
// - the longest GUI-thread stall: the longest single step the window cannot
//   respond during the import and while the user with the most hosts is
//   selected,
// - status answers: 10,000 answers (one per host, alternating states) read on
//   the worker side, then applied on the GUI thread, where the selected
//   user's hosts are redrawn (goal: at most 100 ms of GUI-thread time in all).
// The host counts only the commands queued: the Queue page's rows are its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "benchSupport.h"
#include "deployCommands.h"
#include "deployPanel.h"
#include "kvListModel.h"
#include "kv_json.h"

namespace {

// The page's host: commands are counted and their caller data freed, as the
// worker would after running them.
class countingHost : public benchHost {
public:
    countingHost() : benchHost("'/usr/lib/korvane/kv_ssh'") {}
    bool enqueue(const kv_command &command, kv_work_cb, void *data, int) override
    {
        queued++;
        bytes += command.line().length();
        delete static_cast<deployWork *>(data);
        return true;
    }
    void queueUnlock(lockObject &object) override
    {
        object.busy = 1;
        locks++;
    }

    size_t queued = 0, locks = 0, bytes = 0;
};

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

    char path[] = "/tmp/kv-bench-users-XXXXXX";
    const int fd = mkstemp(path);
    const std::string text = userFile(users, hosts);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        fprintf(stderr, "failed to write %s\n", path);
        return 1;
    }
    close(fd);

    auto *frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 800));
    countingHost host;
    auto *page = new deployPanel(frame, host);
    frame->Show();
    settle(frame);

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
    const double importMs = ms(t);
    t = clock_type::now();
    settle(frame);
    const double paintMs = ms(t);
    const double importCpu = threadMs() - cpu;
    const unsigned rows = static_cast<kvListModel *>(page->userList()->GetModel())->size();
    unlink(path);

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

    printf("users x hosts                %d x %d (%zu imported, %u rows; %zu status commands, %zu locks)\n", users,
           hosts, imported, rows, host.queued, host.locks);
    printf("user file                    %8.1f KiB\n", text.size() / 1024.0);
    printf("import until rows listed     %8.1f ms = import %.1f (of which the file read, decoded and loaded %.1f) + "
           "paint %.1f (goal 1000)\n",
           importMs + paintMs, importMs, loadMs, paintMs);
    printf("  GUI-thread CPU time         %8.1f ms\n", importCpu);
    printf("longest GUI-thread stall     %8.1f ms (the import step; selecting a user and listing its hosts: %.1f)\n",
           std::max({importMs, paintMs, selectMs}), selectMs);
    printf("%zu status answers          worker read %.1f ms; GUI thread apply %.1f ms + paint %.1f ms = %.1f ms "
           "(goal 100), longest single answer %.3f ms\n",
           answers.size(), readMs, applyMs, answerPaint, applyMs + answerPaint, longestApply);
    printf("  GUI-thread CPU time         %8.1f ms\n", answerCpu);

    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
