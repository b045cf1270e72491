// The command runner: status, captured bytes, the inactivity limit, commands
// that keep the pipe or never end, cancel, and command lines too long for the
// shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_misc.h"

namespace {

using namespace std::chrono_literals;

// Any non-zero status: a cancelled run's wait status depends on where the
// signal found the shell.
const int nonzero = -1;

struct RunCase {
    const char *name;
    std::string command;  // "@" stands for a scratch directory
    int timeout_s;
    int status;  // or nonzero
    std::string output;
    std::vector<std::string> messages;
    // cancel once the file @/up exists (the command is running)
    bool cancel;
    // the output goes on with this many bytes of fill (kept out of the table:
    // the cases are built before any test runs, also when tests are listed)
    size_t fill = 0;
    char fill_byte = 0;
};

std::vector<RunCase> run_cases()
{
    const std::vector<std::string> timeout = {"timeout from reading file descriptor",
                                              "failed to read file descriptor"};
    return {
        {"bytes_and_nul", "printf abc", 120, 0, "abc", {}, false},
        {"exit_code_3", "exit 3", 120, 768, "", {}, false},
        {"killed_by_a_signal", "echo before; kill -9 $$", 120, SIGKILL, "before\n", {}, false},
        // past the 256-byte start and several reads
        {"large_output", "head -c 10000 /dev/zero | tr '\\0' x", 120, 0, "", {}, false, 10000, 'x'},
        {"huge_output", "head -c 6000000 /dev/zero | tr '\\0' y", 120, 0, "", {}, false, 6000000, 'y'},
        // the limit is on silence, not on the whole run
        {"inactivity_not_total", "echo a; sleep 0.6; echo b; sleep 0.6; echo c", 1, 0, "a\nb\nc\n", {}, false},
        {"timeout_keeps_real_status", "echo early; sleep 2; exit 4", 1, 1024, "early\n", timeout, false},
        // a write after the timeout meets the closed pipe, as after pclose
        {"write_after_timeout_gets_sigpipe", "echo early; sleep 2; echo late; exit 4", 1, SIGPIPE, "early\n", timeout,
         false},
        // after the timeout the pipe is closed: the flood ends on EPIPE
        {"timeout_then_flood", "sleep 2; head -c 1000000 /dev/zero; exit 5", 1, 1280, "", timeout, false},
        {"timeout_then_endless_flood", "sleep 2; yes; exit 6", 1, 1536, "", timeout, false},
        // a background child keeps the pipe: the run ends with the shell
        {"background_holder", "echo hi; sleep 30 & echo $! > @/holder", 120, 0, "hi\n", {}, false},
        {"helper_keeps_output", "(exec sleep 30 & echo $! > @/holder); echo done", 120, 0, "done\n", {}, false},
        // silent for ever: only a cancel ends it
        {"silent_never_ending", "touch @/up; exec sleep 600", 120, nonzero, "", {}, true},
        {"output_then_cancel", "echo started; touch @/up; sleep 600", 120, nonzero, "started\n", {}, true},
        // SIGTERM ignored: SIGKILL follows after the grace
        {"ignores_term", "trap '' TERM; touch @/up; sleep 600", 120, nonzero, "", {}, true},
    };
}

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string expand(const std::string &text, const std::string &root)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? root : std::string(1, c);
    return out;
}

class RunnerTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunnerTable, StatusOutputAndReports)
{
    const RunCase &c = GetParam();
    ScratchDir scratch;
    SyserrCapture capture;
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 256));
    kv_run_control *control = nullptr;
    ASSERT_EQ(0, kv_run_control_create(&control));
    kv_run_control_arm(control);
    const std::string command = expand(c.command, scratch.path());

    // The run happens on another thread, as on the worker; it must come back
    // on its own (or through the cancel) well before its children would end.
    std::packaged_task<int()> task([&] { return kv_popen_buffer(command.c_str(), out, c.timeout_s, nullptr, control); });
    std::future<int> result = task.get_future();
    std::thread runner(std::move(task));
    if (c.cancel) {
        for (int i = 0; i < 2000 && !exists(scratch / "up"); i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(0, kv_run_control_cancel(control));
    }
    const bool returned = result.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the run did not end";
    runner.join();
    const int status = result.get();
    if (exists(scratch / "holder"))
        kill(std::stoi(read_file(scratch / "holder")), SIGTERM);

    if (c.status == nonzero)
        EXPECT_NE(0, status);
    else
        EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.cancel, kv_run_control_cancelled(control));
    EXPECT_EQ(1, kv_run_control_cancel(control)) << "a finished run takes no cancel";
    const std::string expected = c.output + std::string(c.fill, c.fill_byte);
    ASSERT_EQ(expected.size() + 1, out->used);
    EXPECT_TRUE(expected == std::string(reinterpret_cast<char *>(out->bytes), out->used - 1));
    EXPECT_EQ('\0', out->bytes[out->used - 1]);
    EXPECT_EQ(c.messages, capture.messages());
    kv_run_control_destroy(&control);
    dyn_buffer_destroy(&out);
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerTable, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

