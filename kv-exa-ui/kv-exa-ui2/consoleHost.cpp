/*
 * Routes the pages' commands. enqueue() hands them to the attached Queue page, which in turn
 * reaches the worker through dispatch() and cancel(). Refresh and unlock are queued as
 * non-cancellable echo commands whose callbacks do the real step. Without a queue or a worker, the
 * methods report the failure or return an empty answer instead.
 */
#include "consoleHost.h"

#include "kv_aux.h"
#include "kv_events.h"
#include "kv_log.h"
#include "lockObject.h"
#include "queuePanel.h"

namespace {
// The echo steps: a harmless command queued behind earlier ones, whose
// callback hands the step to the GUI thread.
kv_command echoStep(const char *text)
{
    return kv_command("echo").value(text);
}
}  // namespace

consoleHost::consoleHost(kv_worker_thread *worker, const kvToolPaths &tools) : work(worker), tools(tools) {}

bool consoleHost::enqueue(const kv_command &command, kv_work_cb callback, void *data, int flags)
{
    // Until attachQueue() runs, nothing can be queued: the command is reported and its callback
    // never runs.
    if (!queue) {
        SYSERR("failed to queue before the Queue page exists -- %s", command.display().utf8_str().data());
        return false;
    }
    return queue->enqueue(command, callback, data, flags);
}

void consoleHost::queueRefresh()
{
    enqueue(echoStep("refresh graphical interface"), kv_refresh_cb, nullptr, KV_WORK_NOCANCEL);
}

void consoleHost::queueUnlock(lockObject &object)
{
    object.busy = 1;
    auto *ticket = new unlockTicket{&object, object.lockKey()};
    // When queuing fails, no callback will ever receive the ticket, so it is freed here.
    if (!enqueue(echoStep("unlock active object"), kv_unlock_cb, ticket, KV_WORK_NOCANCEL))
        delete ticket;
    pageStateChanged();
}

bool consoleHost::queueIdle() const
{
    return !queue || queue->rowCount() == 0;
}

uint64_t consoleHost::lastQueued() const
{
    return queue ? queue->lastQueued() : 0;
}

const wxString &consoleHost::toolPath(kvTool tool) const
{
    // An index past the five entries falls back to the kvToolWin entry, so a bad kvTool still
    // yields a valid reference.
    return tools[size_t(tool) < tools.size() ? size_t(tool) : size_t(kvToolWin)];
}

void consoleHost::pageStateChanged()
{
    if (stateChanged)
        stateChanged();
}

bool consoleHost::dispatch(const kv_command &command, kv_work_cb callback, void *data, int flags, uint64_t *id)
{
    const wxString &shown = command.display();
    // A nonzero return from kv_worker_thread_dispatch means the command was not taken.
    if (!work || kv_worker_thread_dispatch(work, command, callback, data, flags, id)) {
        SYSERR("failed to dispatch -- '%s'", static_cast<const char *>(shown.utf8_str()));
        return false;
    }
    return true;
}

bool consoleHost::cancel(uint64_t id)
{
    // kv_worker_thread_cancel gives 0 only when the cancel succeeded.
    return work && kv_worker_thread_cancel(work, id) == 0;
}

unsigned consoleHost::commandsLeft() const
{
    return work ? kv_worker_thread_left(work) : 0;
}
