// The Tacticals page in process: scan and rescan, the beacon of each device
// (a child of its own, watched by a thread of its own, answered by the
// stand-in kv_ace), Connect and Cancel through the selection dialog, failed
// setups, and quitting while beacons run.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/testing.h>

#include "connectTacticalProcess.h"
#include "examinerApp.h"
#include "examinerFrame.h"
#include "examinerMenu.h"
#include "harness.h"
#include "test_support.h"
#include "kv_aux.h"
#include "kv_record.h"
#include "listNotebook.h"
#include "selectTacticalDialog.h"
#include "tacticalCommands.h"
#include "tacticalPanel.h"

using namespace kvgui;
using strings = std::vector<std::string>;

namespace {

std::string quoted(const std::string &text)
{
    return std::string(kv_shell_escape_wxstring(wxString::FromUTF8(text)).utf8_str());
}

bool exists(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// A child of this process, running or not yet reaped.
bool anyChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The threads of this process with the given name (the console names its
// worker "kv-worker" and each beacon watcher "kv-beacon"; the toolkit's own
// threads come and go on their own).
int threadsNamed(const char *name)
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string seen;
            std::getline(comm, seen);
            n += seen == name;
        }
        closedir(d);
    }
    return n;
}

// The devices' stand-in world (empty but for the devices a test adds), and
// a kv_ace that scans from a file of the test and hands beacons to the
// stand-in (exec: the beacon child is the stand-in itself).
class tacticalWorld {
public:
    explicit tacticalWorld(const fakeTools &tools) : tools(tools) {}

    void addDevice(const std::string &hwid, const std::string &path, const std::string &outcome, unsigned afterMs) const
    {
        std::string out;
        ASSERT_EQ(0, world.tool("kv-standin", {"tactical", "add", hwid, path, outcome, std::to_string(afterMs)}, &out))
            << out;
    }
    void scanAnswer(const std::string &json) const
    {
        std::ofstream(tools.dir() + "/scan.json", std::ios::trunc) << json;
    }
    // kv_ace: "scan" answers scan.json, "beacon" runs as beaconCase says
    // (shell case branches on the device path, before the stand-in's own).
    void aceScript(const std::string &beaconCases) const
    {
        tools.script("kv_ace", "case \"$1\" in\n"
                               "scan) cat " + quoted(tools.dir() + "/scan.json") + " ;;\n"
                               "beacon) " + beaconCases +
                               "    exec " + quoted(standinWorld::bin() + "/kv_ace") + " \"$@\" ;;\n"
                               "*) echo '{}' ;;\n"
                               "esac");
    }

private:
    const fakeTools &tools;
    standinWorld world{"empty"};
};

// The Tacticals page of a console whose beacons go to the stand-in.
class TacticalPage : public fakeToolsConsole {
protected:
    tacticalWorld world{tools};

    void scripts() override
    {
        world.scanAnswer("{}");
        // a beacon to a path starting "/dev/deaf" ignores its -w and runs on;
        // one to "/dev/kids..." starts a child of its own and waits for it
        world.aceScript("case \"$3\" in /dev/deaf*) exec sleep 60 ;;\n"
                        "    /dev/kids*) sleep 300 & echo $! >> " + quoted(tools.dir() + "/pids") + "\n"
                        "        echo $$ >> " + quoted(tools.dir() + "/pids") + "; wait; exit 0 ;; esac\n");
    }
    void started() override { page()->beacon().waitMs = 3000; }
    void TearDown() override
    {
        fakeToolsConsole::TearDown();
        // every beacon child was reaped: the console has no child left
        EXPECT_FALSE(anyChild());
    }

    static tacticalPanel *page() { return frame()->getListNotebook()->getTacticals(); }

    void addDevice(const std::string &hwid, const std::string &path, const std::string &outcome, unsigned afterMs) const
    {
        world.addDevice(hwid, path, outcome, afterMs);
    }
    void scanAnswer(const std::string &json) const { world.scanAnswer(json); }
    // Scan, and wait for its answer to be merged.
    void scan()
    {
        const size_t before = scans();
        tacticalCommands::onScanTactical(host(), pages());
        ASSERT_TRUE(WaitFor([&] { return scans() > before && queueIdle(); }));
    }
    size_t count(const std::string &call) const { return tools.count(call); }
    size_t scans() const { return tools.count("kv_ace scan --json"); }
    static bool queueIdle() { return host().queueIdle(); }

