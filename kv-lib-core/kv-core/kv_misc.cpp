// Command runner, shell quoting, executable search and date text.
#include "kv_misc.h"

#include <alloca.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <mutex>
#include <string>
#include <vector>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kv_log.h"

extern char **environ;

struct kv_run_control {
    std::mutex lock;
    bool armed = false;
    bool requested = false;
    // The running command while it may be signalled: set when it starts,
    // cleared (under the lock) before it is freed. The child itself refuses
    // signals once reaped, so its pid is never signalled after a reuse.
    kv_child *child = nullptr;
    // The armed run's program was started (a command that never started has
    // no wait status to tell).
    bool started = false;
};

int kv_run_control_create(kv_run_control **slot)
{
    if (slot == nullptr || *slot != nullptr)
        return SYSERR("invalid parameter");
    *slot = new (std::nothrow) kv_run_control;
    if (*slot == nullptr)
        return SYSERR("out of memory");
    return 0;
}

int kv_run_control_destroy(kv_run_control **slot)
{
    if (slot == nullptr || *slot == nullptr)
        return 1;
    delete *slot;
    *slot = nullptr;
    return 0;
}

void kv_run_control_arm(kv_run_control *control)
{
    std::lock_guard<std::mutex> hold(control->lock);
    control->armed = true;
    control->requested = false;
    control->child = nullptr;
    control->started = false;
}

void kv_run_control_finish(kv_run_control *control)
{
    std::lock_guard<std::mutex> hold(control->lock);
    control->armed = false;
    control->child = nullptr;
}

int kv_run_control_cancel(kv_run_control *control)
{
    if (control == nullptr)
        return 1;
    std::lock_guard<std::mutex> hold(control->lock);
    if (!control->armed)
        return 1;
    control->requested = true;
    // the guard ends the whole group (a stopped member gets SIGCONT too)
    if (control->child != nullptr)
        kv_child_signal(control->child, SIGTERM);
    return 0;
}

