// The Queue page: every command of the console is submitted here. A row shows
// the time of submission and the command's display form until the command's
// callback has run.
#ifndef QUEUEPANEL_H
#define QUEUEPANEL_H

#include <vector>

#include <wx/panel.h>

#include "kv_work.h"

class wxDataViewListCtrl;
class kv_command;

struct queueEntry {
    wxString timestamp;  // local time of submission, %Y-%m-%dT%H:%M:%S
    wxString command;    // as submitted (quoted values kept)
    class queuePanel *panel;
    kv_work_cb callback;
    void *data;
    wxString display;    // what the row shows: no quoting, credentials masked
};

class queuePanel : public wxPanel {
public:
    explicit queuePanel(wxWindow *parent);
    ~queuePanel() override;

    // Shows kv_shell_unescape_wxstring(command) and submits command.
    void enqueue(const wxString &command, kv_work_cb callback, void *data, int flags);
    // Shows cmd.display() (secrets masked) and submits cmd.line().
    void enqueue(const kv_command &cmd, kv_work_cb callback, void *data, int flags);
    // 0 means no command is waiting or running.
    unsigned int rowCount() const;
    wxDataViewListCtrl *getList() const { return list; }

    // Frees the payloads of the EVT_QUEUE_DONE events still pending here;
    // called by the frame once no thread can post any more.
    void dropPendingEvents();

private:
    void submit(const wxString &command, const wxString &shown, kv_work_cb callback, void *data, int flags);
    void onQueueDone(wxCommandEvent &event);

    wxDataViewListCtrl *list = nullptr;
    // Entries of failed dispatches: their rows stay, no callback will free them.
    std::vector<queueEntry *> orphans;
    wxDECLARE_EVENT_TABLE();
};

// Worker-thread callbacks of the Output and Queue pages.
void kv_print_cb(kv_work *item, int status, dyn_buffer *output);
void kv_queue_cb(kv_work *item, int status, dyn_buffer *output);

#endif
