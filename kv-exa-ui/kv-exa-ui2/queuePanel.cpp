#include "queuePanel.h"

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "consolePanel.h"
#include "deployPanel.h"
#include "examinerStatus.h"
#include "deployUser.h"
#include "examinerApp.h"
#include "kv_command.h"
#include "kv_events.h"
#include "kv_log.h"
#include "kv_record.h"

// The worker's started hook reaches the page with this event; its payload is
// the entry, not owned (EVT_QUEUE_DONE, posted after it, frees the entry).
wxDEFINE_EVENT(EVT_QUEUE_STARTED, wxCommandEvent);

namespace {
const int idCancelCommand = wxID_HIGHEST + 1;
const unsigned int colTimestamp = 0, colCommand = 1, colState = 2;

wxString elapsedText(const wxTimeSpan &span)
{
    const long seconds = span.GetSeconds().ToLong();
    if (seconds >= 3600)
        return wxString::Format("running %ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return wxString::Format("running %ld:%02ld", seconds / 60, seconds % 60);
}
}  // namespace

wxBEGIN_EVENT_TABLE(queuePanel, wxPanel)
    EVT_COMMAND(wxID_ANY, EVT_QUEUE_DONE, queuePanel::onQueueDone)
    EVT_COMMAND(wxID_ANY, EVT_QUEUE_STARTED, queuePanel::onQueueStarted)
    EVT_TIMER(wxID_ANY, queuePanel::onTick)
wxEND_EVENT_TABLE()

queuePanel::queuePanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), tick(this)
{
    // An initial size with room for the header and a scroll bar: the page is
    // fitted to it before the frame lays it out, and GTK complains about
    // scroll bars given a negative length in a list fitted to its tiny default.
    list = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(160, 100), wxDV_ROW_LINES);
    const int flags = wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE;
    list->AppendTextColumn("timestamp", wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT, flags);
    list->AppendTextColumn("command", wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT, flags);
    list->AppendTextColumn("state", wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT, flags);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(sizer);
    list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &queuePanel::onContextMenu, this);
    list->Bind(wxEVT_KEY_DOWN, &queuePanel::onKey, this);
}

queuePanel::~queuePanel()
{
    tick.Stop();
}

bool queuePanel::enqueue(const kv_command &cmd, kv_work_cb callback, void *data, int flags)
{
    // a command without a program would run its first value instead
    if (!cmd.valid()) {
        SYSERR("failed to queue a command without a tool -- %s", cmd.display().utf8_str().data());
        return false;
    }
    return submit(cmd, callback, data, flags);
}

// Looks from the newest row back over the waiting queries only: a command
// with side effects, or one already running, ends the search (a query behind
// it may answer differently).
bool queuePanel::equalQueryWaits(const wxString &command, kv_work_cb callback, void *data) const
{
    for (unsigned int row = rowCount(); row-- > 0;) {
        const queueEntry *entry = entryAt(row);
        if (!entry || (entry->flags & KV_QUEUE_QUERY) == 0 || entry->started.IsValid() || entry->cancelling)
            return false;
        if (entry->command == command && entry->callback == callback && entry->data == data)
            return true;
    }
    return false;
}

bool queuePanel::submit(const kv_command &cmd, kv_work_cb callback, void *data, int flags)
{
    const wxString &command = cmd.line();
    if ((flags & KV_QUEUE_QUERY) && equalQueryWaits(command, callback, data))
        return true;  // the waiting one answers for both
    const wxString &shown = cmd.display();
    auto *entry = new queueEntry;
    entry->timestamp = wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%S");
    entry->command = command;
    entry->panel = this;
    entry->callback = callback;
    entry->data = data;
    entry->display = shown;
    entry->flags = flags;
    entry->secrets = cmd.secrets();
    // Numbered and recorded before the worker can start it, so the record
    // reads queued, started, ended for every command.
    static uint64_t lastSeq = 0;
    entry->seq = ++lastSeq;
    kv_record_session().queued(entry->seq, entry->display);
    wxVector<wxVariant> row;
    row.push_back(entry->timestamp);
    row.push_back(entry->display);
    row.push_back(wxString("waiting"));
    list->AppendItem(row, reinterpret_cast<wxUIntPtr>(entry));
    // A failed dispatch is reported (with the display form); no callback will
    // ever come for it, so its row goes now.
    if (!wxGetApp().dispatch(cmd, kv_queue_cb, entry, flags & ~KV_QUEUE_QUERY, &entry->id)) {
        const int at = rowOf(entry);
        if (at >= 0)
            list->DeleteItem(unsigned(at));
        delete entry;
        return false;
    }
    lastId = entry->id;
    return true;
}

