// Tactical devices without a display: the scan loader, the lock that could
// not be created, the progress steps, the beacon child and whole beacon
// attempts (watcher thread included) against a script standing in for kv_ace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connectTacticalProcess.h"
#include "connectTacticalThread.h"
#include "kv_aux.h"
#include "kv_json.h"
#include "kv_log.h"
#include "tacticalObject.h"
#include "test_support.h"

using strings = std::vector<std::string>;

namespace {

// Collects the message part ("func: message") of every report made while it lives.
class Reports {
public:
    // Reports can arrive from the watcher thread as well as the test thread, so the list is
    // guarded by a mutex.
    Reports()
    {
        log_channel_open_sink(&channel, sink, this);
        std::swap(channel, syserr_channel);
    }
    ~Reports()
    {
        std::swap(channel, syserr_channel);
        log_channel_close(&channel);
    }
    // Returns a copy taken under the lock, so callers can sort or compare it while the sink keeps
    // appending.
    strings all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }

private:
    static void sink(const char *text, uint64_t length, void *data, int)
    {
        // "[syserr]: file (func:line); message.\n" -> "func: message"
        std::string line(text, length);
        // The function name is the text between " (" and the first ':' after it; for "x (f:1);
        // m.\n" that gives "f".
        const size_t open = line.find(" (");
        const size_t colon = line.find(':', open == std::string::npos ? 0 : open);
        const size_t from = line.find("); ");
        const size_t to = line.rfind(".\n");
        std::string func = open == std::string::npos || colon == std::string::npos ? "" : line.substr(open + 2, colon - open - 2);
        // The message runs from after "); " to the last ".\n"; if there is no "); " the whole line
        // is kept; if there is no ".\n" the length npos takes the rest.
        std::string message = from == std::string::npos ? line : line.substr(from + 3, to == std::string::npos ? to : to - from - 3);
        auto *self = static_cast<Reports *>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->messages.push_back(func + ": " + message);
    }
    log_channel *channel = nullptr;
    std::mutex lock;
    strings messages;
};

struct Doc {
    explicit Doc(const std::string &text) { EXPECT_EQ(0, kv_json_obj_decode(&obj, text.c_str(), text.size() + 1)) << text; }
    ~Doc() { kv_json_obj_free(&obj); }
    kv_json_obj *obj = nullptr;
};

// A lock creator that always fails, so a record can be built without its lock.
int failLock(pthread_mutex_t **)
{
    return 1;
}

