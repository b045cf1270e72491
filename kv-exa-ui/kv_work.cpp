// Work queue and worker thread.
#include "kv_work.h"

#include <new>

#include <pthread.h>

#include "kv_log.h"
#include "kv_misc.h"

// ---- items -----------------------------------------------------------------

int kv_work_init(kv_work **slot, const kv_command &command, kv_work_cb callback, void *data, int flags)
{
    if (slot == nullptr || *slot != nullptr)
        return SYSERR("invalid parameter");
    kv_work *item = new (std::nothrow) kv_work;
    if (item == nullptr)
        return SYSERR("out of memory");
    item->command = command;
    item->flags = flags;
    item->callback = callback;
    item->data = data;
    item->prev = item;
    item->next = item;
    item->id = 0;
    item->cancelled = 0;
    item->ran = 0;
    *slot = item;
    return 0;
}

int kv_work_free(kv_work **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    delete *slot;
    *slot = nullptr;
    return 0;
}

const std::vector<std::string> &kv_work_secrets(const kv_work *item)
{
    static const std::vector<std::string> none;
    return item != nullptr ? item->command.secrets() : none;
}

// ---- queue -----------------------------------------------------------------

namespace {

// Runs change(queue) with the queue's lock held; the lock is never held
// longer than one ring change or walk.
template <typename F> int locked(kv_work_queue *queue, F change)
{
    if (queue == nullptr)
        return SYSERR("invalid parameter");
    if (mutex_lock(queue->lock) != 0)
        return SYSERR("failed to lock queue object");
    int result = change();
    if (mutex_unlock(queue->lock) != 0)
        return SYSERR("failed to unlock queue object");
    return result;
}

}  // namespace

int kv_work_queue_init(kv_work_queue **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return SYSERR("invalid parameter");
    kv_work_queue *queue = new (std::nothrow) kv_work_queue;
    if (queue == nullptr)
        return SYSERR("out of memory");
    queue->root = nullptr;
    queue->lock = nullptr;
    if (mutex_create(&queue->lock) != 0) {
        delete queue;
        return SYSERR("failed to create lock object");
    }
    if (kv_work_init(&queue->root, kv_command::shellLine("root"), nullptr, nullptr, 0) != 0) {
        mutex_destroy(&queue->lock);
        delete queue;
        return SYSERR("failed to create work object");
    }
    *slot = queue;
    return 0;
}

int kv_work_queue_push(kv_work_queue *queue, kv_work *item)
{
    if (item == nullptr)
        return SYSERR("invalid parameter");
    return locked(queue, [&] {
        // the tail is the item before the root
        ring_insert_after(queue->root->prev, item);
        return 0;
    });
}

int kv_work_queue_next(kv_work_queue *queue, kv_work **item)
{
    if (item == nullptr)
        return SYSERR("invalid parameter");
    return locked(queue, [&] {
        kv_work *oldest = queue->root->next;
        if (oldest == queue->root)
            return 1;
        ring_unlink(oldest);
        *item = oldest;
        return 0;
    });
}

int kv_work_queue_remove(kv_work_queue *queue, kv_work *item)
{
    if (item == nullptr)
        return SYSERR("invalid parameter");
    return locked(queue, [&] {
        ring_unlink(item);
        return 0;
    });
}

int kv_work_queue_walk(kv_work_queue *queue, int (*visit)(kv_work *item, void *data), void *data)
{
    if (visit == nullptr)
        return SYSERR("invalid parameter");
    return locked(queue, [&] {
        for (kv_work *item = queue->root->next; item != queue->root; item = item->next) {
            if (visit(item, data) != 0)
                break;
        }
        return 0;
    });
}

int kv_work_queue_clear(kv_work_queue *queue)
{
    return locked(queue, [&] {
        while (queue->root->next != queue->root) {
            kv_work *item = queue->root->next;
            ring_unlink(item);
            kv_work_free(&item);
        }
        return 0;
    });
}

int kv_work_queue_free(kv_work_queue **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    kv_work_queue *queue = *slot;
    int result = kv_work_queue_clear(queue);
    kv_work_free(&queue->root);
    if (mutex_destroy(&queue->lock) != 0)
        result = 1;
    delete queue;
    *slot = nullptr;
    return result;
}

// ---- worker ----------------------------------------------------------------