bool kv_run_control_started(kv_run_control *control)
{
    if (control == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(control->lock);
    return control->started;
}

bool kv_run_control_cancelled(kv_run_control *control)
{
    if (control == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(control->lock);
    return control->requested;
}

namespace {

const size_t read_chunk = 4096;
// The runner reads in larger steps: several megabytes of output should not
// cost thousands of wake-ups.
const size_t run_chunk = 65536;
// Reports quote at most this much of a command line: a line can be hundreds
// of kilobytes, and one report is one readable line.
const int report_clip = 512;
// After the shell has exited, a background child that kept the pipe is read
// for this long at most.
const int64_t exit_drain_ms = 1000;
// A cancelled group that ignores SIGTERM gets SIGKILL after this grace.
const int64_t cancel_grace_ms = 2000;
// How often a run with a cancel handle looks at it.
const int64_t cancel_check_ms = 100;
// Without a process descriptor the shell's exit is polled this often.
const int64_t exit_poll_ms = 10;

int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// ---- the guard -------------------------------------------------------------
//
// Everything from the fork on runs in the child of a process with other
// threads, whose locks may be held at the fork: only async-signal-safe calls
// (no allocation, no stdio) until the program's exec or the guard's _exit.

namespace {

// The guard's own grace between SIGTERM and SIGKILL of the group.
const int64_t guard_grace_ms = 2000;
// While the group outlives its leader, how often the guard looks again.
const int64_t guard_poll_ms = 20;
// The descriptor on which a failed start is reported to the spawner.
const int report_fd = 3;

[[noreturn]] void start_failed(int error)
{
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

[[noreturn]] void exec_program(const char *path, char *const argv[])
{
    // the program starts with the default handling of every signal and
    // nothing blocked, whatever the console had
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    if (errno == ENOEXEC) {
        // A script without a "#!" line: run by the shell, as a shell that
        // started it would have done (and execvp does). The vector is built
        // on the stack: no allocation after the fork.
        int n = 0;
        while (argv[n] != nullptr)
            n++;
        char **script = static_cast<char **>(alloca(sizeof(char *) * static_cast<size_t>(n + 2)));
        script[0] = const_cast<char *>("sh");
        script[1] = const_cast<char *>(path);
        for (int i = 1; i <= n; i++)
            script[i + 1] = argv[i];
        execve("/bin/sh", script, environ);
    }
    start_failed(errno);
}

// Sends sig to the program's group. Once the leader has been reaped the
// group id is only safe while the group still has members (a member keeps
// the id from being reused): it is looked at right before.
void signal_group(pid_t group, int sig, bool leader_reaped)
{
    if (leader_reaped && kill(-group, 0) != 0)
        return;
    kill(-group, sig);
}

// Ends the guard the way the program ended.
[[noreturn]] void mirror(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        struct sigaction plain;
        memset(&plain, 0, sizeof plain);
        plain.sa_handler = SIG_DFL;
        sigaction(sig, &plain, nullptr);
        kill(getpid(), sig);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

[[noreturn]] void guard_main(const char *path, char *const argv[], int out_fd, int err_fd, int report,
                             pid_t parent)
{
    // Every signal is blocked (the spawner blocked them around the fork):
    // the guard takes the ones it acts on with sigtimedwait, and a terminal's
    // signals for the console's group leave it alone.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);  // the spawner is gone already: nobody wants the program
    // What the program leaves behind when its parents end comes to the
    // guard, which reaps it: a group whose members have all ended is empty
    // at once, whatever the system's first process does with orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd < 3)
        null_fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 3);  // the console had a standard descriptor closed
    if (null_fd < 0)
        start_failed(errno);
    // the sources are raised above 2 first, so the dup2s cannot overwrite one another
    int out = fcntl(out_fd >= 0 ? out_fd : null_fd, F_DUPFD_CLOEXEC, 3);
    int err = fcntl(err_fd >= 0 ? err_fd : null_fd, F_DUPFD_CLOEXEC, 3);
    if (err < 0)
        err = fcntl(null_fd, F_DUPFD_CLOEXEC, 3);  // the console had no standard error
    if (out < 0 || err < 0 || dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        start_failed(errno);
    if (report != report_fd && dup3(report, report_fd, O_CLOEXEC) < 0)
        start_failed(errno);
    // nothing else of the console: not its locks, not its other pipes
    syscall(SYS_close_range, report_fd + 1, ~0U, 0);
    // children must be reapable here whatever the console did with SIGCHLD
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &plain, nullptr);

    const pid_t program = fork();
    if (program < 0)
        start_failed(errno);
    if (program == 0) {
        setpgid(0, 0);
        exec_program(path, argv);
    }
    setpgid(program, program);  // whichever of the two comes first
    // The guard holds nothing open (the program's output reaches its end of
    // file without it) and never dumps a core of the console's memory.
    syscall(SYS_close_range, 0, ~0U, 0);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGCHLD);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGUSR1);
    bool ending = false, killed = false, reaped = false;
    int status = 127 << 8;
    int64_t deadline = 0, killed_at = 0;
    for (;;) {
        // the program and the orphans that came to the guard
        for (;;) {
            int st = 0;
            const pid_t done = waitpid(-1, &st, WNOHANG);
            if (done == program) {
                status = st;
                reaped = true;
            } else if (done < 0 && errno == ECHILD) {
                reaped = true;
            }
            if (done <= 0)
                break;
        }
        // Unasked, what the program left behind is its own business; asked
        // to end, the guard stays until the whole group is gone (or a while
        // after its SIGKILL: a process stuck in the kernel is given up on).
        if (reaped && (!ending || kill(-program, 0) != 0))
            break;
        int64_t now = now_ms();
        if (killed && reaped && now - killed_at > guard_grace_ms)
            break;
        if (ending && !killed && now >= deadline) {
            signal_group(program, SIGKILL, reaped);
            killed = true;
            killed_at = now;
        }
        int64_t wait_ms = -1;
        if (ending && !killed)
            wait_ms = deadline - now;
        if (reaped || killed)
            wait_ms = wait_ms < 0 ? guard_poll_ms : std::min(wait_ms, guard_poll_ms);
        struct timespec step = {static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000};
        const int sig = sigtimedwait(&wanted, nullptr, wait_ms < 0 ? nullptr : &step);
        if (sig == SIGTERM && !ending) {
            ending = true;
            deadline = now_ms() + guard_grace_ms;
            signal_group(program, SIGTERM, reaped);
            signal_group(program, SIGCONT, reaped);
        } else if (sig == SIGUSR1 && !killed) {
            ending = true;
            signal_group(program, SIGKILL, reaped);
            killed = true;
            killed_at = now_ms();
        }
    }
    mirror(status);
}

// The guard as a program of its own (kv-guard): beside the running program
// (the build's bin folder), else where the package installs it; empty when
// neither is there.
const std::string &guard_program()
{
    static const std::string found = [] {
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string beside(self, static_cast<size_t>(n));
            beside.erase(beside.rfind('/') + 1);
            beside += "kv-guard";
            if (access(beside.c_str(), X_OK) == 0)
                return beside;
        }
#ifdef KV_GUARD_INSTALLED
        if (access(KV_GUARD_INSTALLED, X_OK) == 0)
            return std::string(KV_GUARD_INSTALLED);
#endif
        return std::string();
    }();
    return found;
}

// Descriptors of the exec'd guard: the report pipe at report_fd, the
// program's output and error (when given) right above it.
const int guard_out_fd = report_fd + 1;
const int guard_err_fd = report_fd + 2;
// ... and the memory file with the program's path and arguments.
const int guard_words_fd = report_fd + 3;

// Starts the guard program with posix_spawn (the console's memory is never
// copied: a forked guard would share it copy-on-write for the whole run,
// and every page the GUI thread writes meanwhile would be copied). -1 with
// errno when it could not be started.
pid_t spawn_guard_program(const std::string &guard, const char *path, char *const argv[], int out_fd, int err_fd,
                          int report)
{
    // The program's path and arguments reach the guard in a memory file, not
    // on its command line: a credential among them stays out of the guard's
    // entry in the process table (the program's own is the one place).
    const int words = static_cast<int>(syscall(SYS_memfd_create, "kv-guard-argv", MFD_CLOEXEC));
    if (words < 0)
        return -1;
    std::string packed(path);
    packed += '\0';
    for (char *const *a = argv; *a != nullptr; a++) {
        packed += *a;
        packed += '\0';
    }
    for (size_t done = 0; done < packed.size();) {
        const ssize_t n = write(words, packed.data() + done, packed.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno ? errno : EIO;
            close(words);
            errno = error;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // sources above every target first, so no dup2 overwrites another's source
    int raised[4] = {-1, -1, -1, -1};
    const int sources[4] = {report, out_fd, err_fd, words};
    for (int i = 0; i < 4; i++)
        if (sources[i] >= 0 && (raised[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10)) < 0) {
            const int error = errno;
            for (int j = 0; j < i; j++)
                if (raised[j] >= 0)
                    close(raised[j]);
            close(words);
            errno = error;
            return -1;
        }
    close(words);
    char parent[24];
    snprintf(parent, sizeof parent, "%ld", static_cast<long>(getpid()));
    char *args[] = {const_cast<char *>(guard.c_str()), parent, const_cast<char *>(out_fd >= 0 ? "1" : "0"),
                    const_cast<char *>(err_fd >= 0 ? "1" : "0"), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&files, raised[0], report_fd);
    if (raised[1] >= 0)
        posix_spawn_file_actions_adddup2(&files, raised[1], guard_out_fd);
    if (raised[2] >= 0)
        posix_spawn_file_actions_adddup2(&files, raised[2], guard_err_fd);
    posix_spawn_file_actions_adddup2(&files, raised[3], guard_words_fd);
    // every signal blocked, as for the forked guard, and each at its default
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, guard.c_str(), &files, &attr, args, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    for (int fd : raised)
        if (fd >= 0)
            close(fd);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

int kv_guard_main(int argc, char **argv)
{
    // kv-guard <console pid> <output given> <error given>; the path and the
    // arguments, each ended by a NUL, in the memory file at guard_words_fd
    if (argc < 4)
        return 127;
    std::string packed;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(guard_words_fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 127;
        if (n == 0)
            break;
        packed.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    close(guard_words_fd);
    std::vector<char *> words;
    for (size_t at = 0; at < packed.size(); at = packed.find('\0', at) + 1) {
        if (packed.find('\0', at) == std::string::npos)
            return 127;
        words.push_back(&packed[at]);
    }
    if (words.size() < 2)
        return 127;
    words.push_back(nullptr);
    const pid_t parent = static_cast<pid_t>(strtol(argv[1], nullptr, 10));
    const int out_fd = strcmp(argv[2], "1") == 0 ? guard_out_fd : -1;
    const int err_fd = strcmp(argv[3], "1") == 0 ? guard_err_fd : -1;
    // the report pipe must close on the program's exec (that end of file
    // tells the spawner the program runs); a descriptor passed to a new
    // program never has the flag
    if (fcntl(report_fd, F_SETFD, FD_CLOEXEC) != 0)
        return 127;
    guard_main(words[0], words.data() + 1, out_fd, err_fd, report_fd, parent);
}

int kv_spawn_guarded(const char *path, char *const argv[], int out_fd, int err_fd, int *guard)
{
    if (path == nullptr || argv == nullptr || guard == nullptr)
        return EINVAL;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t pid = -1;
    int fork_error = 0;
    const std::string &program = guard_program();
    if (!program.empty()) {
        pid = spawn_guard_program(program, path, argv, out_fd, err_fd, report[1]);
        fork_error = errno;
    } else {
        const pid_t parent = getpid();
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pid = fork();
        if (pid == 0)
            guard_main(path, argv, out_fd, err_fd, report[1], parent);
        fork_error = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return fork_error;
    }
    // End of file once the program runs (the report descriptor closes on its
    // exec); an errno when it could not be started.
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error) && error != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    *guard = pid;
    return 0;
}

int kv_popen_buffer_read(int fd, dyn_buffer *out, int timeout_s)
{
    if (out == nullptr || fd < 0)
        return SYSERR("invalid parameter");
    char *area = static_cast<char *>(malloc(read_chunk));
    if (area == nullptr)
        return SYSERR("out of memory");

    int result = 0;
    for (;;) {
        // poll rather than select: the same one-descriptor wait, without the
        // FD_SETSIZE limit that a busy process can pass.
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, timeout_s * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            result = SYSERR("timeout from reading file descriptor");
            break;
        }
        if (ready < 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            result = SYSERR("failed on mismatch file descriptor");
            break;
        }
        ssize_t n = read(fd, area, read_chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = SYSERR_ERRNO("failed to read file descriptor");
            break;
        }
        if (n == 0)
            break;
        if (dyn_buffer_append(out, area, static_cast<uint64_t>(n)) != 0) {
            result = SYSERR("failed to write buffer object");
            break;
        }
    }
    if (dyn_buffer_append(out, "", 1) != 0)
        result = SYSERR("failed to write buffer object");
    free(area);
    return result;
}

// ---- a started program ----------------------------------------------------

kv_child::~kv_child()
{
    if (pidfd >= 0)
        close(pidfd);
}

int kv_spawn(const char *const argv[], int out_fd, kv_child *child)
{
    if (argv == nullptr || child == nullptr || child->pid != 0)
        return EINVAL;
    if (argv[0] == nullptr || argv[0][0] == '\0')
        return ENOENT;  // no program: a tool that was not found
    // A bare name is found as the shell would find it; the lookup allocates,
    // so it happens here, before the fork.
    counted_text found = {nullptr, 0};
    const char *path = argv[0];
    if (strchr(path, '/') == nullptr) {
        if (kv_getenv_path(path, &found) != 0)
            return ENOENT;
        path = found.text;
    }
    int pid = 0;
    const int rc = kv_spawn_guarded(path, const_cast<char *const *>(argv), out_fd, out_fd, &pid);
    mem_free(&found.text);
    if (rc != 0)
        return rc;
    // only the child's owner reaps the guard, so its pid is still its own here
    child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    child->pid = pid;
    return 0;
}

bool kv_child_reap(kv_child *child, int wait_ms)
{
    const pid_t pid = static_cast<pid_t>(child->pid.load());
    if (pid <= 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(child->lock);
        if (child->reaped)
            return true;
    }
    if (child->pidfd >= 0 && wait_ms > 0) {
        struct pollfd watch = {child->pidfd, POLLIN, 0};
        int rc;
        do {
            rc = poll(&watch, 1, wait_ms);
        } while (rc < 0 && errno == EINTR);
    }
    const int64_t until = now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(child->lock);
            int status = 0;
            pid_t rc;
            do {
                rc = waitpid(pid, &status, WNOHANG);
            } while (rc < 0 && errno == EINTR);
            if (rc == pid || (rc < 0 && errno == ECHILD)) {
                // reaped elsewhere: its status is unknown, which counts as failed
                child->status = rc == pid ? status : 1;
                child->reaped = true;
                return true;
            }
        }
        // without a process descriptor: look again in short steps
        if (child->pidfd >= 0 || now_ms() >= until)
            return false;
        usleep(static_cast<useconds_t>(exit_poll_ms * 1000));
    }
}

bool kv_child_signal(kv_child *child, int sig)
{
    std::lock_guard<std::mutex> hold(child->lock);
    const pid_t pid = static_cast<pid_t>(child->pid.load());
    if (child->reaped || pid <= 0)
        return false;
    // unreaped, the pid is still the guard's even without a descriptor
    if (child->pidfd >= 0)
        return syscall(SYS_pidfd_send_signal, child->pidfd, sig, nullptr, 0) == 0;
    return kill(pid, sig) == 0;
}

void kv_child_end(kv_child *child, int grace_ms)
{
    if (child->pid <= 0 || kv_child_reap(child, 0))
        return;
    // the guard passes SIGTERM to the group and stays until it is empty
    kv_child_signal(child, SIGTERM);
    if (kv_child_reap(child, grace_ms))
        return;
    // the grace is over: the guard kills the group now
    kv_child_signal(child, SIGUSR1);
    if (kv_child_reap(child, 1000))
        return;
    kv_child_signal(child, SIGKILL);
    // SIGKILL cannot be caught: only the wait is left (a guard stuck in the
    // kernel is given up on after a while, unreaped)
    for (int tries = 0; tries < 10 && !kv_child_reap(child, 500); tries++) {
    }
}

namespace {

// Reads what is waiting in fd without blocking, at most limit bytes: what a
// cancelled command wrote while it was being ended.
void read_waiting(int fd, dyn_buffer *out, char *area, size_t limit)
{
    size_t taken = 0;
    while (taken < limit) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0)
            return;
        const ssize_t got = read(fd, area, run_chunk);
        if (got <= 0 || dyn_buffer_append(out, area, static_cast<uint64_t>(got)) != 0)
            return;
        taken += static_cast<size_t>(got);
    }
}

// The arguments joined by blanks: what a report quotes when no shown form
// was given.
std::string joined_arguments(const char *const argv[])
{
    std::string text;
    for (const char *const *arg = argv; *arg != nullptr; arg++) {
        if (arg != argv)
            text += ' ';
        text += *arg;
    }
    return text;
}

}  // namespace