    static tacticalObject *device(const std::string &hwid) { return page()->findTactical(hwid); }
    // The view's column c (0 status, 1 indicator, 2 hwid), top to bottom, as
    // the page shows it.
    static strings column(unsigned c)
    {
        strings out;
        for (const strings &row : dataViewRows(page()->list()))
            out.push_back(row.at(c));
        return out;
    }
    // The status the page shows for the device ("" when it has no row).
    static std::string status(const std::string &hwid)
    {
        const int row = findRow(page()->list(), 2, hwid);
        return row < 0 ? std::string() : rowCells(page()->list(), row).at(0);
    }
    static bool ended(const std::string &hwid)
    {
        tacticalObject *t = device(hwid);
        return t && !t->isBusy() && (t->getStatus() == "successful" || t->getStatus() == "failed");
    }

    // Connect or Cancel through the selection dialog, choosing these devices.
    static void choose(void (*verb)(pageHost &, const consolePages &), const strings &hwids)
    {
        wxTEST_DIALOG(verb(host(), pages()), expectDialog<selectTacticalDialog>([&](selectTacticalDialog *d) {
                          wxListCtrl *left = d->leftList();
                          for (long row = 0; row < left->GetItemCount(); row++)
                              for (const std::string &hwid : hwids)
                                  if (left->GetItemText(row).utf8_string() == hwid)
                                      left->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                          d->move(selectDialog::idMoveRight);
                          return d->selectResult();
                      }));
    }
    static void connect(const strings &hwids) { choose(tacticalCommands::onConnectTactical, hwids); }
    static void cancel(const strings &hwids) { choose(tacticalCommands::onStopTactical, hwids); }

    // The pid of the device's beacon child, once its watcher started it.
    static long childOf(const std::string &hwid)
    {
        long pid = 0;
        WaitFor([&] { return (pid = device(hwid)->beaconPid()) > 0; }, 10000);
        return pid;
    }
};

TEST_F(TacticalPage, ScanListsDevicesByHardwareIdAndRescanKeepsThem)
{
    page()->beacon().waitMs = 30000;  // the answer comes long before, however loaded the machine
    EXPECT_EQ(headings(page()->list()), (strings{"status", "indicator", "hwid"}));
    EXPECT_FALSE(enabled(idConnectTactical));
    addDevice("KVT-B", "/dev/b", "success", 200);
    scanAnswer(R"({"KVT-C": "/dev/c", "KVT-A": "/dev/a", "KVT-B": "/dev/b"})");
    scan();
    EXPECT_EQ(column(2), (strings{"KVT-A", "KVT-B", "KVT-C"}));
    EXPECT_EQ(column(0), (strings{"initialized", "initialized", "initialized"}));
    EXPECT_EQ(column(1), (strings{"0", "0", "0"}));
    EXPECT_TRUE(enabled(idConnectTactical));
    EXPECT_TRUE(enabled(idStopTactical));

    connect({"KVT-B"});
    ASSERT_TRUE(WaitFor([] { return ended("KVT-B"); }));
    tacticalObject *kept = device("KVT-B");
    EXPECT_EQ(status("KVT-B"), "successful");

    // a second scan: KVT-B keeps its record, status and progress; KVT-C goes;
    // KVT-D comes at the end
    scanAnswer(R"({"KVT-A": "/dev/a", "KVT-B": "/dev/other", "KVT-D": "/dev/d"})");
    scan();
    EXPECT_EQ(column(2), (strings{"KVT-A", "KVT-B", "KVT-D"}));
    EXPECT_EQ(column(0), (strings{"initialized", "successful", "initialized"}));
    EXPECT_EQ(column(1), (strings{"0", "100", "0"}));
    EXPECT_EQ(device("KVT-B"), kept);
    EXPECT_EQ(kept->path, "/dev/b");

    // an empty answer removes every row and disables Connect and Cancel
    scanAnswer("{}");
    scan();
    EXPECT_EQ(page()->rowCount(), 0u);
    EXPECT_FALSE(enabled(idConnectTactical));
    EXPECT_FALSE(enabled(idStopTactical));
}

