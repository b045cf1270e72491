// The work queue and the worker: order, one callback per item, chained
// items, folded standard error, long commands, and the stop rules.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_log.h"
#include "kv_work.h"

namespace {

// Collects completions from the worker thread.
struct Recorder {
    // One completion as seen by record_cb. used is the buffer length including its NUL, so output
    // "abc" records 4 and a skipped item records 0.
    struct Entry {
        int id;
        int status;
        uint64_t used;
        std::string output;  // without the trailing NUL
        int cancelled;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> entries;
    // active counts callbacks in progress. overlapped turns true if a second callback enters while
    // another is between its two locked sections, which would mean callbacks ran at the same time.
    int active = 0;
    bool overlapped = false;

    // Waits at most 60 seconds for n completions and returns false on timeout, so a hung worker
    // fails the test instead of blocking it.
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return entries.size() >= n; });
    }
};

// Given to the worker as the item's user data; it tells record_cb which recorder to fill and which
// case a completion belongs to.
struct Ticket {
    Recorder *recorder;
    int id;
};

// Completion callback for dispatched items. It checks that any output ends in a NUL, strips that
// NUL, appends one Entry under the lock and then wakes wait_for.
void record_cb(kv_work *item, int status, dyn_buffer *output)
{
    Ticket *t = static_cast<Ticket *>(item->data);
    Recorder &r = *t->recorder;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (++r.active > 1)
            r.overlapped = true;
    }
    std::string text;
    if (output->used > 0) {
        EXPECT_EQ('\0', output->bytes[output->used - 1]);
        text.assign(reinterpret_cast<char *>(output->bytes), output->used - 1);
    }
    std::lock_guard<std::mutex> hold(r.lock);
    r.entries.push_back({t->id, status, output->used, text, item->cancelled});
    r.active--;
    r.changed.notify_all();
}

struct WorkCase {
    wxString command;
    int flags;
    int status;
    bool runs;  // false: skipped (or never started): the buffer stays empty
    std::string output;
};

TEST(Worker, RunsItemsInOrderWithOneCallbackEach)
{
    // 300 KiB of argument makes the command too long to start, so that case fails with status 1
    // and one report, without running.
    const std::string long_command = "echo " + std::string(300 * 1024, 'x');
    // Statuses are wait statuses: "exit 3" gives 3 * 256 = 768 and "exit 1" gives 256. A chained
    // item runs only while the last status is 0; otherwise it is skipped and repeats the last
    // status, so "echo x" and "echo y" both show 768. A non-chained item always runs, so "echo
    // after" runs after the failed long command and brings the last status back to 0, which lets
    // "echo w" run.
    const std::vector<WorkCase> cases = {
        {"echo first", KV_WORK_CHAINED, 0, true, "first\n"},  // the last status starts at 0
        {"printf abc", 0, 0, true, "abc"},
        {"sh -c 'echo oops >&2'", 0, 0, true, "oops\n"},  // standard error is folded in
        {"exit 3", 0, 768, true, ""},
        {"echo x", KV_WORK_CHAINED, 768, false, ""},
        {"echo y", KV_WORK_CHAINED, 768, false, ""},
        {wxString::FromUTF8(long_command.c_str()), 0, 1, false, ""},  // too long for the shell
        {"echo after", 0, 0, true, "after\n"},
        {"exit 1", 0, 256, true, ""},
        {"echo z", KV_WORK_CHAINED, 256, false, ""},
        {wxString::FromUTF8("printf '\xc3\xbc\xe2\x82\xac'"), 0, 0, true, "\xc3\xbc\xe2\x82\xac"},
        {"echo w", KV_WORK_CHAINED, 0, true, "w\n"},
    };
    SyserrCapture capture;
    Recorder recorder;
    std::vector<Ticket> tickets;
    for (size_t i = 0; i < cases.size(); i++)
        tickets.push_back({&recorder, static_cast<int>(i)});
    kv_worker_thread *worker = nullptr;
    ASSERT_EQ(0, kv_worker_thread_init(&worker));

    // Every item is queued before any waiting, so the worker drains them as one batch; each must
    // come back in dispatch order with its own id.
    for (size_t i = 0; i < cases.size(); i++)
        ASSERT_EQ(0, kv_worker_thread_dispatch(worker, cases[i].command, record_cb, &tickets[i], cases[i].flags));
    ASSERT_TRUE(recorder.wait_for(cases.size()));
    EXPECT_EQ(0, kv_worker_thread_free(&worker));
    EXPECT_EQ(nullptr, worker);

    ASSERT_EQ(cases.size(), recorder.entries.size());
    EXPECT_FALSE(recorder.overlapped);
    for (size_t i = 0; i < cases.size(); i++) {
        const Recorder::Entry &e = recorder.entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(i), e.id);
        EXPECT_EQ(cases[i].status, e.status);
        // An item that ran records its output length plus the NUL, and a skipped one records an
        // empty buffer.
        EXPECT_EQ(cases[i].runs ? cases[i].output.size() + 1 : 0u, e.used);
        EXPECT_EQ(cases[i].output, e.output);
    }
    std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    // The only report is the failure of the long command, matched on its first characters.
    EXPECT_EQ(0u, messages[0].rfind("failed to execute command -- echo xxx", 0));
}

