// The beacon's watcher thread and the connection's setup and teardown.
#include "connectTacticalThread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kv_answer.h"
#include "kv_log.h"
#include "kv_misc.h"

namespace {

int startChild(connectTacticalProcess &process, const char *const *argv)
{
    return process.start(argv);
}

}  // namespace

double kv_beacon_clock()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int kv_beacon_progress(double elapsed, unsigned waitMs)
{
    if (elapsed <= 0)
        return 0;
    if (waitMs == 0)
        return 100;
    return static_cast<int>(elapsed * 1000.0 / static_cast<double>(waitMs) * 100.0);
}

connectTacticalThread::connectTacticalThread(beaconTarget *tactical, const beaconSetup &setup,
                                             unsigned long attempt)
    : tactical(tactical), wait(setup.waitMs), poster(setup.post), number(attempt)
{
    if (setup.createEvent(&event)) {
        event = nullptr;
        SYSERR("failed to create cond object");
        return;
    }
    if (setup.allocThread(&thread)) {
        thread = nullptr;
        SYSERR("failed to create thread object");
        return;
    }

    // The argument vector, from the description the Output page shows:
    // kv_ace's path, "beacon", "-l", the device path as one argument
    // whatever bytes it holds, "-w", the wait.
    arguments = kv_beacon_command(setup.acePath, tactical->path, wait).argv();
    starter = setup.startChild ? setup.startChild : startChild;
    process = std::make_unique<connectTacticalProcess>();

    // The watcher starts the child: starting a process costs milliseconds
    // (the parent waits until the program is loaded), which a hundred
    // beacons started at once must not take from the GUI thread.
    if (setup.startThread(thread, watch, this)) {
        SYSERR("failed to start thread object");
        return;
    }
    running = true;
}

connectTacticalThread::~connectTacticalThread()
{
    cancel();
    join();
    // a child that no watcher ever watched (its thread did not start)
    if (process)
        process->end(kvBeaconGraceMs);
    if (thread)
        thread_free(&thread);
    if (event)
        event_destroy(&event);
}

void connectTacticalThread::cancel()
{
    if (event)
        event_signal(event);
}

void connectTacticalThread::join()
{
    if (running) {
        thread_join(thread);
        running = false;
    }
}

void connectTacticalThread::post(bool done, bool started)
{
    if (!poster)
        return;
    auto *notice = new tacticalNotice;
    notice->hwid = tactical->key;
    notice->attempt = number;
    notice->started = started;
    notice->waitMs = wait;
    if (!poster(done, notice))
        delete notice;
}

// One step of the wait, each second: the progress, and whether to stop.
int connectTacticalThread::step(void *arg)
{
    auto *self = static_cast<connectTacticalThread *>(arg);
    const int progress = kv_beacon_progress(kv_beacon_clock() - self->started, self->wait);
    if (progress < 100) {
        self->tactical->updateProgress(progress);
        self->post(false);
    }
    if (progress > 99) {
        self->timedOut = true;
        return 1;
    }
    // the child that ended by itself is reaped here, with its exit status
    return self->process->reap(0) ? 1 : 0;
}

void *connectTacticalThread::watch(void *arg)
{
    auto *self = static_cast<connectTacticalThread *>(arg);
    beaconTarget *tactical = self->tactical;
    pthread_setname_np(pthread_self(), "kv-beacon");
    // Watching is background work: the GUI thread goes first (the child,
    // which mostly waits for its device, inherits this).
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::vector<const char *> argv;
    for (const std::string &argument : self->arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int failed, error;
    {
        // One child starts at a time: a hundred watchers starting theirs at
        // once would take the processors from the GUI thread for seconds.
        static std::mutex starting;
        std::lock_guard<std::mutex> hold(starting);
        errno = 0;
        failed = self->starter(*self->process, argv.data());
        error = errno;
    }
    if (failed || self->process->pid() <= 0) {
        // reported as the connection's setup; the device stays as it was and
        // the done notice, with the reason as the ending, releases the
        // connection: the attempt still has its end
        syserr_report(__FILE__, "connectTacticalThread", __LINE__, "failed to execute command");
        self->notStarted = true;
        self->endText = "could not start";
        if (error)
            self->endText += std::string(": ") + strerror(error);
        self->post(true);
        return nullptr;
    }
    self->started = kv_beacon_clock();
    tactical->updateStatus("waiting");
    // the child runs: only now has the beacon started
    self->post(false, true);

    event_wait_poll(self->event, self, step, 1000);

    const char *outcome = "failed";
    connectTacticalProcess &child = *self->process;
    if (child.reap(0)) {
        // ended by itself: its exit status decides
        if (child.exitStatus == 0)
            outcome = "successful";
        self->endText = kv_status_text(child.exitStatus).utf8_string();
    } else {
        // the wait is over or was cut short: the child is ended (SIGTERM,
        // SIGKILL after the grace) and reaped
        child.end(kvBeaconGraceMs);
        self->endText = (self->timedOut ? "no answer within " + std::to_string(self->wait) + " ms" : std::string("cancelled")) +
                        ", " + kv_status_text(child.exitStatus).utf8_string();
    }
    tactical->updateProgress(100);
    tactical->updateStatus(outcome);
    self->post(false);
    self->post(true);
    return nullptr;
}
