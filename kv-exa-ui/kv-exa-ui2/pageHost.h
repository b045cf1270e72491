// What a list page may ask of the window that holds it: submit a command,
// queue the busy and refresh steps, know whether the queue is idle, find a
// tool, and say that its state changed (selection, rows, busy marks), so the
// menus follow. The console's host (consoleHost) is the host of every page;
// tests may host a page themselves. Pages never reach the frame.
#ifndef PAGEHOST_H
#define PAGEHOST_H

#include <cstdint>

#include <wx/string.h>

#include "kvTool.h"
#include "kv_work.h"

class kv_command;
class lockObject;

// Submission flag of a read-only query (a cache, active-target or status
// query): while an equal one (same command line, callback and caller data)
// is still waiting, with nothing but queries queued behind it, it would
// answer the same, so it is not queued again. Never set on a command with
// side effects. The queue keeps it to itself: the worker never sees it.
#define KV_QUEUE_QUERY 0x100

class pageHost {
public:
    virtual ~pageHost() = default;

    // Shows the command on the Queue page and hands it to the worker; false
    // (reported) when it could not be queued (the callback then never runs).
    virtual bool enqueue(const kv_command &command, kv_work_cb callback, void *data = nullptr, int flags = 0) = 0;
    // Marks object busy and queues the step that ends the mark once every
    // command queued so far has run. A keyed object (lockKey() not empty) is
    // found again by its key then, through the page that lists it.
    virtual void queueUnlock(lockObject &object) = 0;
    // Queues the step that refreshes every list once the commands queued so
    // far have run.
    virtual void queueRefresh() = 0;
    // True when no command is waiting or running.
    virtual bool queueIdle() const = 0;
    // The worker's id of the last command queued (ids grow with submission);
    // 0 before the first.
    virtual uint64_t lastQueued() const = 0;
    // The stored (quoted) path of a tool, the first word of its commands;
    // empty for an optional tool that was not found.
    virtual const wxString &toolPath(kvTool tool) const = 0;
    // The page's state changed: the menus are brought in line.
    virtual void pageStateChanged() = 0;
};

// A page whose objects are unlocked by key: the page finds the object a key
// names and clears its busy mark; false when the key is not its own or no
// object of it is listed any more.
class keyedPage {
public:
    virtual ~keyedPage() = default;
    virtual bool unlockKey(const wxString &key) = 0;
};

// What unlockKey does with the record a key names (null: none listed any
// more): the busy mark goes and the menus follow.
template <class Record>
bool kv_unlock_found(pageHost &host, Record *record)
{
    if (!record)
        return false;
    record->busy = 0;
    host.pageStateChanged();
    return true;
}

// A page that works only while the examiner sees it: the notebook that holds
// it says when it is shown and when it is hidden again.
class shownPage {
public:
    virtual ~shownPage() = default;
    virtual void pageShown(bool shown) = 0;
};

#endif
