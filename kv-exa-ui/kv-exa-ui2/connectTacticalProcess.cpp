#include "connectTacticalProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace {

int pidfdOpen(long pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int pidfdSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

connectTacticalProcess::~connectTacticalProcess()
{
    if (child > 0 && !done)
        end(kvBeaconGraceMs);
    if (pidfd >= 0)
        close(pidfd);
}

int connectTacticalProcess::start(const char *const *argv)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions))
        return 1;
    // standard streams on /dev/null; nothing else of the console inherited
    // (descriptors opened without O_CLOEXEC by libraries included)
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc)
        rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!rc)
        rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!rc)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // a new process group: a terminal's signals meant for the console do not
    // reach the beacon, which the console ends itself
    posix_spawnattr_t attributes;
    bool haveAttributes = !rc && posix_spawnattr_init(&attributes) == 0;
    if (haveAttributes) {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = 0;
    if (!rc && haveAttributes)
        rc = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char *const *>(argv), environ);
    if (haveAttributes)
        posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc || !haveAttributes || pid <= 0) {
        errno = rc ? rc : errno;
        return 1;
    }
    child = pid;
    // only this object reaps the child, so its pid is still its own here
    pidfd = pidfdOpen(pid);
    return 0;
}

bool connectTacticalProcess::reap(int waitMs)
{
    if (done || child <= 0)
        return done;
    if (pidfd >= 0 && waitMs > 0) {
        struct pollfd watch = {pidfd, POLLIN, 0};
        int rc;
        do {
            rc = poll(&watch, 1, waitMs);
        } while (rc < 0 && errno == EINTR);
    }
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == static_cast<pid_t>(child)) {
        exitStatus = status;
        done = true;
    } else if (rc < 0 && errno == ECHILD) {
        // reaped elsewhere: its status is unknown, which counts as failed
        done = true;
    } else if (pidfd < 0 && waitMs > 0) {
        // no pidfd to wait on: look again in short steps
        for (int waited = 0; waited < waitMs && !done; waited += 10) {
            usleep(10000);
            if (waitpid(static_cast<pid_t>(child), &status, WNOHANG) == static_cast<pid_t>(child)) {
                exitStatus = status;
                done = true;
            }
        }
    }
    return done;
}

bool connectTacticalProcess::signal(int sig)
{
    if (done || child <= 0)
        return false;
    // unreaped, the pid is still the child's even without a pidfd
    return (pidfd >= 0 ? pidfdSignal(pidfd, sig) : kill(static_cast<pid_t>(child), sig)) == 0;
}

void connectTacticalProcess::end(int graceMs)
{
    if (child <= 0 || reap(0))
        return;
    signal(SIGTERM);
    if (reap(graceMs))
        return;
    signal(SIGKILL);
    // SIGKILL cannot be caught: the child ends, only the wait is left (a
    // child stuck in the kernel is given up on after a while, unreaped)
    for (int tries = 0; tries < 10 && !reap(500); tries++) {
    }
}