TEST_F(TacticalPage, ScanAnswerThatIsNoDocumentEmptiesThePage)
{
    scanAnswer(R"({"KVT-A": "/dev/a"})");
    scan();
    ASSERT_EQ(page()->rowCount(), 1u);
    scanAnswer("not json");
    scan();
    EXPECT_EQ(page()->rowCount(), 0u);
    EXPECT_TRUE(WaitFor([] { return said("failed to decode target list"); }));
}

TEST_F(TacticalPage, MemberThatIsNoStringIsReportedAndNotListed)
{
    scanAnswer(R"({"KVT-N": 5, "KVT-O": {"path": "/dev/o"}, "KVT-S": "/dev/s"})");
    scan();
    EXPECT_EQ(column(2), (strings{"KVT-S"}));
    EXPECT_TRUE(WaitFor([] { return said("failed to get path -- KVT-N"); }));
    EXPECT_TRUE(said("failed to get path -- KVT-O"));
    EXPECT_TRUE(said("kv_tactical_scan_load"));
}

TEST_F(TacticalPage, ScanIsRefusedWhileABeaconRuns)
{
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-S": "/dev/s"})");
    scan();
    connect({"KVT-S"});
    ASSERT_TRUE(device("KVT-S")->isBusy());
    const size_t before = scans();
    tacticalCommands::onScanTactical(host(), pages());
    EXPECT_TRUE(WaitFor([] { return said("tactical list is busy"); }));
    EXPECT_TRUE(said("onScanTactical"));
    EXPECT_TRUE(queueIdle());
    EXPECT_EQ(scans(), before);
    cancel({"KVT-S"});
    EXPECT_TRUE(WaitFor([] { return ended("KVT-S"); }));
}

TEST_F(TacticalPage, ScanQueuedBeforeABeaconKeepsItsDevice)
{
    // the answer of a scan queued before Connect no longer lists the device:
    // its running beacon is not torn down, the row stays until a later scan
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-S": "/dev/s"})");
    scan();
    connect({"KVT-S"});
    auto *answer = new kvTacticalAnswer;
    answer->records = std::make_unique<kv_tactical_map>();
    page()->applyScan(answer);
    EXPECT_EQ(column(2), (strings{"KVT-S"}));
    EXPECT_TRUE(device("KVT-S")->isBusy());
    cancel({"KVT-S"});
    ASSERT_TRUE(WaitFor([] { return ended("KVT-S"); }));
    scanAnswer("{}");
    scan();
    EXPECT_EQ(page()->rowCount(), 0u);
}

TEST_F(TacticalPage, ConnectTwiceReportsBusy)
{
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-S": "/dev/s"})");
    scan();
    connect({"KVT-S"});
    const long pid = childOf("KVT-S");
    EXPECT_GT(pid, 0);
    connect({"KVT-S"});
    EXPECT_TRUE(WaitFor([] { return said("tactical object is busy"); }));
    EXPECT_TRUE(said("connectThread"));
    EXPECT_EQ(device("KVT-S")->beaconPid(), pid);
    cancel({"KVT-S"});
    EXPECT_TRUE(WaitFor([] { return ended("KVT-S"); }));
}