unsigned int queuePanel::rowCount() const
{
    return unsigned(list->GetItemCount());
}

int queuePanel::rowOf(const queueEntry *entry) const
{
    const unsigned int rows = rowCount();
    for (unsigned int i = 0; i < rows; ++i) {
        if (list->GetItemData(list->RowToItem(int(i))) == reinterpret_cast<wxUIntPtr>(entry))
            return int(i);
    }
    return -1;
}

queueEntry *queuePanel::entryAt(unsigned int row) const
{
    if (row >= rowCount())
        return nullptr;
    return reinterpret_cast<queueEntry *>(list->GetItemData(list->RowToItem(int(row))));
}

void queuePanel::showState(unsigned int row)
{
    const queueEntry *entry = entryAt(row);
    if (!entry)
        return;
    wxString state = "waiting";
    if (entry->cancelling)
        state = "cancelling";
    else if (entry->started.IsValid())
        state = elapsedText(wxDateTime::Now() - entry->started);
    if (list->GetTextValue(row, colState) == state)
        return;
    list->SetTextValue(state, row, colState);
    // Announced as a changed row, not only a changed cell: screen readers
    // (and the black-box tests) read the new text only then.
    list->GetStore()->RowChanged(row);
}

bool queuePanel::canCancelRow(unsigned int row) const
{
    const queueEntry *entry = entryAt(row);
    return entry && (entry->flags & KV_WORK_NOCANCEL) == 0 && !entry->cancelling;
}

bool queuePanel::cancelRow(unsigned int row)
{
    if (!canCancelRow(row))
        return false;
    queueEntry *entry = entryAt(row);
    if (!wxGetApp().cancel(entry->id))
        return false;
    entry->cancelling = true;
    showState(row);
    return true;
}

wxMenu *queuePanel::contextMenu(unsigned int row) const
{
    auto *menu = new wxMenu;
    menu->Append(idCancelCommand, "Cancel");
    menu->Enable(idCancelCommand, canCancelRow(row));
    return menu;
}

void queuePanel::updateRunning()
{
    bool running = false;
    const unsigned int rows = rowCount();
    for (unsigned int i = 0; i < rows; ++i) {
        const queueEntry *entry = entryAt(i);
        if (entry && entry->started.IsValid() && !entry->cancelling) {
            showState(i);
            running = true;
        }
    }
    if (!running)
        tick.Stop();
}

void queuePanel::onTick(wxTimerEvent &)
{
    updateRunning();
}

void queuePanel::onContextMenu(wxDataViewEvent &event)
{
    const int row = list->ItemToRow(event.GetItem());
    if (row < 0)
        return;
    const queueEntry *entry = entryAt(unsigned(row));
    const uint64_t id = entry->id;
    list->SelectRow(unsigned(row));
    wxMenu *menu = contextMenu(unsigned(row));
    const int chosen = GetPopupMenuSelectionFromUser(*menu);
    delete menu;
    // The menu ran its own event loop: the row may have gone meanwhile, so
    // it is looked up again by its command's id.
    if (chosen != idCancelCommand)
        return;
    const unsigned int rows = rowCount();
    for (unsigned int i = 0; i < rows; ++i) {
        if (entryAt(i)->id == id) {
            cancelRow(i);
            break;
        }
    }
}

void queuePanel::onKey(wxKeyEvent &event)
{
    if (event.GetKeyCode() != WXK_DELETE && event.GetKeyCode() != WXK_NUMPAD_DELETE) {
        event.Skip();
        return;
    }
    const int row = list->GetSelectedRow();
    if (row != wxNOT_FOUND)
        cancelRow(unsigned(row));
}

void queuePanel::onQueueStarted(wxCommandEvent &event)
{
    auto *entry = static_cast<queueEntry *>(event.GetClientData());
    const int row = rowOf(entry);
    if (row < 0)
        return;
    entry->started = wxDateTime::Now();
    showState(unsigned(row));
    if (!tick.IsRunning())
        tick.Start(1000);
}