// Signal 0 only probes. Any error other than ESRCH, such as EPERM, still means a process holds the
// pid, so only "no such process" counts as gone.
bool exists(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// ---- the scan loader ----------------------------------------------------------------

TEST(TacticalScanLoad, DevicesAndReports)
{
    // Keys come out in byte order. A member whose value is not a string is reported by key; an
    // empty key is reported by its position, and in each case only that member is lost.
    const struct {
        const char *json;
        strings devices;  // "hwid=path", byte order
        strings reports;
    } cases[] = {
        {R"({"KVT-2": "/dev/b", "KVT-1": "/dev/a"})", {"KVT-1=/dev/a", "KVT-2=/dev/b"}, {}},
        {"{}", {}, {}},
        {R"({"N": 5, "S": "/dev/s"})", {"S=/dev/s"}, {"kv_tactical_scan_load: failed to get path -- N"}},
        {R"({"O": {"path": "/p"}, "A": ["/p"], "Z": null, "T": true})",
         {},
         {"kv_tactical_scan_load: failed to get path -- O", "kv_tactical_scan_load: failed to get path -- A",
          "kv_tactical_scan_load: failed to get path -- Z", "kv_tactical_scan_load: failed to get path -- T"}},
        // byte order, not locale order; any bytes in a path
        {R"({"b": "x", "B": "y", "\u00e9": "/dev/\u00e9 'q' $(id)\n"})", {"B=y", "b=x", "\xc3\xa9=/dev/\xc3\xa9 'q' $(id)\n"}, {}},
        {R"({"E": ""})", {"E="}, {}},
        // one odd member costs only itself, whatever its place
        {R"({"": "/dev/x", "KVT-1": "/dev/a", "KVT-2": "/dev/b"})", {"KVT-1=/dev/a", "KVT-2=/dev/b"},
         {"kv_tactical_scan_load: failed to get key -- 0"}},
        {R"({"A": "/dev/a", "": 5, "N": 7, "B": "/dev/b"})", {"A=/dev/a", "B=/dev/b"},
         {"kv_tactical_scan_load: failed to get key -- 1", "kv_tactical_scan_load: failed to get path -- N"}},
        {R"({"KVT-1": "/dev/a", "": {"": ""}})", {"KVT-1=/dev/a"}, {"kv_tactical_scan_load: failed to get key -- 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        Reports reports;
        Doc doc(c.json);
        kv_tactical_map map;
        // The loader returns 0 even when members are skipped; only a document that is not an
        // object makes it return 1.
        EXPECT_EQ(0, kv_tactical_scan_load(doc.obj, map));
        strings devices;
        for (auto &entry : map) {
            EXPECT_EQ(entry.first, entry.second->key);
            devices.push_back(entry.first + "=" + entry.second->path.utf8_string());
            // A newly loaded record starts as "initialized" with progress 0 and is not busy.
            EXPECT_EQ(entry.second->getStatus(), "initialized");
            EXPECT_EQ(entry.second->getProgress(), 0);
            EXPECT_FALSE(entry.second->isBusy());
        }
        EXPECT_EQ(devices, c.devices);
        strings got = reports.all();
        // The order in which reports are made is not part of the contract, so both lists are
        // sorted before comparing.
        std::sort(got.begin(), got.end());
        strings want = c.reports;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(TacticalScanLoad, DocumentThatIsNoObjectListsNothingAndSaysSo)
{
    for (const char *json : {"[\"/dev/a\", \"/dev/b\"]", "[]", "[{\"K\": \"/dev/a\"}]"}) {
        Reports reports;
        Doc doc(json);
        kv_tactical_map map;
        // Each of these texts decodes, so the refusal comes from the loader and not from the
        // decoder.
        ASSERT_NE(doc.obj, nullptr) << json;
        EXPECT_EQ(1, kv_tactical_scan_load(doc.obj, map)) << json;
        EXPECT_TRUE(map.empty()) << json;
        EXPECT_EQ(reports.all(),
                  strings{"kv_tactical_scan_load: failed to get array -- the answer is not a JSON object"})
            << json;
    }
}

TEST(TacticalScanLoad, DeviceWithoutLockIsNotListed)
{
    Reports reports;
    Doc doc(R"({"KVT-1": "/dev/a"})");
    kv_tactical_map map;
    // The record cannot create its lock, so it is left out, and the only report comes from its
    // constructor.
    EXPECT_EQ(0, kv_tactical_scan_load(doc.obj, map, failLock));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(reports.all(), strings{"tacticalObject: failed to create lock object"});
}

// ---- the record and its lock ----------------------------------------------------------

TEST(TacticalObject, WithoutLockEveryOperationIsRefused)
{
    Reports reports;
    tacticalObject device("KVT-1", "/dev/a", failLock);
    EXPECT_FALSE(device.usable());
    beaconSetup setup;
    // static so that the captureless lambda can count calls without capturing anything.
    static int starts = 0;
    setup.startChild = [](connectTacticalProcess &, const char *const *) {
        starts++;
        return 1;
    };
    // Every operation first takes the lock, so each one here fails, reports in call order, and
    // leaves the record as it is; the child is never started.
    EXPECT_FALSE(device.connectThread(setup));
    device.cancelThread();
    device.destroyThread();
    device.updateProgress(50);
    device.updateStatus("waiting");
    EXPECT_EQ(device.getProgress(), 0);
    // The status reads as "" rather than "initialized" because the getter could not take the lock.
    EXPECT_EQ(device.getStatus(), "");
    EXPECT_FALSE(device.isBusy());
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(reports.all(), (strings{"tacticalObject: failed to create lock object",
                                      "connectThread: failed to lock tactical object",
                                      "cancelThread: failed to lock tactical object",
                                      "destroyThread: failed to lock tactical object",
                                      "updateProgress: failed to lock tactical object",
                                      "updateStatus: failed to lock tactical object",
                                      "getProgress: failed to lock tactical object",
                                      "getStatus: failed to lock tactical object",
                                      "isBusy: failed to lock tactical object"}));
}

// ---- progress --------------------------------------------------------------------------

TEST(TacticalProgress, StepsOfTheThirtySecondWait)
{
    // one step a second: 0, 3, 6, 10 ... 96, then 100 ends the wait
    std::vector<int> steps;
    // Progress is elapsed seconds over the wait in ms, as a percent cut down to a whole number:
    // 1.001 s of 30000 ms is 3.34, giving 3.
    for (int second = 0; second <= 30; second++)
        steps.push_back(kv_beacon_progress(second + 0.001, 30000));
    EXPECT_EQ(steps, (std::vector<int>{0,  3,  6,  10, 13, 16, 20, 23, 26, 30, 33, 36, 40, 43, 46, 50,
                                       53, 56, 60, 63, 66, 70, 73, 76, 80, 83, 86, 90, 93, 96, 100}));
    const struct {
        double elapsed;
        unsigned wait;
        int progress;
    } cases[] = {{0, 30000, 0}, {-1, 30000, 0}, {0.999, 30000, 3}, {29.999, 30000, 99}, {45, 30000, 150},
                 {1, 3000, 33}, {2, 3000, 66}, {3, 3000, 100}, {0.5, 0, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(kv_beacon_progress(c.elapsed, c.wait), c.progress) << c.elapsed << " of " << c.wait;
}

// ---- the beacon child ------------------------------------------------------------------

TEST(TacticalChild, EndsAndIsReapedWithItsStatus)
{
    const struct {
        const char *script;
        int grace;
        bool exited;  // else signalled
        int code;     // exit code or signal
    } cases[] = {
        {"exit 3", 100, true, 3},
        {"exit 0", 100, true, 0},
        {"exec sleep 30", 2000, false, SIGTERM},
        // ignores SIGTERM: killed after the grace
        {"trap '' TERM; exec sleep 30", 200, false, SIGKILL},
        // ends on SIGTERM with a status of its own
        {"trap 'exit 7' TERM; while :; do sleep 0.05; done", 2000, true, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        connectTacticalProcess child;
        const char *argv[] = {"/bin/sh", "-c", c.script, nullptr};
        ASSERT_EQ(0, child.start(argv));
        const long pid = child.pid();
        ASSERT_GT(pid, 0);
        // The scripts that start with "exit" end by themselves and are reaped with a 5 s wait; the
        // others keep running and have to be ended.
        if (std::string(c.script).rfind("exit", 0) == 0) {
            EXPECT_TRUE(child.reap(5000));
        } else {
            // Waiting first lets the shell install its trap, and reap(0) confirms without blocking
            // that the child is still running.
            usleep(200000);  // let the shell set its trap
            EXPECT_FALSE(child.reap(0));
            child.end(c.grace);
        }
        EXPECT_TRUE(child.reaped());
        EXPECT_EQ(WIFEXITED(child.exitStatus), c.exited);
        EXPECT_EQ(c.exited ? WEXITSTATUS(child.exitStatus) : WTERMSIG(child.exitStatus), c.code);
        EXPECT_FALSE(exists(pid));
        // After reaping, the pid is released and another process may reuse it, so signal() refuses
        // instead of sending.
        EXPECT_FALSE(child.signal(SIGTERM));  // never signalled once reaped
    }
}

TEST(TacticalChild, DestructionEndsARunningChild)
{
    long pid = 0;
    {
        connectTacticalProcess child;
        const char *argv[] = {"/bin/sleep", "30", nullptr};
        ASSERT_EQ(0, child.start(argv));
        pid = child.pid();
        EXPECT_TRUE(exists(pid));
    }
    EXPECT_FALSE(exists(pid));
}

// The pids a command wrote to path, once there are want of them (at most 10 s).
std::vector<long> pidsWritten(const std::string &path, size_t want)
{
    std::vector<long> pids;
    // Polls every 10 ms, at most 1000 times, for 10 s in all, until the file lists want pids.
    for (int i = 0; i < 1000 && pids.size() < want; i++) {
        pids = read_pids(path);
        if (pids.size() < want)
            usleep(10000);
    }
    return pids;
}

// Nothing the beacon started outlives it: not when the console ends the
// beacon (cancel, the end of the wait, quitting), and not when the console
// itself is killed while the beacon runs (the beacon is started in a helper
// process that gets SIGKILL).
TEST(TacticalChild, NoProcessOfTheBeaconOutlivesIt)
{
    char pattern[] = "/tmp/kv-beacon-group-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string pids = dir + "/pids";
    // The shell writes the pid of its background sleep and its own pid, then waits, so the beacon
    // spans two processes.
    const std::string script = "sleep 300 & echo $! >> '" + pids + "'; echo $$ >> '" + pids + "'; wait";
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    for (bool consoleKilled : {false, true}) {
        SCOPED_TRACE(consoleKilled ? "console killed" : "beacon ended");
        unlink(pids.c_str());
        connectTacticalProcess child;
        pid_t helper = 0;
        if (consoleKilled) {
            helper = fork();
            // The forked helper stands in for the console: it starts the beacon and pauses until
            // SIGKILL. If the start fails, _exit leaves without running the destructors copied
            // from the test process.
            if (helper == 0) {
                connectTacticalProcess started;
                if (started.start(argv) == 0)
                    pause();
                _exit(1);
            }
            ASSERT_GT(helper, 0);
        } else {
            ASSERT_EQ(0, child.start(argv));
        }
        const std::vector<long> running = pidsWritten(pids, 2);
        if (consoleKilled) {
            // SIGKILL runs no destructor in the helper, so the beacon processes have to end
            // without being told by the helper.
            kill(helper, SIGKILL);
            waitpid(helper, nullptr, 0);
        } else {
            child.end(kvBeaconGraceMs);
        }
        // This check comes after the ending step so that a short read of pids still leaves nothing
        // running.
        ASSERT_EQ(running.size(), 2u);
        EXPECT_TRUE(all_gone_within(running, 2000)) << "a process of the beacon outlived it";
    }
    unlink(pids.c_str());
    rmdir(dir.c_str());
}

TEST(TacticalChild, InheritsNoDescriptorOfTheConsole)
{
    // a pipe opened without O_CLOEXEC, as some libraries do
    int fds[2];
    // pipe() sets no close-on-exec flag, so this descriptor stays open across exec unless start()
    // closes it.
    ASSERT_EQ(0, pipe(fds));
    // The shell exits 1 if the pipe's write end number is open in it, so exit status 0 means
    // nothing was inherited.
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]) + " && exit 1; exit 0";
    connectTacticalProcess child;
    const char *argv[] = {"/bin/sh", "-c", probe.c_str(), nullptr};
    ASSERT_EQ(0, child.start(argv));
    ASSERT_TRUE(child.reap(5000));
    EXPECT_EQ(child.exitStatus, 0) << "descriptor inherited";
    close(fds[0]);
    close(fds[1]);
}

TEST(TacticalChild, MissingProgramIsNotStarted)
{
    connectTacticalProcess child;
    const char *argv[] = {"/nonexistent/kv_ace", "beacon", nullptr};
    // A failed exec is reported by start() itself, and no pid is kept.
    EXPECT_NE(0, child.start(argv));
    EXPECT_EQ(child.pid(), 0);
}

// ---- whole attempts ----------------------------------------------------------------------

// A kv_ace beacon by path: "ok" answers after 0.3 s, "no" refuses at once,
// anything else never answers (and ignores its -w). Each run writes the
// argument it got as -l to <dir>/got.
class Beacon : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-beacon-XXXXXX";
        dir = mkdtemp(pattern);
        // The tool's name contains a blank, so the path must reach exec as a single argument.
        const std::string tool = dir + "/kv ace";
        std::ofstream(tool) << "#!/bin/sh\n"
                               "printf '%s' \"$3\" > '" << dir << "/got'\n"
                               "[ \"$1 $2 $4\" = 'beacon -l -w' ] || exit 9\n"
                               "case \"$3\" in\n"
                               "ok) sleep 0.3; exit 0 ;;\n"
                               "no) exit 1 ;;\n"
                               "*) exec sleep 60 ;;\n"
                               "esac\n";
        chmod(tool.c_str(), 0755);
        setup.acePath = wxString::FromUTF8(tool);
        // post runs on the watcher thread, so the shared state below is static and guarded by
        // lock.
        setup.post = post;
        notices.clear();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    struct Seen {
        bool done;
        std::string hwid;
        unsigned long attempt;
        int progress;
        std::string status;
    };
    static std::mutex lock;
    static std::condition_variable changed;
    static std::vector<Seen> notices;
    // The device whose progress and status post reads when each notice arrives; each test points
    // it at its own device.
    static tacticalObject *watched;

    // Runs on the watcher thread: what the GUI thread would read on arrival.
    static bool post(bool done, tacticalNotice *notice)
    {
        std::lock_guard<std::mutex> hold(lock);
        // post takes ownership of the notice and deletes it once its fields and the device's state
        // are copied.
        notices.push_back({done, notice->hwid, notice->attempt, watched->getProgress(), watched->getStatus().utf8_string()});
        delete notice;
        changed.notify_all();
        return true;
    }
    static long childOf(tacticalObject &device)
    {
        // The child is started by the watcher thread after connectThread returns, so its pid is
        // polled for up to 5 s.
        for (int i = 0; i < 1000 && device.beaconPid() == 0; i++)
            usleep(5000);
        return device.beaconPid();
    }
    static bool waitDone(int seconds)
    {
        std::unique_lock<std::mutex> hold(lock);
        // Waits for a done notice as the last entry, for at most the given number of seconds.
        return changed.wait_for(hold, std::chrono::seconds(seconds),
                                [] { return !notices.empty() && notices.back().done; });
    }
    std::string got() const
    {
        std::ifstream in(dir + "/got");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
    beaconSetup setup;
};
std::mutex Beacon::lock;
std::condition_variable Beacon::changed;
std::vector<Beacon::Seen> Beacon::notices;
tacticalObject *Beacon::watched = nullptr;

TEST_F(Beacon, EachAttemptEndsInItsOutcome)
{
    const struct {
        const char *path;
        unsigned wait;
        int cancelAfterMs;  // -1: never
        const char *status;
        const char *ending;
    } cases[] = {
        {"ok", 30000, -1, "successful", "exit status 0"},
        {"no", 30000, -1, "failed", "exit status 1"},
        {"deaf", 2000, -1, "failed", "no answer within 2000 ms, killed by signal 15"},
        {"deaf", 30000, 300, "failed", "cancelled, killed by signal 15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.wait));
        notices.clear();
        tacticalObject device("KVT-1", c.path);
        watched = &device;
        // The fake tool ignores its -w, so only the device's own wait ends the deaf run at 2000
        // ms.
        setup.waitMs = c.wait;
        ASSERT_TRUE(device.connectThread(setup));
        EXPECT_TRUE(device.isBusy());
        const long pid = childOf(device);
        EXPECT_GT(pid, 0);
        if (c.cancelAfterMs >= 0) {
            usleep(c.cancelAfterMs * 1000);
            device.cancelThread();
        }
        ASSERT_TRUE(waitDone(10));
        wxString ending;
        // 1 is the attempt whose done notice arrived; ending receives how the child ended, for
        // example the exit status or the wait that expired.
        device.destroyThread(1, &ending);
        EXPECT_FALSE(device.isBusy());
        EXPECT_EQ(device.getStatus(), c.status);
        // Progress reaches 100 however the attempt ended, including after a cancel.
        EXPECT_EQ(device.getProgress(), 100);
        EXPECT_EQ(ending, c.ending);
        EXPECT_FALSE(exists(pid));
        EXPECT_EQ(got(), c.path);

        // "waiting" first; progress never falls; the last progress notice
        // carries the end, and the done notice comes last, once
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_GE(notices.size(), 3u);
        EXPECT_EQ(notices.front().status, "waiting");
        for (size_t i = 0; i + 1 < notices.size(); i++) {
            EXPECT_FALSE(notices[i].done);
            if (i > 0) {
                EXPECT_LE(notices[i - 1].progress, notices[i].progress);
            }
        }
        EXPECT_TRUE(notices.back().done);
        // The notice just before the done notice carries progress 100 and the outcome status.
        EXPECT_EQ(notices[notices.size() - 2].progress, 100);
        EXPECT_EQ(notices[notices.size() - 2].status, c.status);
        for (const Seen &seen : notices) {
            EXPECT_EQ(seen.hwid, "KVT-1");
            EXPECT_EQ(seen.attempt, 1u);
        }
    }
}

TEST_F(Beacon, SecondConnectWhileRunningIsBusy)
{
    Reports reports;
    tacticalObject device("KVT-1", "deaf");
    watched = &device;
    ASSERT_TRUE(device.connectThread(setup));
    const long pid = childOf(device);
    // A second connect is refused while the first attempt runs, and the running child is left
    // alone.
    EXPECT_FALSE(device.connectThread(setup));
    EXPECT_EQ(device.beaconPid(), pid);
    EXPECT_EQ(reports.all(), strings{"connectThread: tactical object is busy"});
    device.cancelThread();
    ASSERT_TRUE(waitDone(10));
    // Ending attempt 1 frees the device, so the next connect becomes attempt 2.
    device.destroyThread(1);
    // connected again, as attempt 2
    notices.clear();
    ASSERT_TRUE(device.connectThread(setup));
    device.cancelThread();
    ASSERT_TRUE(waitDone(10));
    EXPECT_EQ(notices.back().attempt, 2u);
    // the done notice of an older attempt does not end this one
    device.destroyThread(1);
    EXPECT_TRUE(device.isBusy());
    device.destroyThread(2);
    EXPECT_FALSE(device.isBusy());
}

TEST_F(Beacon, CancelWithoutConnectionChangesNothing)
{
    tacticalObject device("KVT-1", "deaf");
    // With no attempt running, cancel and destroy leave status, progress and busy as the record
    // was built.
    device.cancelThread();
    device.destroyThread();
    EXPECT_EQ(device.getStatus(), "initialized");
    EXPECT_EQ(device.getProgress(), 0);
    EXPECT_FALSE(device.isBusy());
}

TEST_F(Beacon, DestroyingTheDeviceEndsItsBeacon)
{
    long pid = 0;
    {
        tacticalObject device("KVT-1", "deaf");
        watched = &device;
        // With no post function no notices are delivered, so only the device's destructor can end
        // the child.
        setup.post = nullptr;  // as after the frame's gate closed
        ASSERT_TRUE(device.connectThread(setup));
        pid = childOf(device);
        EXPECT_TRUE(exists(pid));
    }
    EXPECT_FALSE(exists(pid));
}

TEST_F(Beacon, ArgumentVector)
{
    // the child's arguments as given, captured instead of started
    static std::vector<strings> started;
    started.clear();
    setup.acePath = "/opt/kv tools/kv_ace";
    setup.startChild = [](connectTacticalProcess &, const char *const *argv) -> int {
        strings args;
        for (; *argv; argv++)
            args.push_back(*argv);
        started.push_back(args);
        // Returning 1 makes the start fail, so nothing runs and the attempt ends with a single
        // done notice.
        return 1;
    };
    for (unsigned wait : {30000u, 1500u}) {
        // Paths with a blank, a leading "-l", quotes and substitutions, an empty path, and UTF-8
        // with shell symbols each have to arrive as exactly one argv entry.
        for (const char *path : {"/dev/a b", "-l", "'\n$(x)`y`", "", "/dev/\xc3\xa9\\;|&"}) {
            Reports reports;
            notices.clear();
            tacticalObject device("KVT-X", wxString::FromUTF8(path));
            watched = &device;
            setup.waitMs = wait;
            // the watcher starts the child; a start that fails ends the
            // attempt with its done notice alone, the device untouched
            ASSERT_TRUE(device.connectThread(setup));
            ASSERT_TRUE(waitDone(10));
            device.destroyThread(1);
            EXPECT_FALSE(device.isBusy());
            // A failed start leaves the device as it was built: "initialized", progress 0.
            EXPECT_EQ(device.getStatus(), "initialized");
            EXPECT_EQ(device.getProgress(), 0);
            {
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_EQ(notices.size(), 1u);
            }
            ASSERT_FALSE(started.empty());
            EXPECT_EQ(started.back(),
                      (strings{"/opt/kv tools/kv_ace", "beacon", "-l", path, "-w", std::to_string(wait)}));
            EXPECT_EQ(reports.all(), strings{"connectTacticalThread: failed to execute command"});
        }
    }
    // A default-constructed setup waits 30000 ms.
    EXPECT_EQ(beaconSetup().waitMs, 30000u);
}

TEST_F(Beacon, PathArrivesByteForByte)
{
    const char *paths[] = {"it's \"quoted\"", "blank  s", "$(touch /tmp/kv-beacon-pwned)`id`", "line\nbreak",
                           "-w 1 --help", "\xe6\x95\xb0\xe6\x8d\xae", "back\\slash;ls|cat"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        notices.clear();
        // Removing got means the poll below can only match what this path's run wrote.
        unlink((dir + "/got").c_str());
        tacticalObject device("KVT-1", wxString::FromUTF8(path));
        watched = &device;
        ASSERT_TRUE(device.connectThread(setup));
        // cancelled once the tool has read its arguments
        for (int i = 0; i < 500 && got() != path; i++)
            usleep(10000);
        device.cancelThread();
        ASSERT_TRUE(waitDone(10));
        device.destroyThread();
        EXPECT_EQ(got(), path);
    }
    // The file that the command substitution in one path would create does not exist, so no path
    // was run through a shell.
    EXPECT_NE(access("/tmp/kv-beacon-pwned", F_OK), 0);
}

}  // namespace