// A command given with a masked form is reported only by that form: a
// credential on the line never reaches the diagnostics channel.
TEST(Worker, ReportsQuoteTheMaskedFormOnly)
{
    // The secret makes the command too long to start, which forces a failure report. The test then
    // checks that this report carries only the masked text passed as the sixth argument.
    const std::string secret = "hunter2-" + std::string(300 * 1024, 's');
    SyserrCapture capture;
    Recorder recorder;
    Ticket ticket{&recorder, 0};
    kv_worker_thread *worker = nullptr;
    ASSERT_EQ(0, kv_worker_thread_init(&worker));
    ASSERT_EQ(0, kv_worker_thread_dispatch(worker, wxString::FromUTF8(("kv_ssh install -p " + secret).c_str()),
                                           record_cb, &ticket, 0, "kv_ssh install -p ********"));
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(0, kv_worker_thread_free(&worker));
    EXPECT_EQ(1, recorder.entries[0].status);
    std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    // Compared whole, so no part of the real command line may appear in the report.
    EXPECT_EQ("failed to execute command -- kv_ssh install -p ********", messages[0]);
}

// A command starts from its argument vector, not through a shell: a value
// that a shell would expand, split, quote-strip or take for an option arrives
// as one argument, unchanged, and nothing in it runs; a credential is in the
// process table once (the tool's own arguments, no shell's copy beside them).
TEST(Worker, RunsTheArgumentVectorWithoutAShell)
{
    ScratchDir scratch;
    const std::string planted = scratch / "planted";
    // Each value aims at a different shell behaviour: command substitution in two spellings,
    // nested quotes, an embedded newline, option-like words, the empty string, a ';' followed by a
    // command, and variable and glob expansion. Three of them would create the planted file if a
    // shell ran them.
    const std::vector<std::string> values = {
        "$(touch " + planted + ")", "`touch " + planted + "`", "it's \"quoted\" 'twice'", "one\ntwo", "-n",
        "--json", "", "a b;touch " + planted, "$HOME *",
    };
    kv_command command(KV_PROBE_PATH);
    for (const std::string &value : values)
        command.value(wxString::FromUTF8(value.data(), value.size()));
    // Building the secret from the process id and the scratch path makes it unique to this run, so
    // counting it in the process table cannot match another process.
    const std::string secret = "kv-secret-" + std::to_string(getpid()) + "-" + scratch.path();
    kv_command counted(KV_PROCS_PROBE_PATH);
    counted.secret(wxString::FromUTF8(secret.c_str()));
    // secret() records the value as a secret of the command, and it must be the only one.
    ASSERT_EQ((std::vector<std::string>{secret}), counted.secrets());

    Recorder recorder;
    Ticket tickets[] = {{&recorder, 0}, {&recorder, 1}};
    kv_worker_thread *worker = nullptr;
    ASSERT_EQ(0, kv_worker_thread_init(&worker));
    ASSERT_EQ(0, kv_worker_thread_dispatch(worker, command, record_cb, &tickets[0], 0));
    ASSERT_EQ(0, kv_worker_thread_dispatch(worker, counted, record_cb, &tickets[1], 0));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(0, kv_worker_thread_free(&worker));
    EXPECT_EQ(0, recorder.entries[0].status);
    // The probe writes out its arguments, and they must parse back to the values exactly and in
    // order.
    EXPECT_EQ(values, parse_probe(recorder.entries[0].output));
    EXPECT_NE(0, access(planted.c_str(), F_OK)) << "a value was run by a shell";
    EXPECT_EQ(0, recorder.entries[1].status);
    // The counting probe prints how many processes carry the secret; "1" means no shell process
    // held a second copy of it.
    EXPECT_EQ("1\n", recorder.entries[1].output);
}

