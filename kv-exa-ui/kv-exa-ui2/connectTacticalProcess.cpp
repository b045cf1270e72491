#include "connectTacticalProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kv_misc.h"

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
    int pid = 0;
    const int rc = kv_spawn_guarded(argv[0], const_cast<char *const *>(argv), -1, -1, &pid);
    if (rc || pid <= 0) {
        errno = rc ? rc : errno;
        return 1;
    }
    child = pid;
    // only this object reaps the guard, so its pid is still its own here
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
    // the guard passes SIGTERM to the group and stays until it is empty
    signal(SIGTERM);
    if (reap(graceMs))
        return;
    // the grace is over: the guard kills the group now
    signal(SIGUSR1);
    if (reap(1000))
        return;
    signal(SIGKILL);
    // SIGKILL cannot be caught: the child ends, only the wait is left (a
    // child stuck in the kernel is given up on after a while, unreaped)
    for (int tries = 0; tries < 10 && !reap(500); tries++) {
    }
}