TEST_F(TacticalPage, EachDeviceEndsInItsOutcome)
{
    // a full 30-second wait: the answers come long before it
    page()->beacon().waitMs = 30000;
    addDevice("KVT-OK", "/dev/ok", "success", 1000);
    addDevice("KVT-NO", "/dev/no", "failure", 500);
    scanAnswer(R"({"KVT-OK": "/dev/ok", "KVT-NO": "/dev/no"})");
    scan();
    ASSERT_TRUE(WaitFor([] { return queueIdle(); }));
    const size_t reloads = count("kv_exa cache --json");
    connect({"KVT-OK", "KVT-NO"});
    // the end shows once the child's exit status arrives, well within the wait
    ASSERT_TRUE(WaitFor([] { return ended("KVT-OK") && ended("KVT-NO"); }, 8000));
    EXPECT_EQ(column(0), (strings{"failed", "successful"}));
    EXPECT_EQ(column(1), (strings{"100", "100"}));
    EXPECT_TRUE(WaitFor([] { return said("beacon to KVT-OK ended: successful (exit status 0)"); }));
    EXPECT_TRUE(said("beacon to KVT-NO ended: failed (exit status 1)"));
    EXPECT_TRUE(said("beacon to KVT-OK started"));
    EXPECT_TRUE(said("beacon -l /dev/ok -w 30000"));
    // the lists are reloaded after the ends (a beacon may bring a subject)
    EXPECT_TRUE(WaitFor([&] { return count("kv_exa cache --json") > reloads; }, 10000));
    // connected again once no longer busy
    connect({"KVT-NO"});
    EXPECT_TRUE(device("KVT-NO")->isBusy());
    ASSERT_TRUE(WaitFor([] { return ended("KVT-NO"); }, 8000));
}

TEST_F(TacticalPage, SilentDeviceIsTerminatedAtTheEndOfTheWait)
{
    // a beacon that outlives its wait is ended with SIGTERM
    scanAnswer(R"({"KVT-S": "/dev/deaf"})");
    scan();
    connect({"KVT-S"});
    const long pid = childOf("KVT-S");
    // progress only grows, step by step, and ends at 100
    std::vector<int> seen;
    ASSERT_TRUE(WaitFor([&] {
        const int p = device("KVT-S")->getProgress();
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
        return ended("KVT-S");
    }));
    EXPECT_EQ(status("KVT-S"), "failed");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_LT(seen[i - 1], seen[i]);
    EXPECT_GE(seen.size(), 3u) << "no step between start and end";
    EXPECT_TRUE(WaitFor([] { return said("beacon to KVT-S ended: failed (no answer within 3000 ms, killed by signal 15)"); })) << outputText();
    EXPECT_TRUE(WaitFor([&] { return !exists(pid); }));
}

TEST_F(TacticalPage, CancelEndsAWaitingBeaconAndLeavesAnIdleDevice)
{
    page()->beacon().waitMs = 30000;
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-I": "/dev/i", "KVT-S": "/dev/s"})");
    scan();
    connect({"KVT-S"});
    ASSERT_TRUE(WaitFor([] { return device("KVT-S")->getStatus() == "waiting"; }));
    const long pid = childOf("KVT-S");
    cancel({"KVT-S", "KVT-I"});
    ASSERT_TRUE(WaitFor([] { return ended("KVT-S"); }, 5000));
    EXPECT_EQ(column(0), (strings{"initialized", "failed"}));
    EXPECT_EQ(column(1), (strings{"0", "100"}));
    EXPECT_TRUE(WaitFor([] { return said("beacon to KVT-S ended: failed (cancelled, "); })) << outputText();
    EXPECT_TRUE(WaitFor([&] { return !exists(pid); }));
}

TEST_F(TacticalPage, ConnectAndCancelOnAnEmptyListReport)
{
    tacticalCommands::onConnectTactical(host(), pages());
    tacticalCommands::onStopTactical(host(), pages());
    EXPECT_TRUE(WaitFor([] { return said("onConnectTactical") && said("onStopTactical"); }));
    EXPECT_TRUE(said("failed on empty tactical list"));
}

TEST_F(TacticalPage, BeaconRunsBesideTheQueue)
{
    page()->beacon().waitMs = 30000;
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-S": "/dev/s"})");
    scan();
    connect({"KVT-S"});
    // the queue is not involved, and goes on with other commands
    EXPECT_TRUE(queueIdle());
    frame()->refreshInterface();
    EXPECT_TRUE(WaitFor([] { return queueIdle(); }, 10000));
    // the watcher says "waiting" once its child runs, whenever that is
    EXPECT_TRUE(WaitFor([] { return device("KVT-S")->getStatus() == "waiting"; }));
    EXPECT_TRUE(device("KVT-S")->isBusy());
    cancel({"KVT-S"});
    EXPECT_TRUE(WaitFor([] { return ended("KVT-S"); }));
}

