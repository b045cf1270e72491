// Helpers shared by the test suites: capture of "[syserr]" reports, scratch
// directories, and small file and environment helpers.
//
// Failures to set a fixture up are reported to the running test
// (ADD_FAILURE or a failed assertion), never thrown.
#ifndef KV_TEST_SUPPORT_H
#define KV_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Routes syserr_channel to itself for its lifetime. Reports may arrive from
// any thread (the engine's worker reports from its own).
class SyserrCapture {
public:
    SyserrCapture();
    ~SyserrCapture();
    SyserrCapture(const SyserrCapture &) = delete;
    SyserrCapture &operator=(const SyserrCapture &) = delete;
    // The message part of each report: the text between "); " and ".\n".
    std::vector<std::string> messages() const;
    bool has(const std::string &message) const;
    // The whole delivered texts.
    std::vector<std::string> reports() const;

private:
    static void sink(const char *text, uint64_t length, void *data, int level);
    mutable std::mutex lock_;
    std::vector<std::string> reports_;
};

// A fresh directory below $TMPDIR (else /tmp) named prefix + six random
// characters, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix = "kv-test-");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file ("" when it cannot be read).
std::string read_file(const std::string &path);
// Replaces the file's contents with text.
void write_file(const std::string &path, const std::string &text);
// True when anything (even a dangling link) has this name.
bool exists(const std::string &path);
// The names in a directory, without "." and "..", in readdir order.
std::vector<std::string> list_dir(const std::string &path);
// Creates a file with the given mode (or a directory when dir is true).
void make_entry(const std::string &path, unsigned mode, bool dir = false);

// Keeps an environment variable for the test and restores it afterwards.
class EnvGuard {
public:
    explicit EnvGuard(const char *name);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string name_;
    bool had_;
    std::string value_;
};

// "%04o uid:gid" of the entry itself (a link is not followed), or "missing".
std::string mode_of(const std::string &path);

// Runs f in a forked child as the user uid whose only group is gid, with the
// given umask, and returns the text f returned; "<child failed>" when the
// child could not switch users or died. Needs root (tests skip without it);
// f must not use the test framework (the child ends with _exit).
std::string run_as(unsigned uid, unsigned gid, unsigned umask, const std::function<std::string()> &f);

// Processes a test started: gone is true once a pid no longer names a live
// process (a zombie awaiting its reaper counts as gone).
bool process_gone(long pid);
// Waits at most ms for every pid to be gone; true when they all are. Ends
// (SIGKILL) the ones still there, so that a failing test leaves nothing behind.
bool all_gone_within(const std::vector<long> &pids, int ms);
// The pids written to a file by a command under test, one per line ("echo $!").
std::vector<long> read_pids(const std::string &path);

#endif