namespace {

// The stop flag is written by the destroying thread and read by the worker
// and by dispatch (which a callback may call on the worker thread).
int stop_requested(const kv_worker_thread *worker)
{
    return __atomic_load_n(&worker->stop, __ATOMIC_ACQUIRE);
}

// Runs one item's command from its argument vector; its wait status, or 1
// when it could not start. The worker's cancel handle is armed; it is
// disarmed on every path.
int run_item(kv_worker_thread *worker, const kv_work *item, dyn_buffer *buffer)
{
    const std::vector<std::string> &args = item->command.argv();
    // A command that has no UTF-8 form is refused rather than run with a
    // wrong argument.
    if (args.empty()) {
        kv_run_control_finish(worker->control);
        return SYSERR("failed to convert command to UTF-8");
    }
    std::vector<const char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const wxScopedCharBuffer shown = item->command.display().utf8_str();
    return kv_run_buffer(argv.data(), buffer, worker->timeout_s, shown.data(), worker->control);
}

// Under the lock: unlinks the oldest item and, unless it was cancelled while
// it waited, makes it the running one with the cancel handle armed, so that
// a cancel finds it in one place or the other at every moment.
int take_next(kv_worker_thread *worker, kv_work **item, bool *run)
{
    return locked(worker->queue, [&] {
        kv_work *oldest = worker->queue->root->next;
        if (oldest == worker->queue->root)
            return 1;
        ring_unlink(oldest);
        *item = oldest;
        worker->busy = 1;
        *run = oldest->cancelled == 0;
        if (*run) {
            worker->running = oldest;
            kv_run_control_arm(worker->control);
        }
        return 0;
    });
}

// Under the lock: the running item is over; true when it was cancelled.
bool end_running(kv_worker_thread *worker)
{
    bool cancelled = false;
    locked(worker->queue, [&] {
        cancelled = worker->running != nullptr && worker->running->cancelled != 0;
        worker->running = nullptr;
        return 0;
    });
    return cancelled;
}

}  // namespace

void *kv_worker_thread_cb(void *arg)
{
    kv_worker_thread *worker = static_cast<kv_worker_thread *>(arg);
    // named, so that ps -L, a debugger and the tests can tell it apart
    pthread_setname_np(pthread_self(), "kv-worker");
    dyn_buffer *buffer = nullptr;
    if (dyn_buffer_create(&buffer, 256) != 0) {
        SYSERR("failed to create buffer object");
        return nullptr;
    }
    // The status of the command run last, across batches; a chained item as
    // the very first item runs.
    int last_status = 0;
    for (;;) {
        if (event_wait(worker->event) != 0) {
            SYSERR("failed to wait on cond object");
            break;
        }
        // The stop flag is looked at only after a wake-up and after the
        // batch has run to empty: the wake-up of a stop can be the one that
        // also carries the last dispatches, and those still run.
        kv_work *item = nullptr;
        bool run = false;
        while (take_next(worker, &item, &run) == 0) {
            buffer->used = 0;
            int status = last_status;
            if (!run) {
                // cancelled while it waited: never started
                status = KV_WORK_CANCELLED_STATUS;
                last_status = status;
            } else if ((item->flags & KV_WORK_CHAINED) != 0 && last_status != 0) {
                kv_run_control_finish(worker->control);
                end_running(worker);
            } else {
                if (worker->started != nullptr)
                    worker->started(item);
                status = run_item(worker, item, buffer);
                item->ran = kv_run_control_started(worker->control) ? 1 : 0;
                if (end_running(worker) && status == 0)
                    status = KV_WORK_CANCELLED_STATUS;
                last_status = status;
            }
            if (item->callback != nullptr)
                item->callback(item, status, buffer);
            kv_work_free(&item);
            locked(worker->queue, [&] {
                worker->busy = 0;
                return 0;
            });
        }
        if (stop_requested(worker))
            break;
    }
    dyn_buffer_destroy(&buffer);
    return nullptr;
}

int kv_worker_thread_init(kv_worker_thread **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return SYSERR("invalid parameters");
    kv_worker_thread *worker = new (std::nothrow) kv_worker_thread();
    if (worker == nullptr)
        return SYSERR("out of memory");
    worker->timeout_s = KV_WORK_TIMEOUT;
    const char *failure = nullptr;
    if (kv_work_queue_init(&worker->queue) != 0)
        failure = "failed to create queue object";
    else if (kv_run_control_create(&worker->control) != 0)
        failure = "failed to create control object";
    else if (event_create(&worker->event) != 0)
        failure = "failed to create cond object";
    else if (thread_alloc(&worker->thread) != 0)
        failure = "failed to create thread object";
    else if (thread_start(worker->thread, kv_worker_thread_cb, worker) != 0)
        failure = "failed to start worker thread";
    if (failure != nullptr) {
        kv_worker_thread_free(&worker);
        return SYSERR("%s", failure);
    }
    *slot = worker;
    return 0;
}

