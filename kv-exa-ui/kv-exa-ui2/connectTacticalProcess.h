// The beacon child: started from an argument vector (no shell, no splitting:
// the device path arrives as one argument, byte for byte), with its standard
// streams on /dev/null and no other descriptor of the console inherited.
//
// The beacon is started the one way every child of the console is (kv_spawn):
// under a guard, as the leader of its own process group, so ending it ends
// every process it started, and so does the end of the watcher thread that
// started it, even a SIGKILL of the console. pid() and every signal are the
// guard's, which ends the group and exits with the beacon's own wait status;
// a signal never reaches another process that reused its pid (kv_child). It
// is started and reaped by the watcher thread of its connection. The toolkit's child processes are not
// used: wxExecute's reaping (its SIGCHLD wake-up) loses every later
// termination notice once a SIGCHLD lands on a thread other than the GUI
// thread, which beacons running beside the worker make likely (measured with
// wx 3.2.2).
//
// Threads: used by one thread at a time (the watcher until it is joined, then
// the GUI thread, which destroys it); pid() may be read from any thread.
#ifndef CONNECTTACTICALPROCESS_H
#define CONNECTTACTICALPROCESS_H

#include "kv_misc.h"

class connectTacticalProcess {
public:
    connectTacticalProcess() = default;
    // Ends a child still running (SIGTERM, the grace, SIGKILL) and reaps it.
    ~connectTacticalProcess();
    connectTacticalProcess(const connectTacticalProcess &) = delete;
    connectTacticalProcess &operator=(const connectTacticalProcess &) = delete;

    // Starts argv[0] with argv. 0 when started; 1 (errno kept) when not.
    int start(const char *const *argv);

    // Any thread: the child's pid once started, else 0.
    long pid() const { return child.pid.load(); }
    // The raw wait status once reaped (see kv_status_text); 1 until then.
    int exitStatus = 1;
    bool reaped() const { return done; }

    // Reaps the child if it has ended, waiting at most waitMs for that.
    // True once reaped.
    bool reap(int waitMs);
    // Sends sig unless the child was reaped already.
    bool signal(int sig);
    // Ends the child and its group: SIGTERM, then SIGKILL after graceMs,
    // and reaps it.
    void end(int graceMs);

private:
    kv_child child;
    bool done = false;
};

// The grace a beacon child gets to end on SIGTERM before SIGKILL (ms).
enum { kvBeaconGraceMs = 2000 };

#endif
