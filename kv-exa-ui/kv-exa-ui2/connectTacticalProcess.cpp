/*
 * Wraps a kv_child started by kv_spawn: reap() stores the child's wait status in exitStatus and
 * sets done, after which signal() refuses and end() returns at once.
 */
#include "connectTacticalProcess.h"

#include <cerrno>

connectTacticalProcess::~connectTacticalProcess()
{
    if (child.pid > 0 && !done)
        end(kvBeaconGraceMs);
}

int connectTacticalProcess::start(const char *const *argv)
{
    const int rc = kv_spawn(argv, -1, &child);
    if (rc != 0) {
        errno = rc;
        return 1;
    }
    return 0;
}

bool connectTacticalProcess::reap(int waitMs)
{
    if (done || child.pid <= 0)
        return done;
    if (kv_child_reap(&child, waitMs)) {
        exitStatus = child.status;
        done = true;
    }
    return done;
}

bool connectTacticalProcess::signal(int sig)
{
    if (done)
        return false;
    return kv_child_signal(&child, sig);
}

void connectTacticalProcess::end(int graceMs)
{
    // reap(0) comes first, so a child that already ended keeps its own exit status and is never
    // signalled.
    if (child.pid <= 0 || reap(0))
        return;
    kv_child_end(&child, graceMs);
    reap(0);
}
