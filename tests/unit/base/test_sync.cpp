// Mutexes, the auto-reset event, the polling wait and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kv_sync.h"

namespace {

TEST(Sync, SlotRules)
{
    pthread_mutex_t *m = nullptr;
    ASSERT_EQ(0, mutex_create(&m));
    EXPECT_EQ(1, mutex_create(&m));
    EXPECT_EQ(0, mutex_lock(m));
    EXPECT_EQ(0, mutex_unlock(m));
    EXPECT_EQ(0, mutex_destroy(&m));
    EXPECT_EQ(1, mutex_destroy(&m));

    thread_handle *t = nullptr;
    ASSERT_EQ(0, thread_alloc(&t));
    EXPECT_EQ(1, thread_join(t));  // never started
    EXPECT_EQ(0, thread_free(&t));
}

void *set_flag(void *arg)
{
    static_cast<std::atomic<int> *>(arg)->store(1);
    return nullptr;
}

TEST(Sync, ThreadRunsAndJoins)
{
    std::atomic<int> ran{0};
    thread_handle *t = nullptr;
    ASSERT_EQ(0, thread_alloc(&t));
    ASSERT_EQ(0, thread_start(t, set_flag, &ran));
    EXPECT_EQ(0, thread_join(t));
    EXPECT_EQ(1, ran.load());
    thread_free(&t);
}

TEST(Sync, SignalsCollapseIntoOneWait)
{
    sync_event *e = nullptr;
    ASSERT_EQ(0, event_create(&e));
    EXPECT_EQ(0, event_signal(e));
    EXPECT_EQ(0, event_signal(e));
    EXPECT_EQ(0, event_wait(e));  // returns at once
    EXPECT_EQ(0, e->flag);        // cleared: the next wait would block

    std::atomic<int> woke{0};
    std::thread waiter([&] {
        event_wait(e);
        woke = 1;
    });
    // the waiter stays blocked until a new signal arrives
    std::this_thread::yield();
    EXPECT_EQ(0, woke.load());
    event_signal(e);
    waiter.join();
    EXPECT_EQ(1, woke.load());
    EXPECT_EQ(0, event_destroy(&e));
}

struct poll_state {
    int calls = 0;
    int stop_at = 0;
};

int count_poll(void *data)
{
    auto *s = static_cast<poll_state *>(data);
    return ++s->calls >= s->stop_at;
}

TEST(Sync, PollingWaitStopsAtFirstYes)
{
    sync_event *e = nullptr;
    ASSERT_EQ(0, event_create(&e));
    poll_state s;
    s.stop_at = 2;
    EXPECT_EQ(0, event_wait_poll(e, &s, count_poll, 1000));
    EXPECT_EQ(2, s.calls);

    // already set on entry: no poll, success, flag kept
    event_signal(e);
    poll_state never;
    never.stop_at = 1;
    EXPECT_EQ(0, event_wait_poll(e, &never, count_poll, 1000));
    EXPECT_EQ(0, never.calls);
    EXPECT_EQ(1, e->flag);
    event_destroy(&e);
}

std::atomic<int> polls{0};

int note_poll(void *)
{
    polls.fetch_add(1);
    return 0;
}

TEST(Sync, PollingWaitCutShortBySignalFails)
{
    sync_event *e = nullptr;
    ASSERT_EQ(0, event_create(&e));
    int result = -1;
    std::thread waiter([&] { result = event_wait_poll(e, nullptr, note_poll, 2000); });
    // signal once the waiter has polled: it is then inside a two-second step
    while (polls.load() == 0)
        std::this_thread::yield();
    event_signal(e);
    waiter.join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(1, polls.load());
    EXPECT_EQ(1, e->flag);  // the polling wait does not clear the flag
    event_destroy(&e);
}

}  // namespace