int kv_popen_buffer(const char *command_line, dyn_buffer *out, int timeout_s, const char *shown,
                    kv_run_control *control)
{
    if (command_line == nullptr) {
        if (control != nullptr)
            kv_run_control_finish(control);
        return SYSERR("invalid parameter");
    }
    const char *argv[] = {"/bin/sh", "-c", command_line, nullptr};
    return kv_run_buffer(argv, out, timeout_s, shown != nullptr ? shown : command_line, control);
}

int kv_run_buffer(const char *const argv[], dyn_buffer *out, int timeout_s, const char *shown,
                  kv_run_control *control)
{
    if (argv == nullptr || out == nullptr) {
        if (control != nullptr)
            kv_run_control_finish(control);
        return SYSERR("invalid parameter");
    }
    kv_child child;
    int fd = -1;
    int failure = 0;
    {
        std::unique_lock<std::mutex> hold;
        if (control != nullptr) {
            hold = std::unique_lock<std::mutex>(control->lock);
            // cancelled before it started: it never starts
            if (control->requested) {
                control->armed = false;
                return 1;
            }
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failure = errno;
        } else {
            failure = kv_spawn(argv, fds[1], &child);
            close(fds[1]);
            if (failure != 0)
                close(fds[0]);
            else
                fd = fds[0];
        }
        if (failure == 0 && control != nullptr) {
            control->child = &child;
            control->started = true;
        }
    }
    if (failure != 0) {
        if (control != nullptr)
            kv_run_control_finish(control);
        errno = failure;
        const std::string text = shown != nullptr ? std::string(shown) : joined_arguments(argv);
        if (text.size() > static_cast<size_t>(report_clip))
            return SYSERR_ERRNO("failed to execute command -- %.*s... (%zu bytes)", report_clip, text.c_str(),
                                text.size());
        return SYSERR_ERRNO("failed to execute command -- %s", text.c_str());
    }
    // The program's exit is watched beside the pipe, so a background child
    // that keeps the pipe open cannot hold the run.
    const int pidfd = child.pidfd;
    char *area = static_cast<char *>(malloc(run_chunk));

    bool reading = true, exited = false, ended = false;
    const int64_t limit_ms = static_cast<int64_t>(timeout_s > 0 ? timeout_s : 0) * 1000;
    int64_t last_data = now_ms(), exit_at = 0;
    if (area == nullptr) {
        SYSERR("out of memory");
        close(fd);
        reading = false;
    }
    while (reading || !exited) {
        bool requested = false;
        if (control != nullptr) {
            std::lock_guard<std::mutex> hold(control->lock);
            requested = control->requested;
        }
        if (requested && !exited) {
            // The group got SIGTERM from the cancel: it is ended and reaped
            // the one way every child is, and what it wrote meanwhile kept.
            kv_child_end(&child, static_cast<int>(cancel_grace_ms));
            exited = true;
            ended = true;
            exit_at = now_ms();
        }
        const int64_t now = now_ms();
        int64_t wait = -1;
        if (reading) {
            int64_t left = exited ? exit_at + exit_drain_ms - now : last_data + limit_ms - now;
            if ((ended || requested) && exited)
                left = 0;
            if (left <= 0) {
                if (!exited) {
                    SYSERR("timeout from reading file descriptor");
                    SYSERR("failed to read file descriptor");
                }
                if (ended)
                    read_waiting(fd, out, area, 4 * run_chunk);
                // the command (or a child that kept the pipe) gets EPIPE
                close(fd);
                reading = false;
                continue;
            }
            wait = left;
        }
        if (!exited && pidfd < 0)
            wait = wait < 0 ? exit_poll_ms : std::min(wait, exit_poll_ms);
        if (control != nullptr && !exited)
            wait = wait < 0 ? cancel_check_ms : std::min(wait, cancel_check_ms);

        struct pollfd watch[2];
        int n = 0, pipe_at = -1, exit_watch = -1;
        if (reading) {
            pipe_at = n;
            watch[n++] = {fd, POLLIN, 0};
        }
        if (!exited && pidfd >= 0) {
            exit_watch = n;
            watch[n++] = {pidfd, POLLIN, 0};
        }
        int ready = n > 0 ? poll(watch, n, static_cast<int>(wait)) : 0;
        if (n == 0 && wait > 0)
            usleep(static_cast<useconds_t>(wait * 1000));
        if (ready < 0 && errno != EINTR) {
            SYSERR_ERRNO("failed on mismatch file descriptor");
            if (reading) {
                close(fd);
                reading = false;
            }
            continue;
        }
        if (ready > 0 && pipe_at >= 0 && watch[pipe_at].revents != 0) {
            ssize_t got = read(fd, area, run_chunk);
            if (got > 0) {
                last_data = now_ms();
                if (dyn_buffer_append(out, area, static_cast<uint64_t>(got)) != 0) {
                    SYSERR("failed to write buffer object");
                    close(fd);
                    reading = false;
                }
            } else if (got == 0) {
                close(fd);
                reading = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                SYSERR_ERRNO("failed to read file descriptor");
                close(fd);
                reading = false;
            }
        }
        if (!exited && (pidfd < 0 || (exit_watch >= 0 && ready > 0 && watch[exit_watch].revents != 0))) {
            if (kv_child_reap(&child, 0)) {
                exited = true;
                exit_at = now_ms();
            }
        }
    }
    free(area);
    if (dyn_buffer_append(out, "", 1) != 0)
        SYSERR("failed to write buffer object");
    int status = child.status;
    if (control != nullptr) {
        std::lock_guard<std::mutex> hold(control->lock);
        control->armed = false;
        control->child = nullptr;
        if (control->requested && status == 0)
            status = 1;
    }
    return status;
}

