// Work queue and worker thread: commands run one at a time, in submission
// order, on one worker thread; each item's callback runs on that thread right
// after its command with the raw wait status and the captured output.
//
// Contract
// - 0 for success, 1 for failure (reported on syserr_channel).
// - Every dispatched item gets exactly one callback call. The worker drains
//   the queue to empty after each wake-up and only then looks at the stop
//   flag, so every item dispatched before kv_worker_thread_free runs and calls
//   back before it returns; dispatch after the flag is set is refused. Only a
//   worker that ended otherwise (a failed wait) leaves items, which are freed
//   without a callback.
// - The command runs from its argument vector (kv_command::argv), without a
//   shell, standard error folded into the captured output; a command with
//   no UTF-8 form (an empty vector) gets status 1 instead of running.
// - KV_WORK_CHAINED: the item runs only when the command run before it
//   succeeded; otherwise its callback gets that (non-zero) status and an empty
//   buffer, and the last status stays as it was.
// - Every item gets a unique id (never 0) at dispatch. kv_worker_thread_cancel
//   ends an item by its id: a waiting item is never run, the running item's
//   process group is ended (SIGTERM, then SIGKILL after a short grace). Either
//   way its callback still runs exactly once, in its turn, on the worker
//   thread, with a non-zero status and item->cancelled set; the cancelled
//   status counts as a failure for the KV_WORK_CHAINED items behind it.
//   KV_WORK_NOCANCEL items refuse to be cancelled.
// - The queue lock is never held while a command or a callback runs.
// - The item and the output buffer belong to the worker: a callback copies
//   what it needs before it returns.
#ifndef KV_WORK_H
#define KV_WORK_H

#include <string>
#include <vector>

#include <wx/string.h>

#include "kv_buffer.h"
#include "kv_command.h"
#include "kv_sync.h"

#define KV_WORK_CHAINED 0x1
// Never cancelled: the echo steps, whose callbacks must always run as queued.
#define KV_WORK_NOCANCEL 0x2
// Inactivity limit for a command's output, in seconds (the worker's default).
#define KV_WORK_TIMEOUT 120
// Status of a cancelled item that never started (as for a command that could
// not be started).
#define KV_WORK_CANCELLED_STATUS 1

struct kv_run_control;

struct kv_work;
typedef void (*kv_work_cb)(kv_work *item, int status, dyn_buffer *output);

struct kv_work {
    // What runs (its argument vector), the form reports and pages quote (its
    // display form, credentials masked) and the secrets its output is masked
    // with.
    kv_command command{wxString()};
    int flags;
    kv_work_cb callback;
    void *data;
    kv_work *prev;
    kv_work *next;
    uint64_t id;    // given at dispatch; 0 for an item not dispatched
    int cancelled;  // set (under the queue lock) by kv_worker_thread_cancel
    int ran;        // set by the worker before the callback: 1 when the
                    // command's program was started, 0 when it never ran
};

struct kv_work_queue {
    kv_work *root;
    pthread_mutex_t *lock;
};

struct kv_worker_thread {
    int stop;
    kv_work_queue *queue;
    sync_event *event;
    thread_handle *thread;
    // Inactivity limit of every command, KV_WORK_TIMEOUT unless changed
    // before the first dispatch.
    int timeout_s;
    // Called on the worker thread right before an item's command starts (not
    // for skipped or cancelled items); set before the first dispatch. It
    // must return quickly and must not dispatch or cancel.
    void (*started)(kv_work *item);
    // The item whose command runs (null between commands) and its cancel
    // handle; both guarded by the queue's lock.
    kv_work *running;
    kv_run_control *control;
    // 1 from the moment an item is taken from the queue until its callback
    // has returned (guarded by the queue's lock): what kv_worker_thread_left
    // counts beside the waiting items.
    int busy;
    uint64_t last_id;
};

int kv_work_init(kv_work **slot, const kv_command &command, kv_work_cb callback, void *data, int flags);
int kv_work_free(kv_work **slot);
// The secrets of the command the item runs (kv_command::secrets).
const std::vector<std::string> &kv_work_secrets(const kv_work *item);

int kv_work_queue_init(kv_work_queue **slot);
int kv_work_queue_push(kv_work_queue *queue, kv_work *item);
int kv_work_queue_next(kv_work_queue *queue, kv_work **item);
int kv_work_queue_remove(kv_work_queue *queue, kv_work *item);
int kv_work_queue_walk(kv_work_queue *queue, int (*visit)(kv_work *item, void *data), void *data);
int kv_work_queue_clear(kv_work_queue *queue);
int kv_work_queue_free(kv_work_queue **slot);

int kv_worker_thread_init(kv_worker_thread **slot);
// id, when not null, receives the item's id.
int kv_worker_thread_dispatch(kv_worker_thread *worker, const kv_command &command, kv_work_cb callback, void *data,
                              int flags, uint64_t *id = nullptr);
// A shell program (kv_command::shellLine of line, shown as shown when that is
// not empty).
int kv_worker_thread_dispatch(kv_worker_thread *worker, const wxString &line, kv_work_cb callback, void *data,
                              int flags, const wxString &shown = wxString(), uint64_t *id = nullptr);
// Any thread (a callback too). 0 when the item will end cancelled; 1 without
// a report when it cannot be: a KV_WORK_NOCANCEL item, or no item with this
// id is waiting or running (it has completed already).
int kv_worker_thread_cancel(kv_worker_thread *worker, uint64_t id);
// Any thread. Cancels every item still waiting (running too: the running
// item as well), as kv_worker_thread_cancel does one by one; items that
// refuse a cancel (KV_WORK_NOCANCEL) still run. The number of items that
// will end cancelled.
unsigned kv_worker_thread_cancel_all(kv_worker_thread *worker, bool running_too);
// Any thread. The items not yet completed: waiting in the queue (not those
// cancelled, which only wait for their turn to call back), and the one
// taken from the queue until its callback has returned (0 or 1).
unsigned kv_worker_thread_left(kv_worker_thread *worker);
// The worker thread's entry (argument: the worker): waits for a wake-up,
// ends on the stop flag, otherwise drains the queue to empty.
void *kv_worker_thread_cb(void *arg);
// Stops the thread (it first finishes the batch it is draining), then frees
// everything and empties the slot.
int kv_worker_thread_free(kv_worker_thread **slot);

#endif
