// The host of the console's pages: it hands their commands to the Queue page
// (which submits them to the worker this host was given), queues the busy and
// refresh steps, holds the tool paths found at start-up as data, and tells
// whoever listens that a page's state changed (the frame points that at its
// menus). The pages and the verbs only see it as a pageHost; the Queue page
// dispatches and cancels through it. GUI thread only.
#ifndef CONSOLEHOST_H
#define CONSOLEHOST_H

#include <array>
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "pageHost.h"
#include "queuePanel.h"


// The stored (quoted) path of every tool, by kvTool; empty for an optional
// tool that was not found.
typedef std::array<wxString, 5> kvToolPaths;

class consoleHost : public pageHost, public queueRunner {
public:
    // worker: where commands run (not owned; it outlives the host).
    consoleHost(kv_worker_thread *worker, const kvToolPaths &tools);

    // The Queue page every command goes through; set once it exists.
    void attachQueue(queuePanel *page) { queue = page; }
    // Called whenever a page's state changed.
    void onStateChanged(std::function<void()> hook) { stateChanged = std::move(hook); }

    // pageHost
    bool enqueue(const kv_command &command, kv_work_cb callback, void *data = nullptr, int flags = 0) override;
    void queueUnlock(lockObject &object) override;
    void queueRefresh() override;
    bool queueIdle() const override;
    uint64_t lastQueued() const override;
    const wxString &toolPath(kvTool tool) const override;
    // Replaces the path of one tool (a tool that went missing: tests).
    void setToolPath(kvTool tool, const wxString &path) { tools.at(size_t(tool)) = path; }
    void pageStateChanged() override;

    // Hands a command to the worker; a failure is reported naming the
    // command by its display form (credentials masked) and gives false (the
    // callback never runs). id, when given, receives the worker's id of the
    // command.
    bool dispatch(const kv_command &command, kv_work_cb callback, void *data, int flags,
                  uint64_t *id = nullptr) override;
    // Cancels a waiting or running command by its id; false when it cannot
    // be (not cancellable, or already done).
    bool cancel(uint64_t id) override;
    // The commands not yet completed (waiting or running).
    unsigned commandsLeft() const;
    kv_worker_thread *worker() const { return work; }

private:
    kv_worker_thread *work;
    kvToolPaths tools;
    queuePanel *queue = nullptr;
    std::function<void()> stateChanged;
};

#endif
