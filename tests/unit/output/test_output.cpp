// The output path as the worker and the pages use it, with a sink of the
// test's own in place of the Output page.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "kv_answer.h"
#include "kv_buffer.h"
#include "kv_output.h"
#include "kv_work.h"
#include "test_support.h"

namespace {

using strings = std::vector<std::string>;

// The toolkit's base, so that it knows which thread is the GUI thread (a
// post from it with nothing waiting is shown at once, others wait).
class wxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
::testing::Environment *const wxBase = ::testing::AddGlobalTestEnvironment(new wxBaseEnvironment);

// Keeps what the path hands over: lines shown at once, and a count of the
// wake-ups (after which the test takes the waiting lines itself, as the page
// does from its event loop).
class recordingSink : public kv_output_sink {
public:
    recordingSink() { kv_output_attach(this); }
    ~recordingSink() override { kv_output_detach(this); }

    void show(const std::deque<kv_output_line> &lines) override
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const kv_output_line &line : lines)
            shown.push_back(line.text.utf8_string());
    }
    void wake() override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++wakes;
    }
    // Everything shown or waiting, in order.
    strings all()
    {
        bool more = false;
        show(kv_output_take(true, &more));
        std::lock_guard<std::mutex> hold(lock);
        return shown;
    }

    std::mutex lock;
    strings shown;
    int wakes = 0;
};

// A captured buffer as the runner leaves it: the bytes, then its own NUL.
class captured {
public:
    explicit captured(const std::string &bytes, bool runnerNul = true)
    {
        EXPECT_EQ(dyn_buffer_create(&buffer, 64), 0);
        dyn_buffer_append(buffer, bytes.data(), bytes.size());
        if (runnerNul)
            dyn_buffer_append(buffer, "", 1);
    }
    ~captured() { dyn_buffer_destroy(&buffer); }
    dyn_buffer *get() const { return buffer; }

private:
    dyn_buffer *buffer = nullptr;
};

// An item of the worker queue running "kv_img <words> <secrets>", as
// dispatch makes it: the command carries its secrets.
struct workItem {
    explicit workItem(const strings &secrets, const strings &words = {"status"})
    {
        kv_command command("kv_img");
        for (const std::string &word : words)
            command.word(word);
        for (const std::string &secret : secrets)
            command.secret(wxString::FromUTF8(secret));
        EXPECT_EQ(kv_work_init(&item, command, nullptr, nullptr, 0), 0);
    }
    ~workItem() { kv_work_free(&item); }
    kv_work *item = nullptr;
};

}  // namespace

TEST(outputBytes, OnlyTheRunnersNulGoes)
{
    struct {
        const char *name;
        std::string bytes;
        bool runnerNul;
        std::string expected;
    } cases[] = {
        {"text", "alpha\n", true, "alpha\n"},
        {"empty output", "", true, ""},
        {"a NUL of the tool's own before the runner's", std::string("a\0", 2), true, std::string("a\0", 2)},
        {"a NUL inside", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"an empty buffer (a command that never ran)", "", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        captured out(c.bytes, c.runnerNul);
        EXPECT_EQ(std::string(kv_output_bytes(out.get())), c.expected);
        const std::string raw = c.bytes + (c.runnerNul ? std::string(1, '\0') : std::string());
        EXPECT_EQ(std::string(kv_output_bytes(raw.data(), raw.size())), c.expected);
    }
    EXPECT_TRUE(kv_output_bytes(nullptr).empty());
    EXPECT_TRUE(kv_output_bytes(nullptr, 0).empty());
}

TEST(outputBytes, TheItemsSecretsAreTheOnesDispatched)
{
    EXPECT_TRUE(kv_work_secrets(nullptr).empty());
    workItem plain({});
    EXPECT_TRUE(kv_work_secrets(plain.item).empty());
    workItem two({"first-secret", "second"});
    EXPECT_EQ(kv_work_secrets(two.item), (strings{"first-secret", "second"}));
}

// Whatever the command (a deploy step or any other), what its tool echoes of
// its credentials is masked before the Output page sees it.
TEST(outputPrint, TheCommandsOwnSecretsAreMasked)
{
    struct {
        const char *name;
        strings secrets;      // the command's
        strings further;      // handed in by the caller
        std::string output;   // what the tool wrote
        std::string shown;
    } cases[] = {
        {"no secret", {}, {}, "args: status host1\n", "args: status host1"},
        {"an echoed secret", {"s3cret-pass"}, {}, "args: -p s3cret-pass\n", "args: -p ********"},
        {"quoted as on the line", {"two words"}, {}, "sh: 'two words' refused", "sh: '********' refused"},
        {"every secret of the command", {"first-pw", "other-pw"}, {}, "first-pw other-pw", "******** ********"},
        {"a credential the command does not carry", {"own-pass"}, {"user-root-pw"},
         "own-pass then user-root-pw", "******** then ********"},
        {"a short one only as a word", {"pw"}, {}, "pw pwd", "******** pwd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recordingSink sink;
        workItem work(c.secrets);
        captured out(c.output);
        if (c.further.empty())
            kv_print_cb(work.item, 0, out.get());
        else
            kv_output_print(work.item, out.get(), c.further);
        EXPECT_EQ(sink.all(), strings{c.shown});
    }
    // no buffer: nothing to show
    recordingSink sink;
    workItem work({"x-secret"});
    kv_print_cb(work.item, 1, nullptr);
    EXPECT_TRUE(sink.all().empty());
}

// A failed query names the command and its first lines: the tool's echo of a
// credential is masked there too.
TEST(outputPrint, AFailedQueryReportIsMasked)
{
    SyserrCapture reports;
    workItem work({"q-secret-77"}, {"status", "--json", "-k"});
    captured out("refused key q-secret-77\nsecond\n");
    EXPECT_EQ(kv_answer_decode(work.item, 1 << 8, out.get(), "failed to decode image list"), nullptr);
    EXPECT_EQ(reports.messages(),
              strings{"failed to query -- kv_img status --json -k ******** (exit status 1): refused key ******** | "
                      "second"});
}

// Lines of any thread reach the sink in the order they were posted; the sink
// is woken once until it has taken them; without a sink nothing waits.
TEST(outputPath, OrderedToTheSinkAndNowhereWithout)
{
    {
        recordingSink sink;
        std::thread worker([] {
            for (int i = 1; i <= 3; ++i)
                EXPECT_TRUE(kv_output_post(wxString::Format("line %d", i)));
        });
        worker.join();
        {
            std::lock_guard<std::mutex> hold(sink.lock);
            EXPECT_EQ(sink.wakes, 1);
            EXPECT_TRUE(sink.shown.empty());
        }
        EXPECT_EQ(kv_output_waiting(), 3u);
        EXPECT_EQ(sink.all(), (strings{"line 1", "line 2", "line 3"}));
        EXPECT_EQ(kv_output_waiting(), 0u);
        // on the GUI thread with nothing waiting a line is shown at once
        EXPECT_TRUE(kv_output_post("line on the GUI thread"));
        {
            std::lock_guard<std::mutex> hold(sink.lock);
            EXPECT_EQ(sink.shown.back(), "line on the GUI thread");
        }
        // taken: the next line wakes the sink again
        std::thread([] { kv_output_post("line 4"); }).join();
        std::lock_guard<std::mutex> hold(sink.lock);
        EXPECT_EQ(sink.wakes, 2);
    }
    // the sink has gone with what still waited for it
    EXPECT_EQ(kv_output_waiting(), 0u);
    EXPECT_FALSE(kv_output_post("nobody reads this"));
    EXPECT_EQ(kv_output_waiting(), 0u);
}
