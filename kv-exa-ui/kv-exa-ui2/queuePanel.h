// The Queue page: every command of the console is submitted here. A row shows
// the time of submission, the command's display form and its state (waiting,
// running with its elapsed time, cancelling) until the command's callback has
// run. The examiner cancels a waiting or the running command with the
// context menu's "Cancel" or the Delete key; echo steps cannot be cancelled.
#ifndef QUEUEPANEL_H
#define QUEUEPANEL_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "kvListView.h"
#include "kv_work.h"
#include "pageHost.h"

class wxDataViewCtrl;
class wxDataViewEvent;
class wxDataViewItem;
class wxMenu;
class kv_command;


// The worker's side of the Queue page: it runs the commands the page
// submits and cancels them by id (the console's host, over the worker it
// was given).
class queueRunner {
public:
    virtual ~queueRunner() = default;
    // Hands a command to the worker; false (reported) when it could not be:
    // its callback then never runs. id, when given, receives its worker id.
    virtual bool dispatch(const kv_command &command, kv_work_cb callback, void *data, int flags,
                          uint64_t *id = nullptr) = 0;
    // Cancels a waiting or running command; false when it cannot be.
    virtual bool cancel(uint64_t id) = 0;
};

struct queueEntry {
    wxString timestamp;  // local time of submission, %Y-%m-%dT%H:%M:%S
    wxString command;    // as submitted (quoted values kept)
    class queuePanel *panel = nullptr;
    kv_work_cb callback = nullptr;
    void *data = nullptr;
    wxString display;    // what the rows and reports show: credentials masked
    int flags = 0;
    uint64_t id = 0;     // the worker's id of the item
    uint64_t seq = 0;    // the session record's number of the command
    // worker thread only: when the command started (ran false: never did)
    std::chrono::steady_clock::time_point ranFrom;
    bool ran = false;
    bool succeeded = false;  // set on the worker before the end is delivered: ran, status 0
    // GUI thread only:
    wxDateTime started;  // valid once the command runs
    bool cancelling = false;
    wxString state = wxS("waiting");  // the state column's text
};

class queuePanel : public wxPanel {
public:
    // host: the worker's side, which dispatches and cancels the commands.
    queuePanel(wxWindow *parent, queueRunner &host);
    ~queuePanel() override;

    // Shows cmd.display() (secrets masked) and submits cmd.line(). Every
    // command of the console comes here as a kv_command, so none can be
    // queued without its display form. false (reported, no row left) when
    // the worker refused it: the callback will never run.
    bool enqueue(const kv_command &cmd, kv_work_cb callback, void *data, int flags);
    // The worker's id of the last command queued (ids grow with
    // submission); 0 before the first.
    uint64_t lastQueued() const { return lastId; }
    // 0 means no command is waiting or running.
    unsigned int rowCount() const;
    wxDataViewCtrl *getList() const { return list; }
    // What the view shows in a cell (view row, column: 0 timestamp, 1
    // command, 2 state); empty out of range.
    wxString cellText(unsigned int row, unsigned int column) const;
    // The item of a view row (not ok out of range).
    wxDataViewItem itemAt(unsigned int row) const;

    // Cancels the command of this row (view row);
    // false when it cannot be (an echo step, already cancelling, gone).
    bool cancelRow(unsigned int row);
    bool canCancelRow(unsigned int row) const;
    // The row's context menu: "Cancel", enabled only when the row can be
    // cancelled. The caller owns it.
    wxMenu *contextMenu(unsigned int row) const;
    // Redraws the running row's elapsed time (the one-second tick).
    void updateRunning();

private:
    bool submit(const kv_command &cmd, kv_work_cb callback, void *data, int flags);
    bool equalQueryWaits(const wxString &command, kv_work_cb callback, void *data) const;
    queueEntry *entryAt(unsigned int row) const;
    bool cancelEntry(queueEntry *entry);
    void showState(queueEntry *entry);
    // The worker's started hook and the entry's end, delivered here.
    friend struct queueStep;
    void onQueueDone(queueEntry *entry);
    void onQueueStarted(queueEntry *entry);
    void onContextMenu(wxDataViewEvent &event);
    void onKey(wxKeyEvent &event);
    void onTick(wxTimerEvent &event);

    // The rows, once the commands queued in this turn are listed.
    kvList<queueEntry> &model();
    const kvList<queueEntry> &model() const;
    void listQueued();

    queueRunner &host;
    wxDataViewCtrl *list = nullptr;
    kvListView<queueEntry> rows;
    // Past listedAtOnce commands in one turn, the others wait in unlisted
    // until it ends (endOfTurn) or the rows are looked at (listQueued).
    static constexpr unsigned listedAtOnce = 64;
    unsigned queuedThisTurn = 0;
    std::vector<queueEntry *> unlisted;
    void endOfTurn();
    // the entries whose command runs (the tick redraws their elapsed time)
    std::vector<queueEntry *> running;
    wxTimer tick;
    // Painting held back while rows change quickly (holdPaint).
    void holdPaint();
    void releasePaint();
    void onPaintHold(wxTimerEvent &event);
    wxTimer paintHold;
    bool paintHeld = false;
    struct _GdkWindow *heldWindow = nullptr;
    uint64_t lastId = 0;
    wxDECLARE_EVENT_TABLE();
};

// Worker-thread callback of the Queue page (the output and the ended line
// of the record are masked with the command's secrets, kv_work_secrets), and
// the worker's started hook (examinerApp sets it).
void kv_queue_cb(kv_work *item, int status, dyn_buffer *output);
void kv_queue_started(kv_work *item);

#endif