void queuePanel::onQueueDone(wxCommandEvent &event)
{
    auto *entry = static_cast<queueEntry *>(event.GetClientData());
    // Commands complete in submission order, so this is normally the first
    // row; the search keeps the rows right whatever the view's sort.
    const int row = rowOf(entry);
    if (row >= 0)
        list->DeleteItem(unsigned(row));
    // The status bar keeps the last success of a command whose output the
    // examiner sees (the queries and echo steps behind the pages are not his).
    if (entry->succeeded && (entry->callback == kv_print_cb || entry->callback == kv_deploy_print_cb)) {
        wxWindow *top = wxGetTopLevelParent(this);
        auto *frame = dynamic_cast<wxFrame *>(top);
        if (auto *bar = frame ? dynamic_cast<examinerStatus *>(frame->GetStatusBar()) : nullptr)
            bar->showSuccess(entry->display);
    }
    delete entry;
}

void queuePanel::dropPendingEvents()
{
    wxENTER_CRIT_SECT(m_pendingEventsLock);
    if (m_pendingEvents) {
        for (wxList::compatibility_iterator node = m_pendingEvents->GetFirst(); node; node = node->GetNext())
            freeEventPayload(*static_cast<wxEvent *>(node->GetData()));
    }
    wxLEAVE_CRIT_SECT(m_pendingEventsLock);
    DeletePendingEvents();
}

// after thread jump: the callbacks and the hook run on the worker thread and
// touch no window; what they show goes to the Output page's ordered path.

void kv_print_cb(kv_work *, int, dyn_buffer *output)
{
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (!output || dyn_buffer_get(output, &bytes, &used))
        return;
    const wxString text = kv_output_text(reinterpret_cast<const char *>(bytes), bytes ? used : 0);
    // With no Output page (the window has closed) the toolkit's log takes it.
    if (!kv_output_post(text) && wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("%s", text);
}

void kv_queue_started(kv_work *item)
{
    if (item->callback != kv_queue_cb)
        return;
    auto *entry = static_cast<queueEntry *>(item->data);
    entry->ran = true;
    entry->ranFrom = std::chrono::steady_clock::now();
    kv_record_session().started(entry->seq, entry->display);
    postWindowEvent(entry->panel, EVT_QUEUE_STARTED, entry);
}

namespace {
// The ended line, written before the caller's callback so that what the
// callback reports follows the command in the record.
void recordEnded(const queueEntry &entry, const kv_work &item, int status, dyn_buffer *output)
{
    kv_record &record = kv_record_session();
    if (!record.isOpen())
        return;
    int64_t ms = 0;
    if (entry.ran)
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - entry.ranFrom)
                 .count();
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (!output || dyn_buffer_get(output, &bytes, &used) || !bytes)
        used = 0;
    // ran: the worker started its program (not only took it up)
    record.ended(entry.seq, entry.display, entry.ran && item.ran != 0, item.cancelled != 0, status, ms,
                 reinterpret_cast<const char *>(bytes), size_t(used), entry.secrets);
}
}  // namespace

void kv_queue_cb(kv_work *item, int status, dyn_buffer *output)
{
    auto *entry = static_cast<queueEntry *>(item->data);
    // A tool may echo its arguments: output that is only shown has the
    // command's credentials masked before the Output page sees it. Answers
    // that are decoded stay as the tool wrote them (a short credential such
    // as "1" would break a JSON number); their callbacks mask what they
    // show, and the record masks what it keeps.
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (entry->callback == kv_print_cb && !entry->secrets.empty() && output &&
        dyn_buffer_get(output, &bytes, &used) == 0 && bytes && used) {
        std::string text(reinterpret_cast<const char *>(bytes), size_t(used));
        kv_mask_secrets(text, entry->secrets);
        output->used = 0;
        dyn_buffer_append(output, text.data(), text.size());
    }
    recordEnded(*entry, *item, status, output);
    item->callback = entry->callback;
    item->data = entry->data;
    if (entry->callback)
        entry->callback(item, status, output);
    if (item->cancelled)
        kv_output_post("cancelled -- " + entry->display);
    entry->succeeded = status == 0 && item->ran != 0 && item->cancelled == 0;
    // With the frame gone the row has gone with it.
    if (!postWindowEvent(entry->panel, EVT_QUEUE_DONE, entry))
        delete entry;
}