TEST(Runner, ACancelBeforeTheStartMeansTheCommandNeverRuns)
{
    ScratchDir scratch;
    SyserrCapture capture;
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 256));
    kv_run_control *control = nullptr;
    ASSERT_EQ(0, kv_run_control_create(&control));
    EXPECT_EQ(1, kv_run_control_cancel(control)) << "nothing armed yet";
    kv_run_control_arm(control);
    EXPECT_EQ(0, kv_run_control_cancel(control));

    EXPECT_EQ(1, kv_popen_buffer(("touch " + scratch / "ran").c_str(), out, 120, nullptr, control));

    EXPECT_FALSE(exists(scratch / "ran"));
    EXPECT_TRUE(kv_run_control_cancelled(control));
    EXPECT_EQ(0u, out->used);
    EXPECT_TRUE(capture.messages().empty());
    kv_run_control_destroy(&control);
    dyn_buffer_destroy(&out);
}

// The command runs in a process group of its own, with no terminal input and
// none of the console's descriptors.
TEST(Runner, CommandGetsItsOwnGroupNullInputAndNoInheritedDescriptors)
{
    ScratchDir scratch;
    const std::string leaked = scratch / "leaked";
    write_file(leaked, "x");
    const int fd = open(leaked.c_str(), O_RDONLY);  // deliberately inheritable
    ASSERT_GE(fd, 3);
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 256));
    const std::string command = "ps -o pgid= -p $$ | tr -d ' '; echo $$; readlink /proc/$$/fd/0; "
                                "test -e /proc/$$/fd/" + std::to_string(fd) + " && echo leaked || echo closed";

    EXPECT_EQ(0, kv_popen_buffer(command.c_str(), out, 120));

    const std::string text(reinterpret_cast<char *>(out->bytes), out->used - 1);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(4u, lines.size()) << text;
    EXPECT_EQ(lines[1], lines[0]) << "the shell leads its own group";
    EXPECT_NE(std::to_string(getpgrp()), lines[0]);
    EXPECT_EQ("/dev/null", lines[2]);
    EXPECT_EQ("closed", lines[3]);
    close(fd);
    dyn_buffer_destroy(&out);
}

