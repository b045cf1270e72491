// One beacon attempt to a tactical device: the kv_ace child (its own process,
// see connectTacticalProcess) and the watcher thread that moves the device's
// progress once a second, ends the child when the wait is over or the attempt
// is cancelled, and decides how the attempt ended.
//
// Threads: built, cancelled and destroyed on the GUI thread. The watcher
// thread writes the device's status and progress (under the device's lock),
// signals and reaps the child, and posts notices; its last act is the
// done notice, after which it touches neither the device nor the
// connection. The GUI thread reads the child and the ending only after it
// joined the watcher.
#ifndef CONNECTTACTICALTHREAD_H
#define CONNECTTACTICALTHREAD_H

#include <memory>
#include <string>
#include <vector>

#include "connectTacticalProcess.h"
#include "kv_sync.h"
#include "tacticalBeacon.h"

class connectTacticalThread {
public:
    // Sets the connection up for tactical (whose lock the caller holds):
    // event, thread handle, watcher thread, which starts the child first.
    // Each failure is reported ("failed to create cond object", "failed to
    // create thread object", "failed to start thread object"); ok() tells
    // whether the watcher runs. The watcher starts the child and posts the
    // started notice once it runs. A child that cannot be started is
    // reported by the watcher ("failed to execute command"), which then
    // posts only its done notice, with the reason as the ending: the device
    // keeps its status and progress.
    connectTacticalThread(beaconTarget *tactical, const beaconSetup &setup, unsigned long attempt);
    // Signals the event, joins the watcher (which ends the child), frees the
    // event and the thread handle; a child nobody watched is ended here.
    ~connectTacticalThread();
    connectTacticalThread(const connectTacticalThread &) = delete;
    connectTacticalThread &operator=(const connectTacticalThread &) = delete;

    bool ok() const { return running; }
    // Cuts the wait short (the watcher then ends the child).
    void cancel();
    // Waits for the watcher to end.
    void join();
    long childPid() const { return process ? process->pid() : 0; }
    // After join: how the attempt ended, as the Output page shows it.
    const std::string &ending() const { return endText; }
    // After join: true when the child could not be started.
    bool startFailed() const { return notStarted; }
    unsigned long attempt() const { return number; }

    beaconTarget *tactical;
    sync_event *event = nullptr;
    thread_handle *thread = nullptr;
    unsigned wait = 30000;
    std::unique_ptr<connectTacticalProcess> process;
    double started = 0;  // monotonic seconds at the child's start (watcher)

private:
    static void *watch(void *arg);
    static int step(void *arg);
    void post(bool done, bool started = false);

    bool (*poster)(bool, tacticalNotice *) = nullptr;
    int (*starter)(connectTacticalProcess &, const char *const *) = nullptr;
    std::vector<std::string> arguments;  // the child's argument vector
    unsigned long number;
    bool running = false;
    bool timedOut = false;  // watcher thread only
    std::string endText;    // written by the watcher before its last notice
    bool notStarted = false;  // likewise
};

// Monotonic seconds.
double kv_beacon_clock();
// The progress of a beacon after elapsed seconds of a wait of waitMs:
// elapsed * 1000 / waitMs * 100, truncated toward zero.
int kv_beacon_progress(double elapsed, unsigned waitMs);

#endif