std::string kv_shell_quote(const char *bytes, size_t n)
{
    std::string out;
    out.reserve(n + 2);
    out += '\'';
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\'')
            out += "'\\''";
        else
            out += bytes[i];
    }
    out += '\'';
    return out;
}

std::string kv_shell_unquote(const char *bytes, size_t n)
{
    std::string out;
    out.reserve(n);
    enum { plain, single, dbl } state = plain;
    for (size_t i = 0; i < n; i++) {
        char c = bytes[i];
        switch (state) {
        case plain:
            if (c == '\'')
                state = single;
            else if (c == '"')
                state = dbl;
            else if (c == '\\' && i + 1 < n)
                out += bytes[++i];
            else
                out += c;
            break;
        case single:
            if (c == '\'')
                state = plain;
            else
                out += c;
            break;
        case dbl:
            if (c == '"')
                state = plain;
            else if (c == '\\' && i + 1 < n && strchr("$`\"\\\n", bytes[i + 1]) != nullptr)
                out += bytes[++i];
            else
                out += c;
            break;
        }
    }
    return out;
}

namespace {

bool literal_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_@%+=:,./-", c) != nullptr;
}

// Bytes that end an unquoted word: blanks and the shell's operators.
bool word_break(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || strchr(";&|<>()", c) != nullptr;
}

}  // namespace