// The secrets of an item are those of the command it runs.
TEST(Worker, AnItemCarriesTheSecretsOfItsCommand)
{
    kv_work *item = nullptr;
    // The builder chain mixes plain words, values and secrets in one argument vector.
    ASSERT_EQ(0, kv_work_init(&item, kv_command("/x/kv_ssh").word("-p").secret("pw1").value("v").secret("pw2"),
                              nullptr, nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"pw1", "pw2"}), kv_work_secrets(item));
    // display() puts eight asterisks in place of each secret wherever it stands, while argv()
    // keeps the real values in their positions.
    EXPECT_EQ("/x/kv_ssh -p ******** v ********", std::string(item->command.display().utf8_str()));
    EXPECT_EQ((std::vector<std::string>{"/x/kv_ssh", "-p", "pw1", "v", "pw2"}), item->command.argv());
    kv_work_free(&item);
    // A null item has no secrets.
    EXPECT_TRUE(kv_work_secrets(nullptr).empty());
}

// Stop while a batch drains: every item of the batch still runs and calls
// back, and a dispatch made after the stop flag is set is refused.
struct StopState {
    // Shared by the test and gated_cb. gate holds the first callback until the stop flag is up,
    // and late_dispatch records what the dispatch made inside that callback returned; it stays -1
    // until that dispatch runs.
    Recorder recorder;
    kv_worker_thread *worker = nullptr;
    std::mutex lock;
    std::condition_variable opened;
    bool gate = false;
    int late_dispatch = -1;
};

// Global because the callback receives only the item, whose data already holds a Ticket.
StopState *stop_state;

// Blocks the worker in the first callback until the opener thread has seen the stop flag, then
// tries a dispatch that must be refused, and finally records the item as record_cb does. The
// refused dispatch reuses item->data, so had it been accepted it would show up as a fourth entry.
void gated_cb(kv_work *item, int status, dyn_buffer *output)
{
    StopState &s = *stop_state;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        s.opened.wait(hold, [&] { return s.gate; });
    }
    s.late_dispatch = kv_worker_thread_dispatch(s.worker, "echo late", record_cb, item->data, 0);
    record_cb(item, status, output);
}

TEST(Worker, StopLetsTheBatchFinishAndRefusesLaterDispatch)
{
    SyserrCapture capture;
    StopState state;
    stop_state = &state;
    Ticket tickets[] = {{&state.recorder, 0}, {&state.recorder, 1}, {&state.recorder, 2}};
    ASSERT_EQ(0, kv_worker_thread_init(&state.worker));
    ASSERT_EQ(0, kv_worker_thread_dispatch(state.worker, "echo a", gated_cb, &tickets[0], 0));
    ASSERT_EQ(0, kv_worker_thread_dispatch(state.worker, "echo b", record_cb, &tickets[1], 0));
    // The chained third item still runs because the two items before it succeed.
    ASSERT_EQ(0, kv_worker_thread_dispatch(state.worker, "echo c", record_cb, &tickets[2], KV_WORK_CHAINED));

    // opens the gate once the stop flag is up, while the first callback waits
    kv_worker_thread *watched = state.worker;
    // Polls the worker's stop field with acquire ordering until free raises it, then opens the
    // gate. This ordering makes sure the late dispatch happens after the stop flag is set.
    std::thread opener([&] {
        while (__atomic_load_n(&watched->stop, __ATOMIC_ACQUIRE) == 0)
            sched_yield();
        std::lock_guard<std::mutex> hold(state.lock);
        state.gate = true;
        state.opened.notify_all();
    });
    // Freeing through a copy leaves state.worker untouched, because gated_cb still reads it for
    // its late dispatch while free waits for the batch.
    kv_worker_thread *slot = state.worker;
    EXPECT_EQ(0, kv_worker_thread_free(&slot));
    // free returns only after the batch has drained, and that drain needed the opener to open the
    // gate first.
    opener.join();

    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(1, state.late_dispatch);
    ASSERT_EQ(3u, state.recorder.entries.size());
    const char *outputs[] = {"a\n", "b\n", "c\n"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i, state.recorder.entries[i].id);
        EXPECT_EQ(outputs[i], state.recorder.entries[i].output);
    }
    // The only report expected; the three commands add none.
    EXPECT_EQ(std::vector<std::string>{"failed on worker thread sentinel"}, capture.messages());
}