// The pids a beacon wrote (itself and its child), once both are there.
std::vector<long> beaconPids(const std::string &file)
{
    std::vector<long> pids;
    WaitFor([&] {
        pids.clear();
        std::ifstream in(file);
        for (long pid; in >> pid;)
            pids.push_back(pid);
        return pids.size() >= 2;
    }, 10000);
    return pids;
}

// Cancel and the end of the wait end the beacon with every process it
// started: nothing of it is left running once the device shows its end.
TEST_F(TacticalPage, EndingABeaconEndsItsChildrenToo)
{
    const struct {
        const char *name;
        bool cancel;  // else the wait runs out
    } cases[] = {{"cancel", true}, {"end of the wait", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((tools.dir() + "/pids").c_str());
        page()->beacon().waitMs = c.cancel ? 30000 : 2000;
        scanAnswer(R"({"KVT-K": "/dev/kids"})");
        scan();
        connect({"KVT-K"});
        const std::vector<long> pids = beaconPids(tools.dir() + "/pids");
        ASSERT_EQ(pids.size(), 2u);
        if (c.cancel)
            cancel({"KVT-K"});
        ASSERT_TRUE(WaitFor([] { return ended("KVT-K"); }));
        EXPECT_EQ(status("KVT-K"), "failed");
        EXPECT_TRUE(WaitFor([&] { return process_gone(pids[0]) && process_gone(pids[1]); }, 2000))
            << "a process of the beacon outlived it";
        for (long pid : pids)
            if (!process_gone(pid))
                kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// "started" is said once the beacon's child runs; a beacon whose child could
// not be started never says it, and still has its end, on the Output page and
// in the session record.
TEST_F(TacticalPage, StartedOnlyOnceTheChildRunsAndAFailedStartHasItsEnd)
{
    const struct {
        const char *hwid;
        bool fails;
    } cases[] = {{"KVT-FAIL", true}, {"KVT-RUN", false}};
    scanAnswer(R"({"KVT-FAIL": "/dev/kids-f", "KVT-RUN": "/dev/kids-r"})");
    scan();
    const beaconSetup good = page()->beacon();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hwid);
        if (c.fails)
            page()->beacon().startChild = [](connectTacticalProcess &, const char *const *) {
                errno = ENOENT;
                return 1;
            };
        connect({c.hwid});
        page()->beacon() = good;
        if (!c.fails) {
            ASSERT_TRUE(WaitFor([&] { return said(std::string("beacon to ") + c.hwid + " started"); }));
            cancel({c.hwid});
        }
        ASSERT_TRUE(WaitFor([&] { return !device(c.hwid)->isBusy(); }));
        const std::string ending = std::string("beacon to ") + c.hwid + " ended: failed (" +
                                   (c.fails ? "could not start: No such file or directory)" : "cancelled, ");
        EXPECT_TRUE(WaitFor([&] { return said(ending); })) << outputText();
        EXPECT_EQ(said(std::string("beacon to ") + c.hwid + " started"), !c.fails) << outputText();
        size_t starts = 0, ends = 0;
        for (const std::string &line : recordLines()) {
            if (line.find("\"device\":\"" + std::string(c.hwid) + "\"") == std::string::npos)
                continue;
            starts += line.find("\"kind\":\"beacon-start\"") != std::string::npos;
            ends += line.find("\"kind\":\"beacon-end\"") != std::string::npos &&
                    line.find("\"state\":\"failed\"") != std::string::npos;
        }
        EXPECT_EQ(starts, c.fails ? 0u : 1u);
        EXPECT_EQ(ends, 1u);
    }
    for (long pid : beaconPids(tools.dir() + "/pids"))
        if (!process_gone(pid))
            kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(TacticalPage, DevicePathReachesTheBeaconAsOneArgument)
{
    // the stand-in answers only a beacon whose -l names the device's path
    // byte for byte (long before the wait is over, however loaded the machine)
    page()->beacon().waitMs = 30000;
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"H-QUOTES", "/dev/it's \"quoted\""},
        {"H-BLANKS", "/dev/usb hub  4 (front)"},
        {"H-SUBST", "/dev/$(touch /tmp/kv-tactical-pwned)`id`"},
        {"H-NEWLINE", "/dev/line\nbreak"},
        {"H-DASH", "-w 1 --help"},
        {"H-UTF8", "/dev/\xc3\xa9tiquette-\xe6\x95\xb0\xe6\x8d\xae"},
        {"H-BACKSLASH", "/dev/back\\slash;ls|cat"},
    };
    std::string json = "{";
    strings hwids;
    for (auto &device : hostile) {
        addDevice(device.first, device.second, "success", 100);
        std::string escaped;
        for (char c : device.second)
            escaped += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
        json += (json.size() > 1 ? ", \"" : "\"") + device.first + "\": \"" + escaped + "\"";
        hwids.push_back(device.first);
    }
    scanAnswer(json + "}");
    scan();
    ASSERT_EQ(page()->rowCount(), hostile.size());
    connect(hwids);
    for (auto &device : hostile) {
        const std::string hwid = device.first;
        EXPECT_TRUE(WaitFor([&] { return ended(hwid); }, 8000)) << hwid;
        EXPECT_EQ(status(hwid), "successful") << hwid << "\n" << outputText();
    }
    EXPECT_NE(access("/tmp/kv-tactical-pwned", F_OK), 0);
}

