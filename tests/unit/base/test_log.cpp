// The diagnostics channel: report format, argument checks, routing, and
// replacing the channel while other threads report.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kv_log.h"

namespace {

// Keeps every delivered text and its level in delivery order, so tests can compare whole reports.
struct captured {
    std::vector<std::string> lines;
    std::vector<int> levels;
};

// The text comes with an explicit length and is copied as that many bytes. data is the captured
// passed when the sink was opened.
void capture_sink(const char *text, uint64_t length, void *data, int level)
{
    auto *c = static_cast<captured *>(data);
    c->lines.emplace_back(text, length);
    c->levels.push_back(level);
}

// Routes syserr_channel to a capture for the life of the fixture.
class SyserrTest : public ::testing::Test {
protected:
    captured seen;
    void SetUp() override
    {
        // syserr_channel is global and shared by every test, so any routing left from earlier is
        // closed before this fixture opens its own.
        log_channel_close(&syserr_channel);
        ASSERT_EQ(0, log_channel_open_sink(&syserr_channel, capture_sink, &seen));
    }
    void TearDown() override { log_channel_close(&syserr_channel); }
};

// Each case is one delivery at level 0, in the form "file (function:line); message." The errno
// form adds a number line and a strerror line only when errno is non-zero; with errno 0 it matches
// the plain form.
TEST_F(SyserrTest, ReportLineFormats)
{
    struct {
        bool with_errno;
        int err;
        const char *message;
        std::string expected;
    } cases[] = {
        {false, 0, "out of memory", "[syserr]: dir/file (f:12); out of memory.\n"},
        {true, 0, "out of memory", "[syserr]: dir/file (f:12); out of memory.\n"},
        {true, ENOENT, "x",
         std::string("[syserr]: dir/file (f:12); x.\n[syserr]: -> Error Number: 2\n[syserr]: -> Description: ") +
             strerror(ENOENT) + "\n"},
    };
    for (const auto &c : cases) {
        seen.lines.clear();
        // errno is set just before the call because the errno form reads it when it reports.
        errno = c.err;
        int r = c.with_errno ? syserr_report_errno("dir/file", "f", 12, "%s", c.message)
                             : syserr_report("dir/file", "f", 12, "%s", c.message);
        // A report returns 1, the failure value, in each case here.
        EXPECT_EQ(1, r);
        ASSERT_EQ(1u, seen.lines.size());
        EXPECT_EQ(c.expected, seen.lines[0]);
        EXPECT_EQ(0, seen.levels[0]);
    }
}

TEST_F(SyserrTest, EmptyMessageDeliversNothingButStillFails)
{
    // An empty formatted message reaches no sink, yet the call still returns 1.
    EXPECT_EQ(1, syserr_report("f", "g", 1, "%s", ""));
    EXPECT_TRUE(seen.lines.empty());
}

TEST_F(SyserrTest, ArgumentCheckNamesFirstNullPointer)
{
    int a = 0, c = 0;
    // The count is followed by that many pointers. A report is made only when one of them is null,
    // and it names the first null by its 1-based position, 2 here, even if later ones are null
    // too.
    EXPECT_EQ(0, syserr_check_args("f.c", "fn", 7, 3, &a, &a, &c));
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_EQ(1, syserr_check_args("f.c", "fn", 7, 3, &a, nullptr, nullptr));
    ASSERT_EQ(1u, seen.lines.size());
    EXPECT_EQ("[syserr]: f.c (fn:7); detected invalid reference for argument 2.\n", seen.lines[0]);
    // With a count of zero there is nothing to check, so the call succeeds.
    EXPECT_EQ(0, syserr_check_args("f.c", "fn", 7, 0));
}

TEST(Syserr, FirstReportWithoutRoutingGoesToStandardError)
{
    // With the channel closed, the report goes to standard error in the same format.
    log_channel_close(&syserr_channel);
    testing::internal::CaptureStderr();
    syserr_report("a.c", "main", 3, "no route %d", 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("[syserr]: a.c (main:3); no route 5.\n", err);
    log_channel_close(&syserr_channel);
}

TEST(LogChannel, SlotRuleAndFileChannel)
{
    log_channel *c = nullptr;
    EXPECT_EQ(1, log_channel_open_sink(&c, nullptr, nullptr));  // sink required
    // A file in a directory that does not exist cannot be opened, and the slot stays empty.
    EXPECT_EQ(1, log_channel_open(&c, "/nonexistent/dir/file"));
    EXPECT_EQ(nullptr, c);

    char path[] = "/tmp/kvlogXXXXXX";
    // mkstemp replaces the XXXXXX and creates a unique file. It is closed at once, so only the
    // channel writes to it.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, log_channel_open(&c, path));
    log_channel *other = c;
    EXPECT_EQ(1, log_channel_open(&c, path));  // slot not empty
    EXPECT_EQ(other, c);
    // Both lines reach the file whether the level is 3 or 0, as the read-back below shows.
    EXPECT_EQ(0, log_channel_print(c, 3, "line %d\n", 1));
    EXPECT_EQ(0, log_channel_print(c, 0, "line %d\n", 2));
    EXPECT_EQ(0, log_channel_close(&c));
    EXPECT_EQ(nullptr, c);
    // Closing empties the slot, so a second close finds nothing and returns 1.
    EXPECT_EQ(1, log_channel_close(&c));

    FILE *f = fopen(path, "r");
    ASSERT_NE(nullptr, f);
    char text[64] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    unlink(path);
    EXPECT_EQ(std::string("line 1\nline 2\n"), std::string(text, n));
}

// Counts deliveries only. The counter is atomic because three reporter threads call this at once.
void counting_sink(const char *text, uint64_t length, void *data, int)
{
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
}

// Reporting threads run while the main thread keeps closing and re-routing
// the channel: no report may touch a freed channel (ASan and TSan watch this
// run), and a one-step re-route always succeeds.
TEST(Syserr, ReplacingChannelWhileOthersReport)
{
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    log_channel_close(&syserr_channel);
    ASSERT_EQ(0, log_channel_open_sink(&syserr_channel, counting_sink, &delivered));
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t)
        reporters.emplace_back([&] {
            while (!stop.load())
                syserr_report("t.c", "reporter", 1, "tick");
        });
    // at least 2,000 replacements, and on until the reporters got through
    // a good many times
    for (int i = 0; i < 2000 || delivered.load() < 1000; ++i) {
        // Odd rounds close and then open in two steps, and that open's result is not checked. Even
        // rounds use the one-step reopen, which is expected to succeed every time.
        if (i % 2) {
            log_channel_close(&syserr_channel);
            log_channel_open_sink(&syserr_channel, counting_sink, &delivered);
        } else {
            // in one step no report can take the slot in between
            EXPECT_EQ(0, log_channel_reopen_sink(&syserr_channel, counting_sink, &delivered));
        }
    }
    // Reporters are stopped and joined before the final close.
    stop = true;
    for (auto &t : reporters)
        t.join();
    log_channel_close(&syserr_channel);
}

}  // namespace
