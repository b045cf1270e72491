/*
 * Gives the test suites their shared fixtures and helpers. SyserrCapture points syserr_channel at
 * a mutex-guarded list, so reports from any thread can be read back whole or cut down to their
 * message part. ScratchDir makes a unique temporary directory and deletes its whole tree on
 * destruction, and EnvGuard saves one environment variable and puts it back. The free helpers
 * read, write, stat and list files, create entries with exact modes, run a function in a forked
 * child under another uid and gid and collect its output through a pipe, and poll /proc until
 * processes end, killing any that remain. Setup failures go to the running test as gtest failures
 * rather than exceptions.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kv_log.h"

SyserrCapture::SyserrCapture()
{
    // Closing first drops whatever sink the channel had, so the open below makes this object its
    // receiver; the destructor closes it again, so the channel no longer points at this object
    // once it is gone.
    log_channel_close(&syserr_channel);
    // this is passed as the sink's data pointer and sink casts it back, so the registration must
    // not outlive the object, which the destructor's close ensures.
    EXPECT_EQ(0, log_channel_open_sink(&syserr_channel, &SyserrCapture::sink, this));
}

SyserrCapture::~SyserrCapture()
{
    log_channel_close(&syserr_channel);
}

void SyserrCapture::sink(const char *text, uint64_t length, void *data, int level)
{
    // The level argument is ignored: every report is kept, whatever its level.
    SyserrCapture *self = static_cast<SyserrCapture *>(data);
    // The lock is needed because the engine's worker thread may deliver a report while the test
    // thread is reading the list.
    std::lock_guard<std::mutex> hold(self->lock_);
    // The (pointer, length) constructor copies exactly length bytes, so the text needs no
    // terminating NUL.
    self->reports_.emplace_back(text, length);
}

std::vector<std::string> SyserrCapture::messages() const
{
    std::vector<std::string> out;
    // reports() returns a copy taken under the lock, so this loop works on a snapshot while sink
    // keeps appending.
    for (const std::string &r : reports()) {
        // only the first line: the errno form adds lines of its own
        size_t start = r.find("); ");
        // The message runs from just after the first "); " to the first ".\n"; for a report
        // "[syserr]: ... (...); cannot open.\n" the substr below skips the three characters of ");
        // " and yields "cannot open".
        size_t end = r.find(".\n");
        // A report without the tag at its start, missing either marker, or with ".\n" before "); "
        // is kept with a "<malformed> " prefix, so a test comparing messages sees it instead of
        // losing it.
        if (r.rfind("[syserr]: ", 0) != 0 || start == std::string::npos || end == std::string::npos || end < start)
            out.push_back("<malformed> " + r);
        else
            out.push_back(r.substr(start + 3, end - start - 3));
    }
    return out;
}

bool SyserrCapture::has(const std::string &message) const
{
    // The match is on the whole extracted message; a message that merely contains the text does
    // not count.
    for (const std::string &m : messages())
        if (m == message)
            return true;
    return false;
}

std::vector<std::string> SyserrCapture::reports() const
{
    // The copy is made while the lock is held, so the caller never reads reports_ while sink is
    // resizing it.
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
}

ScratchDir::ScratchDir(const std::string &prefix)
{
    const char *tmp = getenv("TMPDIR");
    // With TMPDIR unset and the default prefix the pattern is "/tmp/kv-test-XXXXXX"; mkdtemp
    // rewrites the six X in place, which is why it is given the string's own buffer.
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    // A constructor cannot use a fatal assertion, so the failure is recorded and the test goes on.
    if (mkdtemp(&pattern[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

// Each nftw entry, file or directory, goes through remove; a nonzero return stops the walk.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

ScratchDir::~ScratchDir()
{
    if (path_.empty())
        return;
    // a test may have taken the rights away to provoke a failure
    chmod(path_.c_str(), 0700);
    // FTW_DEPTH visits a directory's contents before the directory itself, so each directory is
    // already empty when remove reaches it; FTW_PHYS keeps links from being followed, so a link is
    // removed itself and nothing outside the tree is touched. 16 caps the descriptors the walk
    // keeps open.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    // Binary mode keeps the bytes unchanged; a file that cannot be opened gives no characters to
    // copy.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // trunc drops the old contents first; a failed open is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat rather than stat, so a link whose target is missing still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d)
        return names;
    // readdir returns null both at the end and on error, and either one ends the loop.
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

void make_entry(const std::string &path, unsigned mode, bool dir)
{
    if (dir) {
        // The entry is made private first and then given mode by chmod, which the umask does not
        // affect, so the final mode is exactly mode. A failed ASSERT returns only from this
        // helper; the caller's test keeps running unless it checks for fatal failures.
        ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    } else {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
    }
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

EnvGuard::EnvGuard(const char *name) : name_(name)
{
    // had_ tells "unset" apart from "set to the empty string", so the destructor can restore
    // either state exactly.
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (had_)
        value_ = v;
}

EnvGuard::~EnvGuard()
{
    if (had_)
        setenv(name_.c_str(), value_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string run_as(unsigned uid, unsigned gid, unsigned mask, const std::function<std::string()> &f)
{
    int out[2];
    // O_CLOEXEC keeps both pipe ends from passing into any program that f might exec.
    if (pipe2(out, O_CLOEXEC) != 0)
        return "<child failed>";
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return "<child failed>";
    }
    if (child == 0) {
        // The child drops its read end so that the parent's read sees end of file once the child's
        // write end closes.
        close(out[0]);
        const gid_t group = gid;
        // The order matters: setgroups and setresgid need privileges that setresuid to an ordinary
        // uid gives up, so the groups are changed first. Any failure ends the child with status 3,
        // which the parent reports as "<child failed>".
        if (setgroups(1, &group) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(3);
        // The umask is set after the switch, so every file f creates gets these permission bits.
        umask(mask);
        const std::string text = f();
        size_t done = 0;
        // write may take only part of the text, so the loop resumes at done; an error or a
        // zero-length write ends the child with status 4.
        while (done < text.size()) {
            const ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(4);
            done += static_cast<size_t>(n);
        }
        // _exit skips atexit handlers and static destructors, so the forked copy of the test
        // process does not run the framework's shutdown twice.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end of file while the parent
    // itself still held the pipe open.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The whole output is drained before waitpid; waiting first could block forever if the child
    // filled the pipe buffer and waited for a reader.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = -1;
    // A nonzero exit (3 or 4 above), death by a signal or a failed waitpid all give "<child
    // failed>", and any text already read is dropped.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return text;
}

std::string mode_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char text[64];
    // st_mode & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type; a directory 0750 owned by root gives "0750 0:0".
    snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

bool process_gone(long pid)
{
    // Nonpositive pids count as gone, so a zero read from a pid file never holds up the wait, and
    // all_gone_within never sends a signal to 0 or a negative pid, which would reach whole process
    // groups.
    if (pid <= 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A missing or unreadable /proc entry means there is no such process, whether it exited and
    // was reaped or never existed.
    if (!stat || !std::getline(stat, text))
        return true;
    // "pid (comm) state ...": the state follows the last ')'
    const size_t close = text.rfind(')');
    // The command name may itself contain ')' and spaces, so the search starts from the end; close
    // + 2 skips ") " and lands on the state letter. For "42 (a) b) Z 1" the last ')' is followed
    // by " Z", so the process counts as gone. A line with no ')' or too short to hold a state also
    // counts as gone.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

bool all_gone_within(const std::vector<long> &pids, int ms)
{
    bool gone = false;
    // waited counts sleeps, not elapsed time, so the real wait can run past ms by the time the
    // checks take. With ms = 100 there are six checks (at 0, 20, ... 100) and five 20 ms sleeps.
    for (int waited = 0;; waited += 20) {
        gone = true;
        for (long pid : pids)
            gone = gone && process_gone(pid);
        if (gone || waited >= ms)
            break;
        usleep(20000);
    }
    // This runs even after a successful wait; the returned value still comes from the polling, so
    // a process killed here leaves the result false.
    for (long pid : pids)
        if (pid > 0 && !process_gone(pid))
            kill(static_cast<pid_t>(pid), SIGKILL);
    return gone;
}

std::vector<long> read_pids(const std::string &path)
{
    std::vector<long> pids;
    std::ifstream in(path);
    long pid = 0;
    // Reading stops at the first token that is not a number; newlines and spaces both separate
    // pids.
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}
