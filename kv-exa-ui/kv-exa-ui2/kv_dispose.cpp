/*
 * Frees payloads on one background thread, started by the first put, so the caller does not pay
 * for destruction. put queues garbage under the lock and wakes the thread, which frees one item at
 * a time with the lock released. busy lets flush wait until nothing is queued or being freed. The
 * static instance's destructor sets stopping, lets the thread drain the queue and joins it. After
 * that, or when no thread can be started, put frees the garbage on the calling thread.
 */
#include "kv_dispose.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class disposer {
public:
    ~disposer()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void put(std::unique_ptr<kvPayload> garbage)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!thread.joinable() && !stopping) {
            try {
                thread = std::thread([this] { run(); });
            } catch (...) {
                hold.unlock();
                garbage.reset();  // no thread: free it here
                return;
            }
        }
        if (stopping) {
            hold.unlock();
            garbage.reset();
            return;
        }
        pending.push_back(std::move(garbage));
        hold.unlock();
        wake.notify_all();
    }

    void flush()
    {
        std::unique_lock<std::mutex> hold(lock);
        // busy is checked too, because an item being freed has already left the queue. Before any
        // put, flush returns at once.
        done.wait(hold, [this] { return pending.empty() && !busy; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The predicate also covers a spurious wakeup and a notify sent before this thread
            // began to wait.
            wake.wait(hold, [this] { return stopping || !pending.empty(); });
            while (!pending.empty()) {
                std::unique_ptr<kvPayload> garbage = std::move(pending.front());
                pending.pop_front();
                busy = true;
                // Freeing outside the lock lets put and flush proceed while a destructor runs.
                hold.unlock();
                garbage.reset();
                hold.lock();
                busy = false;
            }
            done.notify_all();
            // The queue was drained just above, so everything put before stopping is freed before
            // join returns.
            if (stopping)
                return;
        }
    }

    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<std::unique_ptr<kvPayload>> pending;
    std::thread thread;
    bool stopping = false;
    bool busy = false;
};

disposer &theDisposer()
{
    static disposer instance;
    return instance;
}

}  // namespace

void kv_dispose(std::unique_ptr<kvPayload> garbage)
{
    // A null payload is ignored and does not start the thread.
    if (garbage)
        theDisposer().put(std::move(garbage));
}

void kv_dispose_flush()
{
    theDisposer().flush();
}