// A program started from its argument vector: found on the search path by a
// bare name, a script without a "#!" line run by the shell (as a shell would
// have), standard error folded into the output, and a program that is not
// there reported by the form given to show.
TEST(Runner, ArgumentVectorsRunAsAShellWouldHaveStartedThem)
{
    ScratchDir scratch;
    const std::string bare = scratch / "bare script";
    write_file(bare, "echo \"script: $1|$2\"\n");
    ASSERT_EQ(0, chmod(bare.c_str(), 0755));
    const std::string missing = scratch / "no such tool";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string output;
        std::vector<std::string> messages;
    } cases[] = {
        {"bare name on the search path", {"echo", "a  b", "$HOME"}, 0, "a  b $HOME\n", {}},
        {"script without #!", {bare, "one two", "*"}, 0, "script: one two|*\n", {}},
        {"standard error folded", {"/bin/sh", "-c", "echo out; echo err >&2; exit 2"}, 2 << 8, "out\nerr\n", {}},
        {"not there", {missing, "x"}, 1, "", {"failed to execute command -- shown form"}},
        {"bare name not found", {"kv-no-such-program-here"}, 1, "",
         {"failed to execute command -- shown form"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyserrCapture capture;
        std::vector<const char *> argv;
        for (const std::string &arg : c.args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        dyn_buffer *out = nullptr;
        ASSERT_EQ(0, dyn_buffer_create(&out, 256));
        EXPECT_EQ(c.status, kv_run_buffer(argv.data(), out, 120, "shown form"));
        const std::string text(reinterpret_cast<char *>(out->bytes), out->used > 0 ? out->used - 1 : 0);
        EXPECT_EQ(c.output, text);
        EXPECT_EQ(c.messages, capture.messages());
        dyn_buffer_destroy(&out);
    }
}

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

// A cancel ends every process of the command, not only the shell: a child
// that ignores SIGTERM and outlives the shell is killed after the grace, and
// when the run returns nothing of the command is left.
TEST(Runner, CancelEndsEveryProcessOfTheCommand)
{
    const struct {
        const char *name;
        const char *command;  // "@" stands for a scratch directory
    } cases[] = {
        {"background child", "sleep 300 & echo $! >> @/pids; touch @/up; wait"},
        {"child that ignores SIGTERM", R"(sh -c "trap '' TERM; echo \$\$ >> @/pids; touch @/up; exec sleep 300" & wait)"},
        {"both at once", R"(sleep 300 & echo $! >> @/pids; sh -c "trap '' TERM; echo \$\$ >> @/pids; touch @/up; exec sleep 300" & wait)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        dyn_buffer *out = nullptr;
        ASSERT_EQ(0, dyn_buffer_create(&out, 256));
        kv_run_control *control = nullptr;
        ASSERT_EQ(0, kv_run_control_create(&control));
        kv_run_control_arm(control);
        const std::string command = expand(c.command, scratch.path());
        std::future<int> result =
            std::async(std::launch::async, [&] { return kv_popen_buffer(command.c_str(), out, 120, nullptr, control); });
        for (int i = 0; i < 2000 && !exists(scratch / "up"); i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(exists(scratch / "up"));
        EXPECT_EQ(0, kv_run_control_cancel(control));
        ASSERT_EQ(std::future_status::ready, result.wait_for(20s)) << "the run did not end";
        EXPECT_NE(0, result.get());
        const std::vector<long> started = read_pids(scratch / "pids");
        EXPECT_FALSE(started.empty());
        EXPECT_TRUE(all_gone_within(started, 2000)) << "a process of the cancelled command is still running";
        kv_run_control_destroy(&control);
        dyn_buffer_destroy(&out);
    }
}

// The command's processes end with the thread that started them, even when
// the whole console is killed: the runner runs in a helper process that gets
// SIGKILL while the command and its child run.
TEST(Runner, KillingTheConsoleEndsTheCommand)
{
    ScratchDir scratch;
    const std::string command =
        expand("echo $$ >> @/pids; sleep 300 & echo $! >> @/pids; touch @/up; wait", scratch.path());
    const pid_t helper = fork();
    if (helper == 0) {
        dyn_buffer *out = nullptr;
        if (dyn_buffer_create(&out, 256) == 0)
            kv_popen_buffer(command.c_str(), out, 600);
        _exit(0);
    }
    ASSERT_GT(helper, 0);
    for (int i = 0; i < 2000 && !exists(scratch / "up"); i++)
        std::this_thread::sleep_for(10ms);
    const bool up = exists(scratch / "up");
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    ASSERT_TRUE(up);
    const std::vector<long> started = read_pids(scratch / "pids");
    EXPECT_EQ(2u, started.size());
    EXPECT_TRUE(all_gone_within(started, 2000)) << "the command outlived the console";
}

// Reports name the project-relative source file, not the build machine's.
TEST(Reports, NameTheSourceFileRelativeToTheProject)
{
    EnvGuard keep_path("PATH");
    unsetenv("PATH");
    SyserrCapture capture;
    counted_text found = {nullptr, 0};
    EXPECT_EQ(1, kv_getenv_path("sh", &found));
    ASSERT_EQ(1u, capture.reports().size());
    EXPECT_EQ(0u, capture.reports()[0].rfind("[syserr]: kv-lib-core/kv-core/kv_misc.cpp (kv_getenv_path:", 0))
        << capture.reports()[0];
}

}  // namespace
