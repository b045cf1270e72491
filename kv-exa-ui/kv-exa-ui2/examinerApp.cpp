#include "examinerApp.h"

#include <cstdio>
#include <ctime>

#include <wx/log.h>

#include "consolePanel.h"
#include "examinerFrame.h"
#include "examinerStatus.h"
#include "kv_aux.h"
#include "kv_log.h"
#include "kv_options.h"
#include "kv_record.h"
#include "queuePanel.h"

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
    examinerFrame *built = new examinerFrame(6000);
    frame = built;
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
        wxLogMessage("%s: %s", tool.name, path.empty() ? wxString("not found") : kv_shell_unescape_wxstring(path));
    }
    if (recordError.empty())
        wxLogMessage("session record: %s", kv_record_path_text(kv_record_session().path()));
    else
        SYSERR("%s", recordError.c_str());
    return true;
}

int examinerApp::OnExit()
{
    if (worker)
        kv_worker_thread_free(&worker);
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
        tools.emplace_back(tool.name, path.empty() ? wxString() : kv_shell_unescape_wxstring(path));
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

bool examinerApp::cancel(uint64_t id)
{
    return worker && kv_worker_thread_cancel(worker, id) == 0;
}

bool examinerApp::dispatch(const kv_command &command, kv_work_cb callback, void *data, int flags, uint64_t *id)
{
    const wxString &shown = command.display();
    if (!worker || kv_worker_thread_dispatch(worker, command.line(), callback, data, flags, shown, id)) {
        SYSERR("failed to dispatch -- '%s'", static_cast<const char *>(shown.utf8_str()));
        return false;
    }
    return true;
}

void examinerApp::OnAssertFailure(const wxChar *file, int line, const wxChar *func, const wxChar *cond,
                                  const wxChar *msg)
{
    syserr_report(wxString(file).utf8_str(), wxString(func).utf8_str(), line, "assertion failed -- %s%s%s",
                  static_cast<const char *>(wxString(cond).utf8_str()), msg && *msg ? ": " : "",
                  static_cast<const char *>(wxString(msg ? msg : wxT("")).utf8_str()));
}