// Cancel: a waiting item never runs, the running one is ended; each still
// gets its one callback, in order; chained items behind a cancelled one are
// skipped; echo steps refuse.
std::mutex started_lock;
// Ids of the items passed to the worker's started hook, in call order. The lock guards it because
// the hook runs on the worker thread.
std::vector<int> started_ids;

// Hook installed as worker->started; it records the ticket id of each item that actually starts,
// so items that never start are absent.
void record_start(kv_work *item)
{
    std::lock_guard<std::mutex> hold(started_lock);
    started_ids.push_back(static_cast<Ticket *>(item->data)->id);
}

TEST(Worker, CancelEndsWaitingAndRunningItemsWithOneCallbackEach)
{
    ScratchDir scratch;
    struct CancelCase {
        std::string command;
        int flags;
        bool cancel;
        int cancel_result;
        bool status_zero;
        int cancelled;
        bool started;
        std::string output;
    };
    // cancel says whether the test cancels the item, cancel_result what that cancel must return,
    // status_zero whether the final status is 0, cancelled the flag seen in the callback, and
    // started whether the hook ran. Item 0 blocks the worker in a sleep after touching "up". Item
    // 1 waits and is cancelled, and item 2 is chained behind it and skipped without being marked.
    // Item 3 refuses the cancel with 1 and still runs, and item 4 runs normally.
    const std::vector<CancelCase> cases = {
        {"echo begun; touch " + scratch / "up" + "; exec sleep 600", 0, true, 0, false, 1, true, "begun\n"},
        {"touch " + scratch / "never", 0, true, 0, false, 1, false, ""},
        {"touch " + scratch / "chained", KV_WORK_CHAINED, false, 0, false, 0, false, ""},
        {"echo 'unlock active object'", KV_WORK_NOCANCEL, true, 1, true, 0, true, "unlock active object\n"},
        {"echo next", 0, false, 0, true, 0, true, "next\n"},
    };
    SyserrCapture capture;
    Recorder recorder;
    std::vector<Ticket> tickets;
    for (size_t i = 0; i < cases.size(); i++)
        tickets.push_back({&recorder, static_cast<int>(i)});
    started_ids.clear();
    kv_worker_thread *worker = nullptr;
    ASSERT_EQ(0, kv_worker_thread_init(&worker));
    // Installed before any dispatch so that every start is seen.
    worker->started = record_start;
    std::vector<uint64_t> ids(cases.size(), 0);
    for (size_t i = 0; i < cases.size(); i++)
        ASSERT_EQ(0, kv_worker_thread_dispatch(worker, wxString::FromUTF8(cases[i].command.c_str()), record_cb,
                                               &tickets[i], cases[i].flags, wxString(), &ids[i]));
    EXPECT_EQ(ids.size(), std::set<uint64_t>(ids.begin(), ids.end()).size()) << "ids are unique";
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 0u));

    // Waits up to 3000 * 10 ms = 30 s for item 0 to show that it is running.
    for (int i = 0; i < 3000 && !exists(scratch / "up"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(scratch / "up"));
    // waiting ones first, then the running one
    for (size_t i = cases.size(); i-- > 0;)
        if (cases[i].cancel) {
            // Going from the back marks the waiting items before the running one is ended; ending
            // item 0 first could let the worker start item 1 before its cancel arrived.
            EXPECT_EQ(cases[i].cancel_result, kv_worker_thread_cancel(worker, ids[i])) << i;
        }
    ASSERT_TRUE(recorder.wait_for(cases.size()));
    // Cancel answers 1 both for an id whose item has completed and for an id that was never
    // issued.
    EXPECT_EQ(1, kv_worker_thread_cancel(worker, ids.back())) << "completed";
    EXPECT_EQ(1, kv_worker_thread_cancel(worker, ids.back() + 1000)) << "unknown";
    EXPECT_EQ(0, kv_worker_thread_free(&worker));

    ASSERT_EQ(cases.size(), recorder.entries.size());
    std::vector<int> expect_started;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        const Recorder::Entry &e = recorder.entries[i];
        EXPECT_EQ(static_cast<int>(i), e.id);
        // The ended sleep gives a nonzero status but keeps the output it wrote before it was
        // ended.
        EXPECT_EQ(cases[i].status_zero, e.status == 0) << e.status;
        EXPECT_EQ(cases[i].cancelled, e.cancelled);
        EXPECT_EQ(cases[i].output, e.output);
        if (cases[i].started)
            expect_started.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(expect_started, started_ids);
    // Neither the cancelled waiting item nor the chained one behind it ran its command.
    EXPECT_FALSE(exists(scratch / "never"));
    EXPECT_FALSE(exists(scratch / "chained"));
    EXPECT_TRUE(capture.messages().empty());
}

