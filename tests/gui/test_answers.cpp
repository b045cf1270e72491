// Results crossing from background threads to the GUI thread: a delivery runs
// once, on the GUI thread, on the page that lives when it arrives; one that
// never runs (the gate closed, the page gone, the window dropping its events)
// is freed exactly once.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/thread.h>

#include "harness.h"
#include "kv_answer.h"
#include "kv_events.h"
#include "kv_json.h"

using namespace kvgui;

namespace {

// An answer that counts its living copies: a leak or a double free shows in
// the count (and to the sanitizers).
struct countedAnswer : kvAnswer<std::vector<std::string>> {
    static std::atomic<int> alive;
    countedAnswer() { alive++; }
    ~countedAnswer() override { alive--; }
};
std::atomic<int> countedAnswer::alive{0};

// A page as the console's pages are: it holds its kvAnswerPage and takes the
// answers handed to it.
struct probePage {
    std::vector<std::string> names;  // of every answer applied, in order
    int applied = 0;
    bool onGuiThread = true;
    bool hadRecords = false;
    kvAnswerPage<probePage> answers{this};

    void apply(countedAnswer *answer)
    {
        std::unique_ptr<countedAnswer> owned(answer);
        applied++;
        onGuiThread = onGuiThread && wxThread::IsMain();
        hadRecords = owned->records != nullptr;
        if (owned->records)
            names.insert(names.end(), owned->records->begin(), owned->records->end());
    }
};

// Loads the member names of the answer document, sorted.
struct probeQuery {
    static void visit(const char *key, size_t length, void *names)
    {
        static_cast<std::vector<std::string> *>(names)->emplace_back(key, length);
    }
    typedef countedAnswer answer;
    typedef probePage page;
    static std::unique_ptr<answer> load(kv_work *item, int status, dyn_buffer *output)
    {
        return kv_answer_load<answer>(item, status, output, "failed to decode probe list",
                                      [](kv_json_obj *doc, std::vector<std::string> &records) {
                                          kv_json_obj_each_key(doc, visit, &records);
                                          std::sort(records.begin(), records.end());
                                      });
    }
    static void apply(page &to, answer *loaded) { to.apply(loaded); }
};

// Runs the query's worker callback on another thread, as the worker does.
void answerFromWorker(const std::string &output, int status = 0)
{
    std::thread worker([&] {
        kv_work item{};
        item.command = kv_command::shellLine("probe --json");
        dyn_buffer *buffer = nullptr;
        ASSERT_EQ(0, dyn_buffer_create(&buffer, 64));
        // the runner's output ends with a NUL
        ASSERT_EQ(0, dyn_buffer_append(buffer, output.c_str(), output.size() + 1));
        kv_answer_cb<probeQuery>(&item, status, buffer);
        dyn_buffer_destroy(&buffer);
    });
    worker.join();
}

class answerDelivery : public idleFakeToolsConsole {
protected:
    void SetUp() override
    {
        idleFakeToolsConsole::SetUp();
        countedAnswer::alive = 0;
    }
};

TEST_F(answerDelivery, AnAnswerReachesItsPageOnTheGuiThreadOnce)
{
    probePage page;
    answerFromWorker(R"({"b": 1, "a": 2})");
    EXPECT_EQ(0, page.applied) << "the answer is applied by the GUI thread's event loop, not by the worker";
    ASSERT_TRUE(WaitFor([&] { return page.applied > 0; }, 10000));
    EXPECT_TRUE(page.onGuiThread);
    EXPECT_TRUE(page.hadRecords);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), page.names);
    // a second pass of the loop delivers nothing more
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(1, page.applied);
    EXPECT_EQ(0, countedAnswer::alive);
}

TEST_F(answerDelivery, AFailedQueryStillReachesItsPageWithoutRecords)
{
    probePage page;
    answerFromWorker("not json");
    ASSERT_TRUE(WaitFor([&] { return page.applied > 0; }, 10000));
    EXPECT_FALSE(page.hadRecords);
    EXPECT_EQ(0, countedAnswer::alive);
}

TEST_F(answerDelivery, AnswersArriveInTheOrderTheyWereHandedOver)
{
    probePage page;
    for (const char *name : {"one", "two", "three"})
        answerFromWorker(std::string("{\"") + name + "\": 0}");
    ASSERT_TRUE(WaitFor([&] { return page.applied == 3; }, 10000));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), page.names);
}