int kv_worker_thread_dispatch(kv_worker_thread *worker, const wxString &line, kv_work_cb callback, void *data,
                              int flags, const wxString &shown, uint64_t *id)
{
    return kv_worker_thread_dispatch(worker, kv_command::shellLine(line, shown), callback, data, flags, id);
}

int kv_worker_thread_dispatch(kv_worker_thread *worker, const kv_command &command, kv_work_cb callback, void *data,
                              int flags, uint64_t *id)
{
    if (worker == nullptr)
        return SYSERR("invalid parameter");
    if (stop_requested(worker))
        return SYSERR("failed on worker thread sentinel");
    kv_work *item = nullptr;
    if (kv_work_init(&item, command, callback, data, flags) != 0)
        return SYSERR("failed to create work object");
    // kept aside: once pushed, the item belongs to the worker and may be gone
    const uint64_t given = __atomic_add_fetch(&worker->last_id, 1, __ATOMIC_RELAXED);
    item->id = given;
    if (kv_work_queue_push(worker->queue, item) != 0) {
        kv_work_free(&item);
        return SYSERR("failed to push work object on work queue");
    }
    if (event_signal(worker->event) != 0) {
        kv_work_queue_remove(worker->queue, item);
        kv_work_free(&item);
        return SYSERR("failed to signal worker thread");
    }
    if (id != nullptr)
        *id = given;
    return 0;
}

int kv_worker_thread_cancel(kv_worker_thread *worker, uint64_t id)
{
    if (worker == nullptr || id == 0)
        return 1;
    // The lock orders this against take_next and end_running: the item is
    // either waiting in the ring or the running one, never in between.
    int result = 1;
    locked(worker->queue, [&] {
        kv_work *running = worker->running;
        if (running != nullptr && running->id == id) {
            if ((running->flags & KV_WORK_NOCANCEL) == 0 && kv_run_control_cancel(worker->control) == 0) {
                running->cancelled = 1;
                result = 0;
            }
            return 0;
        }
        for (kv_work *item = worker->queue->root->next; item != worker->queue->root; item = item->next) {
            if (item->id == id) {
                if ((item->flags & KV_WORK_NOCANCEL) == 0) {
                    item->cancelled = 1;
                    result = 0;
                }
                break;
            }
        }
        return 0;
    });
    return result;
}

unsigned kv_worker_thread_cancel_all(kv_worker_thread *worker, bool running_too)
{
    if (worker == nullptr)
        return 0;
    unsigned cancelled = 0;
    locked(worker->queue, [&] {
        kv_work *running = worker->running;
        if (running_too && running != nullptr && running->cancelled == 0 &&
            (running->flags & KV_WORK_NOCANCEL) == 0 && kv_run_control_cancel(worker->control) == 0) {
            running->cancelled = 1;
            cancelled++;
        }
        for (kv_work *item = worker->queue->root->next; item != worker->queue->root; item = item->next) {
            if (item->cancelled == 0 && (item->flags & KV_WORK_NOCANCEL) == 0) {
                item->cancelled = 1;
                cancelled++;
            }
        }
        return 0;
    });
    return cancelled;
}

unsigned kv_worker_thread_left(kv_worker_thread *worker)
{
    if (worker == nullptr)
        return 0;
    unsigned left = 0;
    locked(worker->queue, [&] {
        // a cancelled item waits only for its turn to call back
        for (kv_work *item = worker->queue->root->next; item != worker->queue->root; item = item->next)
            left += item->cancelled == 0;
        left += worker->busy;
        return 0;
    });
    return left;
}

int kv_worker_thread_free(kv_worker_thread **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    kv_worker_thread *worker = *slot;
    if (worker->thread != nullptr && worker->thread->started) {
        __atomic_store_n(&worker->stop, 1, __ATOMIC_RELEASE);
        if (event_signal(worker->event) != 0 || thread_join(worker->thread) != 0) {
            // The thread may still be running: leave its worker alive rather
            // than free what it uses.
            *slot = nullptr;
            return SYSERR("failed to stop worker thread");
        }
    }
    thread_free(&worker->thread);
    event_destroy(&worker->event);
    kv_run_control_destroy(&worker->control);
    // items still queued belong to a thread that has ended: freed unrun
    kv_work_queue_free(&worker->queue);
    delete worker;
    *slot = nullptr;
    return 0;
}