// Quitting with work left: the worker counts what is left (waiting and
// running) and cancels every waiting item at once, the running one only when
// asked; echo steps still run.
TEST(Worker, CountsWhatIsLeftAndCancelsEveryWaitingItem)
{
    ScratchDir scratch;
    // Two passes over the same queue. With running_too false, cancel_all spares the running item;
    // with true it ends that item as well. In both passes the NOCANCEL echo step is neither
    // counted nor marked.
    const struct {
        bool running_too;
        unsigned cancelled;       // what cancel_all answers
        std::vector<int> marked;  // item->cancelled of each item, in order
    } cases[] = {
        {false, 2, {0, 1, 1, 0}},
        {true, 3, {1, 1, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.running_too ? "running too" : "waiting only");
        // Each pass uses its own marker files because both passes share one scratch directory.
        const std::string up = scratch / (c.running_too ? "up-all" : "up-waiting");
        const std::string release = scratch / (c.running_too ? "go-all" : "go-waiting");
        // Item 0 touches "up" and then loops until the release file exists, so it keeps running
        // until it is released or cancelled.
        const std::vector<std::pair<std::string, int>> items = {
            {"touch " + up + "; while [ ! -e " + release + " ]; do sleep 0.05; done", 0},
            {"touch " + scratch / "never1", 0},
            {"touch " + scratch / "never2", 0},
            {"echo 'refresh graphical interface'", KV_WORK_NOCANCEL},
        };
        Recorder recorder;
        std::vector<Ticket> tickets;
        for (size_t i = 0; i < items.size(); i++)
            tickets.push_back({&recorder, static_cast<int>(i)});
        kv_worker_thread *worker = nullptr;
        ASSERT_EQ(0, kv_worker_thread_init(&worker));
        EXPECT_EQ(0u, kv_worker_thread_left(worker));
        for (size_t i = 0; i < items.size(); i++)
            ASSERT_EQ(0, kv_worker_thread_dispatch(worker, wxString::FromUTF8(items[i].first.c_str()), record_cb,
                                                   &tickets[i], items[i].second));
        for (int i = 0; i < 3000 && !exists(up); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(exists(up));
        // The running item plus the three waiting ones.
        EXPECT_EQ(4u, kv_worker_thread_left(worker));

        EXPECT_EQ(c.cancelled, kv_worker_thread_cancel_all(worker, c.running_too));
        // Items already marked are not counted a second time.
        EXPECT_EQ(0u, kv_worker_thread_cancel_all(worker, c.running_too)) << "nothing more to cancel";
        if (!c.running_too) {
            EXPECT_EQ(2u, kv_worker_thread_left(worker)) << "the running item and the echo step";
            // Only the waiting-only pass releases item 0; in the other pass it ends only through
            // cancellation.
            write_file(release, "");
        }
        ASSERT_TRUE(recorder.wait_for(items.size()));
        // The left count may lag behind the last callback, so it is polled for up to 500 * 10 ms =
        // 5 s.
        for (int i = 0; i < 500 && kv_worker_thread_left(worker) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0u, kv_worker_thread_left(worker));
        EXPECT_EQ(0, kv_worker_thread_free(&worker));
        ASSERT_EQ(items.size(), recorder.entries.size());
        for (size_t i = 0; i < items.size(); i++)
            EXPECT_EQ(c.marked[i], recorder.entries[i].cancelled) << i;
        EXPECT_EQ("refresh graphical interface\n", recorder.entries[3].output);
        EXPECT_FALSE(exists(scratch / "never1"));
        EXPECT_FALSE(exists(scratch / "never2"));
    }
}

// The limit starts at KV_WORK_TIMEOUT. Lowered to 1 second, it makes a command that is silent for
// 2 seconds produce a read-timeout report, while the recorded status is still that of "exit 3",
// 768.
TEST(Worker, InactivityLimitIsAFieldOfTheWorker)
{
    SyserrCapture capture;
    Recorder recorder;
    Ticket ticket{&recorder, 0};
    kv_worker_thread *worker = nullptr;
    ASSERT_EQ(0, kv_worker_thread_init(&worker));
    EXPECT_EQ(KV_WORK_TIMEOUT, worker->timeout_s);
    worker->timeout_s = 1;
    ASSERT_EQ(0, kv_worker_thread_dispatch(worker, "sleep 2; exit 3", record_cb, &ticket, 0));
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(0, kv_worker_thread_free(&worker));
    EXPECT_EQ(768, recorder.entries[0].status);
    EXPECT_TRUE(capture.has("timeout from reading file descriptor"));
}

// Walk callback that appends each item's command line as UTF-8 and returns 0 for every item.
int collect(kv_work *item, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(item->command.line().utf8_str()));
    return 0;
}

// Lists the queue's command lines in walk order and expects the walk itself to succeed.
std::vector<std::string> commands_of(kv_work_queue *queue)
{
    std::vector<std::string> out;
    EXPECT_EQ(0, kv_work_queue_walk(queue, collect, &out));
    return out;
}

TEST(WorkQueue, RingKeepsOrderAroundItsRoot)
{
    SyserrCapture capture;
    kv_work_queue *queue = nullptr;
    // A new queue holds only a root item whose command line is "root"; the items pushed later form
    // a ring with it.
    ASSERT_EQ(0, kv_work_queue_init(&queue));
    EXPECT_EQ(1, kv_work_queue_init(&queue));  // slot not empty
    EXPECT_EQ("root", std::string(queue->root->command.line().utf8_str()));

    kv_work *items[3] = {nullptr, nullptr, nullptr};
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0, kv_work_init(&items[i], kv_command::shellLine(names[i]), nullptr, nullptr, 0));
        EXPECT_EQ(items[i], items[i]->next);  // a new item links to itself
        // Each push adds the item before the root, so a walk from the root sees the items in push
        // order.
        ASSERT_EQ(0, kv_work_queue_push(queue, items[i]));
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), commands_of(queue));

    // remove unlinks the item and points its links back at itself, so it can be freed on its own.
    ASSERT_EQ(0, kv_work_queue_remove(queue, items[1]));
    EXPECT_EQ(items[1], items[1]->prev);
    kv_work_free(&items[1]);
    kv_work *next = nullptr;
    // next takes the first item after the root and hands it to the caller, who frees it.
    ASSERT_EQ(0, kv_work_queue_next(queue, &next));
    EXPECT_EQ(items[0], next);
    kv_work_free(&next);
    EXPECT_EQ((std::vector<std::string>{"three"}), commands_of(queue));

    ASSERT_EQ(0, kv_work_queue_clear(queue));  // frees "three"
    EXPECT_EQ(queue->root, queue->root->next);
    EXPECT_EQ(1, kv_work_queue_next(queue, &next));  // empty: quiet
    // The one report comes from the second init, since next on the empty queue adds none.
    EXPECT_EQ(std::vector<std::string>{"invalid parameter"}, capture.messages());
    EXPECT_EQ(0, kv_work_queue_free(&queue));
    EXPECT_EQ(nullptr, queue);
    // Freeing a slot that is already null returns 1.
    EXPECT_EQ(1, kv_work_free(&next));  // empty slot
}

}  // namespace