TEST_F(answerDelivery, AnAnswerWhosePageWentIsFreedUnapplied)
{
    auto page = std::make_unique<probePage>();
    answerFromWorker(R"({"a": 1})");
    EXPECT_EQ(1, countedAnswer::alive) << "on its way";
    page.reset();
    // the next page of that kind is the one answers reach from now on
    probePage later;
    WaitFor([] { return countedAnswer::alive == 0; }, 10000);
    EXPECT_EQ(0, countedAnswer::alive);
    EXPECT_EQ(1, later.applied) << "delivered to the page that lives when it arrives";
}

TEST_F(answerDelivery, WithThePageGoneTheAnswerIsFreed)
{
    {
        probePage page;
        answerFromWorker(R"({"a": 1})");
    }
    ASSERT_TRUE(WaitFor([] { return countedAnswer::alive == 0; }, 10000));
}

}  // namespace

// Without a console the gate is closed: nothing is queued anywhere and the
// answer is freed by the worker's callback at once.
TEST(answerGate, AClosedGateFreesTheAnswerAtOnce)
{
    ASSERT_EQ(nullptr, frame());
    ASSERT_FALSE(kv_gate_open());
    countedAnswer::alive = 0;
    probePage page;
    answerFromWorker(R"({"a": 1})");
    EXPECT_EQ(0, countedAnswer::alive);
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(0, page.applied);
}

// A delivery kv_deliver cannot queue stays with its caller (who may still
// free what it holds, or take it back).
TEST(answerGate, AClosedGateLeavesTheDeliveryWithTheCaller)
{
    ASSERT_FALSE(kv_gate_open());
    countedAnswer::alive = 0;
    auto made = std::make_unique<kvAnswerDelivery<probeQuery>>();
    made->answer = std::make_unique<countedAnswer>();
    std::unique_ptr<kvDelivery> delivery(std::move(made));
    EXPECT_FALSE(kv_deliver(delivery));
    ASSERT_NE(nullptr, delivery);
    EXPECT_EQ(1, countedAnswer::alive);
    delivery.reset();
    EXPECT_EQ(0, countedAnswer::alive);
}

// The window the gate belongs to goes before it handled what was queued on
// it: every pending delivery is freed with its event, none runs.
TEST(answerGate, DeliveriesPendingWhenTheWindowGoesAreFreedUnrun)
{
    ASSERT_FALSE(kv_gate_open());
    countedAnswer::alive = 0;
    probePage page;
    auto *target = new wxEvtHandler;
    openFrameGate(target);
    EXPECT_TRUE(kv_gate_open());
    for (int i = 0; i < 3; i++)
        answerFromWorker(R"({"a": 1})");
    EXPECT_EQ(3, countedAnswer::alive);
    closeFrameGate(target);
    EXPECT_FALSE(kv_gate_open());
    delete target;  // with its pending events
    EXPECT_EQ(0, countedAnswer::alive);
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(0, page.applied);
}

// Closing the gate of a handler that is not the gate's changes nothing.
TEST(answerGate, OnlyTheGatesOwnHandlerClosesIt)
{
    wxEvtHandler owner, other;
    openFrameGate(&owner);
    closeFrameGate(&other);
    EXPECT_TRUE(kv_gate_open());
    closeFrameGate(&owner);
    EXPECT_FALSE(kv_gate_open());
}

// A copy of the event takes the delivery over: it still runs once.
TEST(answerGate, ACopiedEventRunsTheDeliveryOnce)
{
    countedAnswer::alive = 0;
    probePage page;
    auto made = std::make_unique<kvAnswerDelivery<probeQuery>>();
    made->answer = std::make_unique<countedAnswer>();
    kvAnswerEvent event(std::move(made));
    std::unique_ptr<wxEvent> copy(event.Clone());
    EXPECT_FALSE(event.holds());
    event.deliver();
    EXPECT_EQ(0, page.applied);
    static_cast<kvAnswerEvent &>(*copy).deliver();
    static_cast<kvAnswerEvent &>(*copy).deliver();
    EXPECT_EQ(1, page.applied);
    EXPECT_EQ(0, countedAnswer::alive);
}