std::string kv_shell_display_word(const char *bytes, size_t n)
{
    bool bare = n > 0;
    for (size_t i = 0; bare && i < n; i++)
        bare = bytes[i] != '\0' && literal_byte(static_cast<unsigned char>(bytes[i]));
    return bare ? std::string(bytes, n) : kv_shell_quote(bytes, n);
}

std::string kv_shell_display_line(const char *bytes, size_t n)
{
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        if (word_break(bytes[i])) {
            out += bytes[i++];
            continue;
        }
        const size_t start = i;
        std::string value;
        bool quoted = false;
        while (i < n && !word_break(bytes[i])) {
            const char c = bytes[i];
            if (c == '\'') {
                quoted = true;
                size_t j = i + 1;
                while (j < n && bytes[j] != '\'')
                    value += bytes[j++];
                i = std::min(n, j + 1);
            } else if (c == '"') {
                quoted = true;
                size_t j = i + 1;
                while (j < n && bytes[j] != '"') {
                    if (bytes[j] == '\\' && j + 1 < n && strchr("$`\"\\\n", bytes[j + 1]) != nullptr) {
                        value += bytes[j + 1];
                        j += 2;
                    } else {
                        value += bytes[j++];
                    }
                }
                i = std::min(n, j + 1);
            } else if (c == '\\' && i + 1 < n) {
                quoted = true;
                value += bytes[i + 1];
                i += 2;
            } else {
                value += c;
                i++;
            }
        }
        if (quoted)
            out += kv_shell_display_word(value.data(), value.size());
        else
            out.append(bytes + start, i - start);
    }
    return out;
}

