// The command runner: status, captured bytes, the inactivity limit, and
// command lines too long for the shell.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_misc.h"

namespace {

struct RunCase {
    const char *name;
    std::string command;
    int timeout_s;
    int status;
    std::string output;
    std::vector<std::string> messages;
};

std::vector<RunCase> run_cases()
{
    return {
        {"bytes_and_nul", "printf abc", 120, 0, "abc", {}},
        {"exit_code_3", "exit 3", 120, 768, "", {}},
        // past the 256-byte start and several 4096-byte reads
        {"large_output", "head -c 10000 /dev/zero | tr '\\0' x", 120, 0, std::string(10000, 'x'), {}},
        // the limit is on silence, not on the whole run
        {"inactivity_not_total", "echo a; sleep 0.6; echo b; sleep 0.6; echo c", 1, 0, "a\nb\nc\n", {}},
        {"timeout_keeps_real_status", "echo early; sleep 2; echo late; exit 4", 1, 1024, "early\n",
         {"timeout from reading file descriptor", "failed to read file descriptor"}},
        // output after the timeout overflows the pipe: the runner must not hang
        {"timeout_then_flood", "sleep 2; head -c 1000000 /dev/zero; exit 5", 1, 1280, "",
         {"timeout from reading file descriptor", "failed to read file descriptor"}},
    };
}

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunnerTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunnerTable, StatusOutputAndReports)
{
    const RunCase &c = GetParam();
    SyserrCapture capture;
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 256));

    EXPECT_EQ(c.status, kv_popen_buffer(c.command.c_str(), out, c.timeout_s));

    ASSERT_EQ(c.output.size() + 1, out->used);
    EXPECT_EQ(c.output, std::string(reinterpret_cast<char *>(out->bytes), out->used - 1));
    EXPECT_EQ('\0', out->bytes[out->used - 1]);
    EXPECT_EQ(c.messages, capture.messages());
    dyn_buffer_destroy(&out);
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerTable, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

TEST(Runner, CommandTooLongForTheShellFailsWithAShortReport)
{
    SyserrCapture capture;
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 256));
    const std::string command = "echo " + std::string(300 * 1024, 'x');

    EXPECT_EQ(1, kv_popen_buffer(command.c_str(), out, 120));

    EXPECT_EQ(0u, out->used);
    std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].rfind("failed to execute command -- echo xxx", 0)) << messages[0].substr(0, 80);
    EXPECT_NE(std::string::npos, messages[0].find("(307205 bytes)"));
    EXPECT_LT(messages[0].size(), 1024u);
    dyn_buffer_destroy(&out);
}

TEST(Runner, ReaderAppendsNulAfterEndOfFile)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(2, write(fds[1], "hi", 2));
    close(fds[1]);
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 0));

    EXPECT_EQ(0, kv_popen_buffer_read(fds[0], out, 1));

    ASSERT_EQ(3u, out->used);
    EXPECT_EQ(0, memcmp(out->bytes, "hi", 3));
    close(fds[0]);
    dyn_buffer_destroy(&out);
}

}  // namespace
