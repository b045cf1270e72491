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
// - The command runs as "<command> 2>&1", converted to UTF-8; a command with
//   no UTF-8 form gets status 1 instead of running as an empty line.
// - KV_WORK_CHAINED: the item runs only when the command run before it
//   succeeded; otherwise its callback gets that (non-zero) status and an empty
//   buffer, and the last status stays as it was.
// - The queue lock is never held while a command or a callback runs.
// - The item and the output buffer belong to the worker: a callback copies
//   what it needs before it returns.
#ifndef KV_WORK_H
#define KV_WORK_H

#include <wx/string.h>

#include "kv_buffer.h"
#include "kv_sync.h"

#define KV_WORK_CHAINED 0x1
// Inactivity limit for a command's output, in seconds.
#define KV_WORK_TIMEOUT 120

struct kv_work;
typedef void (*kv_work_cb)(kv_work *item, int status, dyn_buffer *output);

struct kv_work {
    wxString command;
    // The form reports may quote; empty: the command itself. A command that
    // carries a credential is given with its masked form here.
    wxString shown;
    int flags;
    kv_work_cb callback;
    void *data;
    kv_work *prev;
    kv_work *next;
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
};

int kv_work_init(kv_work **slot, const wxString &command, kv_work_cb callback, void *data, int flags);
int kv_work_free(kv_work **slot);

int kv_work_queue_init(kv_work_queue **slot);
int kv_work_queue_push(kv_work_queue *queue, kv_work *item);
int kv_work_queue_next(kv_work_queue *queue, kv_work **item);
int kv_work_queue_remove(kv_work_queue *queue, kv_work *item);
int kv_work_queue_walk(kv_work_queue *queue, int (*visit)(kv_work *item, void *data), void *data);
int kv_work_queue_clear(kv_work_queue *queue);
int kv_work_queue_free(kv_work_queue **slot);

int kv_worker_thread_init(kv_worker_thread **slot);
int kv_worker_thread_dispatch(kv_worker_thread *worker, const wxString &command, kv_work_cb callback,
                              void *data, int flags, const wxString &shown = wxString());
// The worker thread's entry (argument: the worker): waits for a wake-up,
// ends on the stop flag, otherwise drains the queue to empty.
void *kv_worker_thread_cb(void *arg);
// Stops the thread (it first finishes the batch it is draining), then frees
// everything and empties the slot.
int kv_worker_thread_free(kv_worker_thread **slot);

#endif