namespace {

// The current directory in a new allocation, or null.
char *current_directory()
{
    size_t size = 32;
    char *cwd = nullptr;
    for (;;) {
        char *grown = static_cast<char *>(realloc(cwd, size));
        if (grown == nullptr)
            break;
        cwd = grown;
        if (getcwd(cwd, size) != nullptr)
            return cwd;
        if (errno != ERANGE || size > SIZE_MAX / 2)
            break;
        size *= 2;
    }
    free(cwd);
    return nullptr;
}

// dir (trailing '/' removed) + "/" + name, kept in *path when it is a
// regular file its owner may execute. A relative dir is taken from the
// current directory, so the kept path stays right whatever the directory
// is later.
bool test_directory(const char *dir, size_t dir_length, const char *name, counted_text *path)
{
    while (dir_length > 0 && dir[dir_length - 1] == '/')
        dir_length--;
    std::string joined;
    if (dir_length > 0 && dir[0] != '/') {
        char *cwd = current_directory();
        if (cwd == nullptr)
            return false;
        joined = cwd;
        free(cwd);
        if (joined.empty() || joined.back() != '/')
            joined += '/';
    }
    joined.append(dir, dir_length);
    joined += '/';
    joined += name;
    struct stat st;
    if (stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return false;
    char *kept = strdup(joined.c_str());
    if (kept == nullptr)
        return false;
    path->text = kept;
    path->length = joined.size();
    return true;
}

}  // namespace

int kv_getenv_path(const char *name, counted_text *path)
{
    if (name == nullptr || path == nullptr || path->text != nullptr)
        return SYSERR("invalid parameter");
    const char *env = getenv("PATH");
    if (env == nullptr)
        return SYSERR("failed to find PATH environment variable");
    char *copy = strdup(env);
    if (copy == nullptr)
        return SYSERR("out of memory");

    bool found = false;
    for (char *element = copy;;) {
        char *colon = strchr(element, ':');
        size_t length = colon != nullptr ? static_cast<size_t>(colon - element) : strlen(element);
        if (test_directory(element, length, name, path)) {
            found = true;
            break;
        }
        if (colon == nullptr)
            break;
        element = colon + 1;
    }
    free(copy);

    static const char *const fixed[] = {"/usr/local/bin", "/usr/bin"};
    for (const char *dir : fixed) {
        if (!found && test_directory(dir, strlen(dir), name, path))
            found = true;
    }
    if (!found) {
        char *cwd = current_directory();
        if (cwd != nullptr)
            found = test_directory(cwd, strlen(cwd), name, path);
        free(cwd);
    }
    return found ? 0 : 1;
}

namespace {

int acquire_date(uint64_t stamp, char **text, uint64_t *length, bool local, const char *func)
{
    if (text == nullptr || length == nullptr)
        return syserr_report(__FILE__, func, __LINE__, "invalid parameter");
    // Stamps before 1970 wrap around in the unsigned subtraction; as a signed
    // time_t they come back as the negative seconds they stand for.
    uint64_t seconds = stamp / 10000000ULL - 11644473600ULL;
    time_t t = static_cast<time_t>(seconds);
    struct tm fields;
    errno = 0;
    if (static_cast<uint64_t>(t) != seconds || (local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) == nullptr)
        return syserr_report_errno(__FILE__, func, __LINE__, "invalid unix time %lu",
                                   static_cast<unsigned long>(seconds));
    char *buffer = static_cast<char *>(calloc(128, 1));
    if (buffer == nullptr)
        return syserr_report(__FILE__, func, __LINE__, "out of memory");
    // "Z" only for UTC: a local time carries its offset ("+05:30"), so the
    // text names the same instant in every zone.
    size_t written = strftime(buffer, 128, local ? "%FT%T%z" : "%FT%TZ", &fields);
    if (written > 2 && local) {
        memmove(buffer + written - 1, buffer + written - 2, 2);
        buffer[written - 2] = ':';
        ++written;
    }
    if (written == 0) {
        free(buffer);
        return syserr_report_errno(__FILE__, func, __LINE__, "invalid buffer size for date string");
    }
    *text = buffer;
    *length = written;
    return 0;
}

}  // namespace

int kv_acquire_local_date(uint64_t stamp, char **text, uint64_t *length)
{
    return acquire_date(stamp, text, length, true, __func__);
}

int kv_acquire_system_date(uint64_t stamp, char **text, uint64_t *length)
{
    return acquire_date(stamp, text, length, false, __func__);
}

size_t kv_utf8_repair(std::string &text, const char *replacement)
{
    std::string out;
    size_t replaced = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : (len == 3 ? c & 0x0F : c & 0x07));
        for (size_t k = 1; ok && k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += replacement;
            replaced++;
            i++;
        }
    }
    if (replaced)
        text.swap(out);
    return replaced;
}
