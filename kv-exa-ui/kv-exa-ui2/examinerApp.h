// The application object: owns the worker, the tool paths and the main frame.
#ifndef EXAMINERAPP_H
#define EXAMINERAPP_H

#include <atomic>
#include <string>

#include <wx/app.h>

#include "kv_work.h"

class examinerFrame;

class examinerApp : public wxApp {
public:
    kv_worker_thread *worker = nullptr;
    // Set on the GUI thread when the frame is built and cleared when it is
    // destroyed; read on the GUI thread only (other threads reach the frame
    // through the gate of kv_events.h).
    std::atomic<examinerFrame *> frame{nullptr};
    // Quoted absolute tool paths, the first word of every command line; the
    // frame's host takes a copy of them.
    wxString exaPath, sshPath, winPath, acePath, imgPath;

    // Routes diagnostics, starts the worker, finds the tools, builds and shows
    // the frame. On failure the report also goes to standard error and false
    // ends the process (non-zero status) without a window.
    bool OnInit() override;
    // Stops the worker (after it has run every queued command), closes the
    // diagnostics channel.
    int OnExit() override;
    // The commands not yet completed (waiting or running), and cancelling
    // every waiting one; the running one too with runningToo.
    unsigned commandsLeft() const;
    void cancelWaiting(bool runningToo = false);

    // SIGTERM, SIGHUP and SIGINT quit the console like File > Quit without
    // the question (quitOnSignal). The handler only writes to a pipe that
    // the GUI thread's event loop watches. watchQuitSignals is called once
    // the frame is shown, unwatchQuitSignals when the console ends.
    void watchQuitSignals();
    void unwatchQuitSignals();
    // GUI thread: ends open modal dialogs first (and comes back once their
    // handlers have returned), then cancels every waiting command and the
    // running one and closes the frame, which ends every beacon; OnExit then
    // writes the record's shutdown line.
    void quitOnSignal();

    // The session record (kv_record_session): opened in the folder of
    // --record-dir or the default one, with its start-up line; *error is the
    // report to make when the folder cannot be written. closeRecord writes
    // the shut-down line and closes it.
    void openRecord(std::string *error);
    void closeRecord();

    // A failed wx assertion becomes a diagnostics report instead of a modal
    // dialog, so debug builds never block.
    void OnAssertFailure(const wxChar *file, int line, const wxChar *func, const wxChar *cond,
                         const wxChar *msg) override;
};

wxDECLARE_APP(examinerApp);

#endif
