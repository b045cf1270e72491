// What a beacon attempt and the device it is made to share: the watcher's
// notices, how a beacon is started, and the device as the watcher sees it.
// The device (tacticalObject) owns its connection (connectTacticalThread);
// the connection knows the device only through beaconTarget, so neither
// needs the other's header to be declared.
#ifndef TACTICALBEACON_H
#define TACTICALBEACON_H

#include "kv_command.h"
#include <string>

#include <wx/string.h>

#include "kv_answer.h"
#include "kv_sync.h"

class connectTacticalProcess;

// A watcher's notice to the GUI thread: the device's hardware id (the page
// finds the row by it; a device no longer listed is ignored) and the number
// of the beacon attempt that posted it.
struct tacticalNotice : kvPayload {
    std::string hwid;
    unsigned long attempt = 0;
    // The first notice of an attempt whose child runs: the beacon has
    // started (with the wait it was given).
    bool started = false;
    unsigned waitMs = 0;
};

// How a beacon is started. The console uses the defaults apart from the tool
// path and post; tests shorten the wait and make single steps fail.
struct beaconSetup {
    wxString acePath;           // stored path of kv_ace
    unsigned waitMs = 30000;    // "-w": how long the device has to answer
    // Any thread: hands a notice to the GUI thread (done: the last one of an
    // attempt). False when it could not be posted: the caller frees it.
    bool (*post)(bool done, tacticalNotice *notice) = nullptr;
    // The setup steps, replaceable so that tests can make each one fail.
    int (*createEvent)(sync_event **slot) = event_create;
    int (*allocThread)(thread_handle **slot) = thread_alloc;
    int (*startThread)(thread_handle *handle, void *(*entry)(void *), void *arg) = thread_start;
    // Starts the child (argv: the beacon's argument vector); 0 when started.
    int (*startChild)(connectTacticalProcess &process, const char *const *argv) = nullptr;  // null: start()
};

// The device as its beacon's watcher thread sees it: what it names and where
// it writes the attempt's progress and status (under the device's own lock).
class beaconTarget {
public:
    beaconTarget(const wxString &path, const std::string &key) : path(path), key(key) {}
    virtual ~beaconTarget() = default;

    const wxString path;  // the device the beacon is made to
    // The hardware id's UTF-8 bytes: the page's key, and what the watcher
    // thread names in its notices (read by any thread, never changed).
    const std::string key;

    virtual void updateProgress(int value) = 0;
    virtual void updateStatus(const char *text) = 0;  // a fixed text ("waiting", ...)
};

// The beacon command: the child's argument vector and the form the Output
// page shows, from one description.
kv_command kv_beacon_command(const wxString &acePath, const wxString &path, unsigned waitMs);

#endif
