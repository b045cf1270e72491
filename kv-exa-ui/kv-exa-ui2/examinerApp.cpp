#include "examinerApp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>

#include "consolePanel.h"
#include "consoleHost.h"
#include "examinerFrame.h"
#include "examinerStatus.h"
#include "kv_aux.h"
#include "kv_command.h"
#include "kv_log.h"
#include "kv_options.h"
#include "kv_record.h"
#include "queuePanel.h"
#include "quitWindow.h"

namespace {
// The tools looked up at start, in order; kv_win is optional.
struct toolSlot {
    const char *name;
    wxString examinerApp::*path;
    const char *missing;  // null: optional
};

const toolSlot startTools[] = {
    {"kv_ace", &examinerApp::acePath, "failed to find kv_ace on $PATH"},
    {"kv_img", &examinerApp::imgPath, "failed to find kv_img on $PATH"},
    {"kv_exa", &examinerApp::exaPath, "failed to find kv_exa on $PATH"},
    {"kv_ssh", &examinerApp::sshPath, "failed to find kv_ssh on $PATH"},
    {"kv_win", &examinerApp::winPath, nullptr},
};
}  // namespace

namespace {

// The termination signals reach the GUI thread through this pipe: the
// handler only writes one byte (async-signal-safe), the event loop reads.
int quitPipe[2] = {-1, -1};
const int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(quitPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

class quitPipeReader : public wxEventLoopSourceHandler {
public:
    void OnReadWaiting() override
    {
        char bytes[64];
        bool any = false;
        while (read(quitPipe[0], bytes, sizeof bytes) > 0)
            any = true;
        if (any)
            wxGetApp().quitOnSignal();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

quitPipeReader quitReader;
wxEventLoopSource *quitSource = nullptr;

}  // namespace

bool examinerApp::OnInit()
{
    // Until the frame takes over, reports go to the toolkit's log and, so that
    // a failed start is readable on the terminal as well, to standard error.
    if (log_channel_reopen_sink(&syserr_channel, kv_syslog_logmessage, stderr)) {
        SYSERR("failed to route syserr");
        return false;
    }
    if (kv_worker_thread_init(&worker)) {
        SYSERR("failed to create worker thread object");
        return false;
    }
    // the Queue page marks the running command (set before any dispatch)
    worker->started = kv_queue_started;
    for (const toolSlot &tool : startTools) {
        wxString &path = this->*tool.path;
        path.clear();
        if (kv_find_path(tool.name, path) && tool.missing) {
            SYSERR("%s", tool.missing);
            return false;
        }
    }
    // The record opens before the frame queues its first commands; a
    // folder that cannot be written is reported once the Output page exists.
    std::string recordError;
    openRecord(&recordError);
    examinerFrame *built =
        new examinerFrame(6000, worker, kvToolPaths{exaPath, acePath, imgPath, sshPath, winPath});
    frame = built;
    built->onDestroyed([this, built] {
        if (frame == built)
            frame = nullptr;
    });
    if (!built->Show()) {
        // The frame is not shown: its own reports go back to the start-up sink.
        built->Destroy();
        log_channel_reopen_sink(&syserr_channel, kv_syslog_logmessage, stderr);
        closeRecord();
        SYSERR("failed to create the examiner frame object");
        return false;
    }
    // The examiner sees which tool programs this session uses.
    wxLogMessage("%s", wxString::FromUTF8("Korvane\u00ae Management Console ") + kvVersionText());
    for (const toolSlot &tool : startTools) {
        const wxString &path = this->*tool.path;
        wxLogMessage("%s: %s", tool.name, path.empty() ? wxString("not found") : path);
    }
    if (recordError.empty())
        wxLogMessage("session record: %s", kv_record_path_text(kv_record_session().path()));
    else
        SYSERR("%s", recordError.c_str());
    watchQuitSignals();
    return true;
}

int examinerApp::OnExit()
{
    unwatchQuitSignals();
    if (worker)
        kv_worker_thread_free(&worker);
    // every command has ended: a window still counting them has nothing left
    std::vector<quitWindow *> counting;
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *left = dynamic_cast<quitWindow *>(window))
            counting.push_back(left);
    for (quitWindow *left : counting)
        left->workerEnded();
    // every command has called back: the record is complete
    closeRecord();
    // an empty slot is simply left empty
    log_channel_close(&syserr_channel);
    return 0;
}

void examinerApp::openRecord(std::string *error)
{
    kv_record &record = kv_record_session();
    const std::string &chosen = kv_options_current().recordDir;
    const std::string folder = chosen.empty() ? kv_record_default_folder() : chosen;
    if (record.open(folder, int64_t(time(nullptr)), error))
        return;
    // A failed write is reported on the GUI thread: the failing line may be
    // a report itself, written while the diagnostics channel is held.
    record.setFailureHook([](const std::string &message) {
        if (wxTheApp)
            wxTheApp->CallAfter([message] { SYSERR("%s", message.c_str()); });
    });
    std::vector<std::pair<std::string, wxString>> tools;
    for (const toolSlot &tool : startTools) {
        const wxString &path = this->*tool.path;
        tools.emplace_back(tool.name, path);
    }
    record.startup(kvVersionText(), tools);
}

void examinerApp::closeRecord()
{
    kv_record &record = kv_record_session();
    if (!record.isOpen())
        return;
    record.shutdown();
    record.setFailureHook(nullptr);
    record.close();
}

unsigned examinerApp::commandsLeft() const
{
    return worker ? kv_worker_thread_left(worker) : 0;
}

void examinerApp::cancelWaiting(bool runningToo)
{
    if (worker)
        kv_worker_thread_cancel_all(worker, runningToo);
}

void examinerApp::watchQuitSignals()
{
    if (quitPipe[0] < 0 && pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SYSERR_ERRNO("failed to watch termination signals");
        return;
    }
    if (!quitSource)
        quitSource = wxEventLoopBase::AddSourceForFD(quitPipe[0], &quitReader, wxEVENT_SOURCE_INPUT);
    if (!quitSource) {
        SYSERR("failed to watch termination signals");
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : quitSignals)
        sigaction(sig, &action, nullptr);
}

void examinerApp::unwatchQuitSignals()
{
    // While the last commands end, a second signal ends the process the
    // ordinary way (the guards of the commands still end their groups).
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig : quitSignals)
        sigaction(sig, &plain, nullptr);
    delete quitSource;
    quitSource = nullptr;
    // the pipe stays: a handler that already runs may still write to it
}

void examinerApp::quitOnSignal()
{
    // A modal dialog runs its own loop inside a handler that still uses the
    // frame: it is ended first, and the quit comes back once that handler
    // has returned.
    std::vector<wxDialog *> modal;
    std::vector<quitWindow *> quitting;
    for (wxWindow *window : wxTopLevelWindows) {
        if (auto *dialog = dynamic_cast<wxDialog *>(window)) {
            if (dialog->IsModal())
                modal.push_back(dialog);
        } else if (auto *left = dynamic_cast<quitWindow *>(window)) {
            quitting.push_back(left);
        }
    }
    bool ended = false;
    for (wxDialog *dialog : modal) {
        dialog->EndModal(wxID_CANCEL);
        ended = true;
    }
    // The toolkit's own message boxes run a loop of their own, unknown to
    // wx: they get the answer a closed box gives.
    GList *windows = gtk_window_list_toplevels();
    for (GList *at = windows; at; at = at->next) {
        GtkWidget *widget = GTK_WIDGET(at->data);
        bool ours = false;
        for (wxDialog *dialog : modal)
            ours = ours || dialog->GetHandle() == widget;
        if (!ours && GTK_IS_DIALOG(widget) && gtk_window_get_modal(GTK_WINDOW(widget)) &&
            gtk_widget_get_visible(widget)) {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
            ended = true;
        }
    }
    g_list_free(windows);
    // (a dialog that will not end does not keep the console from quitting
    // for ever)
    static int rounds = 0;
    if (ended && ++rounds < 50) {
        CallAfter(&examinerApp::quitOnSignal);
        return;
    }
    rounds = 0;
    wxLogMessage("termination signal: quitting");
    cancelWaiting(true);
    for (quitWindow *left : quitting)
        left->Destroy();
    if (examinerFrame *shown = frame)
        shown->Close(true);
}

void examinerApp::OnAssertFailure(const wxChar *file, int line, const wxChar *func, const wxChar *cond,
                                  const wxChar *msg)
{
    syserr_report(wxString(file).utf8_str(), wxString(func).utf8_str(), line, "assertion failed -- %s%s%s",
                  static_cast<const char *>(wxString(cond).utf8_str()), msg && *msg ? ": " : "",
                  static_cast<const char *>(wxString(msg ? msg : wxT("")).utf8_str()));
}
