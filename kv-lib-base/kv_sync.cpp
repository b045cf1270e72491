// Mutexes, the auto-reset event and thread handles.
#include "kv_sync.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

// Allocates the mutex on the heap so the caller's slot holds the only pointer to it; a slot that
// is already full is refused and left untouched, and a failed init frees the memory so the slot
// stays empty.
int mutex_create(pthread_mutex_t **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return 1;
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr)
        return 1;
    if (pthread_mutex_init(m, nullptr) != 0) {
        free(m);
        return 1;
    }
    *slot = m;
    return 0;
}

int mutex_destroy(pthread_mutex_t **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    // The memory is freed and the slot emptied even when destroy fails, so the slot is always
    // empty afterwards and the failure shows only in the result.
    int result = pthread_mutex_destroy(*slot) != 0 ? 1 : 0;
    free(*slot);
    *slot = nullptr;
    return result;
}

int mutex_lock(pthread_mutex_t *mutex)
{
    return mutex == nullptr || pthread_mutex_lock(mutex) != 0 ? 1 : 0;
}

int mutex_unlock(pthread_mutex_t *mutex)
{
    return mutex == nullptr || pthread_mutex_unlock(mutex) != 0 ? 1 : 0;
}

int event_create(sync_event **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return 1;
    sync_event *e = static_cast<sync_event *>(calloc(1, sizeof(sync_event)));
    if (e == nullptr)
        return 1;
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        free(e);
        return 1;
    }
    // On a failed cond init the mutex that was already set up is destroyed before freeing, so no
    // half-built event reaches the slot.
    if (pthread_cond_init(&e->cond, nullptr) != 0) {
        pthread_mutex_destroy(&e->mutex);
        free(e);
        return 1;
    }
    e->flag = 0;
    *slot = e;
    return 0;
}

int event_destroy(sync_event **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    int result = 0;
    if (pthread_cond_destroy(&(*slot)->cond) != 0)
        result = 1;
    if (pthread_mutex_destroy(&(*slot)->mutex) != 0)
        result = 1;
    free(*slot);
    *slot = nullptr;
    return result;
}

int event_signal(sync_event *event)
{
    if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0)
        return 1;
    // The flag is set under the mutex, so a waiter cannot test it and then miss the wake-up before
    // its cond wait; the signal is sent after unlocking.
    event->flag = 1;
    if (pthread_mutex_unlock(&event->mutex) != 0)
        return 1;
    return pthread_cond_signal(&event->cond) != 0 ? 1 : 0;
}

int event_wait(sync_event *event)
{
    if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0)
        return 1;
    // The loop absorbs spurious wake-ups; a failing cond wait breaks out, and the result then
    // depends only on whether the flag was set in the meantime.
    while (event->flag == 0) {
        if (pthread_cond_wait(&event->cond, &event->mutex) != 0)
            break;
    }
    int result = 1;
    if (event->flag != 0) {
        // Clearing the flag while still holding the mutex makes the event auto-reset: one signal
        // releases one wait.
        event->flag = 0;
        result = 0;
    }
    if (pthread_mutex_unlock(&event->mutex) != 0)
        return 1;
    return result;
}

int event_wait_poll(sync_event *event, void *poll_data, int (*poll)(void *), unsigned period_ms)
{
    if (event == nullptr || poll == nullptr || pthread_mutex_lock(&event->mutex) != 0)
        return 1;
    // Deadlines are absolute wall-clock seconds from time(): period_ms 2500 gives a step of 2, and
    // any period under 1000 gives a step of 0, so each deadline is the current second.
    time_t step = static_cast<time_t>(period_ms / 1000);
    time_t previous = 0;
    int result = 0;
    bool ended = false;
    while (!ended && event->flag == 0) {
        time_t deadline = time(nullptr) + step;
        if (period_ms >= 1000) {
            // each step lasts into a new second
            while (deadline == previous)
                deadline = time(nullptr) + step;
        }
        // Keeps the last deadline so the next step can be made to end in a later second.
        previous = deadline;
        struct timespec until = {deadline, 0};
        int rc = pthread_cond_timedwait(&event->cond, &event->mutex, &until);
        // Only a timeout consults poll, and a zero answer keeps waiting; any other return code, a
        // signal's wake-up included, ends the wait with 1.
        if (rc == ETIMEDOUT) {
            if (poll(poll_data) != 0) {
                result = 0;
                ended = true;
            }
        } else {
            result = 1;
            ended = true;
        }
    }
    if (pthread_mutex_unlock(&event->mutex) != 0)
        return 1;
    return result;
}

int thread_alloc(thread_handle **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return 1;
    thread_handle *t = static_cast<thread_handle *>(calloc(1, sizeof(thread_handle)));
    if (t == nullptr)
        return 1;
    *slot = t;
    return 0;
}

int thread_start(thread_handle *handle, void *(*entry)(void *), void *arg)
{
    // started keeps a second thread from being created over a live id; thread_join clears it, so
    // the same handle can be started again.
    if (handle == nullptr || entry == nullptr || handle->started)
        return 1;
    if (pthread_create(&handle->id, nullptr, entry, arg) != 0)
        return 1;
    handle->started = 1;
    return 0;
}

int thread_join(thread_handle *handle)
{
    if (handle == nullptr || !handle->started)
        return 1;
    if (pthread_join(handle->id, nullptr) != 0)
        return 1;
    handle->started = 0;
    return 0;
}

int thread_free(thread_handle **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    // Frees only the handle and does not join a started thread, so call thread_join first.
    free(*slot);
    *slot = nullptr;
    return 0;
}
