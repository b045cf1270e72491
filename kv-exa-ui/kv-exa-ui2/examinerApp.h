// The application object: owns the worker, the tool paths and the main frame.
#ifndef EXAMINERAPP_H
#define EXAMINERAPP_H

#include <atomic>

#include <wx/app.h>

#include "kv_work.h"

class examinerFrame;

class examinerApp : public wxApp {
public:
    kv_worker_thread *worker = nullptr;
    // Read by any thread through postFrameEvent; set on the GUI thread when the
    // frame is built and cleared when it is destroyed.
    std::atomic<examinerFrame *> frame{nullptr};
    // Quoted absolute tool paths, the first word of every command line.
    wxString exaPath, sshPath, winPath, acePath, imgPath;

    bool OnInit() override;
    int OnExit() override;
    // Hands a command to the worker; reports a failure.
    void dispatch(const wxString &command, kv_work_cb callback, void *data, int flags);
};

wxDECLARE_APP(examinerApp);

#endif
