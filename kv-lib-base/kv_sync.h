// Mutexes, an auto-reset event and thread handles over POSIX threads.
// 0 for success, 1 for failure; creation into an empty slot only.
#ifndef KV_SYNC_H
#define KV_SYNC_H

#include <pthread.h>

struct sync_event {
    int flag;  // 0 clear, 1 set; read and written only with mutex held
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

struct thread_handle {
    pthread_t id;
    int started;
};

int mutex_create(pthread_mutex_t **slot);
int mutex_destroy(pthread_mutex_t **slot);
int mutex_lock(pthread_mutex_t *mutex);
int mutex_unlock(pthread_mutex_t *mutex);

int event_create(sync_event **slot);
int event_destroy(sync_event **slot);
// Sets the flag and wakes one waiter; signals while nobody waits collapse.
int event_signal(sync_event *event);
// Waits until the flag is set, then clears it.
int event_wait(sync_event *event);
// Waits in steps of period_ms / 1000 whole seconds, calling poll(poll_data)
// after each step that timed out; a non-zero answer ends the wait with 0.
// A wake-up by a signal ends it with 1. The flag is not cleared; 0 when the
// flag was already set on entry.
int event_wait_poll(sync_event *event, void *poll_data, int (*poll)(void *), unsigned period_ms);

int thread_alloc(thread_handle **slot);
int thread_start(thread_handle *handle, void *(*entry)(void *), void *arg);
int thread_join(thread_handle *handle);
int thread_free(thread_handle **slot);

#endif