int failCreateEvent(sync_event **)
{
    return 1;
}
int failAllocThread(thread_handle **)
{
    return 1;
}
int failStartThread(thread_handle *, void *(*)(void *), void *)
{
    return 1;
}
int failStart(connectTacticalProcess &, const char *const *)
{
    return 1;
}

TEST_F(TacticalPage, ConnectionThatCannotBeSetUpIsUndone)
{
    page()->beacon().waitMs = 30000;
    addDevice("KVT-S", "/dev/s", "silent", 0);
    scanAnswer(R"({"KVT-S": "/dev/s"})");
    scan();
    const struct {
        const char *message;
        std::function<void(beaconSetup &)> breakIt;
    } cases[] = {
        {"failed to create cond object", [](beaconSetup &s) { s.createEvent = failCreateEvent; }},
        {"failed to create thread object", [](beaconSetup &s) { s.allocThread = failAllocThread; }},
        {"failed to execute command", [](beaconSetup &s) { s.startChild = failStart; }},
        {"failed to start thread object", [](beaconSetup &s) { s.startThread = failStartThread; }},
    };
    const beaconSetup good = page()->beacon();
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        c.breakIt(page()->beacon());
        connect({"KVT-S"});
        page()->beacon() = good;
        EXPECT_TRUE(WaitFor([&] { return said(c.message); }));
        tacticalObject *t = device("KVT-S");
        // a child that could not be started is reported by the watcher,
        // whose done notice then releases the connection
        EXPECT_TRUE(WaitFor([&] { return !t->isBusy(); }));
        EXPECT_EQ(t->beaconPid(), 0);
        EXPECT_EQ(status("KVT-S"), "initialized");
        EXPECT_EQ(threadsNamed("kv-beacon"), 0);
    }
    EXPECT_TRUE(said("connectTacticalThread"));
    // and the device connects again
    connect({"KVT-S"});
    EXPECT_TRUE(device("KVT-S")->isBusy());
    cancel({"KVT-S"});
    EXPECT_TRUE(WaitFor([] { return ended("KVT-S"); }));
}

TEST(TacticalShutdown, QuittingWithBeaconsRunningLeavesNoProcessNorThread)
{
    fakeTools tools;
    tacticalWorld world(tools);
    world.scanAnswer(R"({"Q1": "/dev/q1", "Q2": "/dev/q2", "Q3": "/dev/q3"})");
    world.aceScript("");
    for (const char *q : {"Q1", "Q2", "Q3"})
        world.addDevice(q, std::string("/dev/") + (q[1] == '1' ? "q1" : q[1] == '2' ? "q2" : "q3"), "silent", 0);
    ASSERT_TRUE(startConsole(tools.dir() + ":/usr/bin:/bin"));
    tacticalPanel *page = frame()->getListNotebook()->getTacticals();
    tacticalCommands::onScanTactical(host(), pages());
    ASSERT_TRUE(WaitFor([&] { return page->rowCount() == 3; }));
    std::vector<long> pids;
    for (tacticalObject *t : page->tacticals())
        ASSERT_TRUE(page->connect(*t));
    for (tacticalObject *t : page->tacticals()) {
        ASSERT_TRUE(WaitFor([&] { return t->beaconPid() > 0; }));
        pids.push_back(t->beaconPid());
    }
    ASSERT_TRUE(WaitFor([&] {
        for (tacticalObject *t : page->tacticals())
            if (t->getStatus() != "waiting")
                return false;
        return true;
    }));
    for (long pid : pids)
        EXPECT_FALSE(process_gone(pid));
    EXPECT_EQ(threadsNamed("kv-beacon"), 3);
    EXPECT_EQ(threadsNamed("kv-worker"), 1);

    stopConsole();
    // the children ended and were reaped while the frame closed; every
    // watcher thread (and the worker) is gone
    for (long pid : pids)
        EXPECT_FALSE(exists(pid)) << pid;
    EXPECT_FALSE(anyChild());
    EXPECT_EQ(threadsNamed("kv-beacon"), 0);
    EXPECT_EQ(threadsNamed("kv-worker"), 0);
}

// A termination signal (SIGTERM, SIGHUP, SIGINT) quits the console as File >
// Quit does, without the question: the waiting command is cancelled, the
// running one ended, every beacon ends with its children, the window closes,
// and the session record ends with its shutdown line.
TEST(TacticalShutdown, TerminationSignalQuitsAtOnceAndLeavesNothing)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        fakeTools tools;
        const std::string pidFile = tools.dir() + "/pids";
        const std::string scan = tools.dir() + "/scan.json";
        std::ofstream(scan) << R"({"S1": "/dev/s1", "S2": "/dev/s2"})";
        tools.script("kv_ace", "case \"$1\" in\n"
                               "scan) cat " + quoted(scan) + " ;;\n"
                               "beacon) sleep 300 & echo $! >> " + quoted(pidFile) + "\n"
                               "    echo $$ >> " + quoted(pidFile) + "; wait ;;\n"
                               "*) echo '{}' ;;\n"
                               "esac");
        ASSERT_TRUE(startConsole(tools.dir() + ":/usr/bin:/bin"));
        tacticalPanel *page = frame()->getListNotebook()->getTacticals();
        tacticalCommands::onScanTactical(host(), pages());
        ASSERT_TRUE(WaitFor([&] { return page->rowCount() == 2 && host().queueIdle(); }));
        for (tacticalObject *t : page->tacticals())
            ASSERT_TRUE(page->connect(*t));
        std::vector<long> pids;
        ASSERT_TRUE(WaitFor([&] {
            pids.clear();
            std::ifstream in(pidFile);
            for (long pid; in >> pid;)
                pids.push_back(pid);
            return pids.size() == 4;
        }));
        gate held(tools.dir(), "held");
        ASSERT_TRUE(host().enqueue(shell(held.command()), nullptr));
        ASSERT_TRUE(host().enqueue(shell("touch " + tools.dir() + "/never"), nullptr));
        ASSERT_TRUE(held.hold());

        const std::string recordPath = kv_record_session().path();
        // the harness fails the test on any dialog: none is shown
        raise(sig);
        EXPECT_TRUE(WaitFor([] { return frame() == nullptr; }, 10000)) << "the console did not quit";
        stopConsole();

        for (long pid : pids)
            EXPECT_TRUE(process_gone(pid)) << pid;
        for (long pid : pids)
            if (!process_gone(pid))
                kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_FALSE(anyChild());
        EXPECT_EQ(threadsNamed("kv-beacon"), 0);
        EXPECT_EQ(access((tools.dir() + "/never").c_str(), F_OK), -1) << "a waiting command ran";
        std::vector<std::string> record;
        std::ifstream lines(recordPath);
        for (std::string line; std::getline(lines, line);)
            record.push_back(line);
        ASSERT_FALSE(record.empty());
        EXPECT_NE(record.back().find("\"kind\":\"shutdown\""), std::string::npos) << record.back();
        size_t cancelled = 0;
        for (const std::string &line : record)
            cancelled += line.find("\"kind\":\"ended\"") != std::string::npos &&
                         line.find("\"cancelled\":true") != std::string::npos;
        EXPECT_EQ(cancelled, 2u) << "the running and the waiting command";
    }
}

}  // namespace

