#include "queuePanel.h"

#include <wx/dataview.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "consolePanel.h"
#include "examinerApp.h"
#include "kv_aux.h"
#include "kv_events.h"

wxBEGIN_EVENT_TABLE(queuePanel, wxPanel)
    EVT_COMMAND(wxID_ANY, EVT_QUEUE_DONE, queuePanel::onQueueDone)
wxEND_EVENT_TABLE()

queuePanel::queuePanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel")
{
    // An initial size with room for the header and a scroll bar: the page is
    // fitted to it before the frame lays it out, and GTK complains about
    // scroll bars given a negative length in a list fitted to its tiny default.
    list = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(160, 100), wxDV_ROW_LINES);
    const int flags = wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE;
    list->AppendTextColumn("timestamp", wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT, flags);
    list->AppendTextColumn("command", wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_DEFAULT, wxALIGN_LEFT, flags);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(sizer);
}

queuePanel::~queuePanel()
{
    for (queueEntry *entry : orphans)
        delete entry;
}

void queuePanel::enqueue(const wxString &command, kv_work_cb callback, void *data, int flags)
{
    submit(command, kv_shell_unescape_wxstring(command), callback, data, flags);
}

void queuePanel::enqueue(const kv_command &cmd, kv_work_cb callback, void *data, int flags)
{
    submit(cmd.line(), cmd.display(), callback, data, flags);
}

void queuePanel::submit(const wxString &command, const wxString &shown, kv_work_cb callback, void *data,
                        int flags)
{
    auto *entry = new queueEntry{wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%S"), command, this, callback, data, shown};
    wxVector<wxVariant> row;
    row.push_back(entry->timestamp);
    row.push_back(entry->display);
    list->AppendItem(row, reinterpret_cast<wxUIntPtr>(entry));
    // A failed dispatch is reported with the display form and leaves the row.
    if (!wxGetApp().dispatch(command, shown, kv_queue_cb, entry, flags))
        orphans.push_back(entry);
}

unsigned int queuePanel::rowCount() const
{
    return list->GetItemCount();
}

void queuePanel::onQueueDone(wxCommandEvent &event)
{
    auto *entry = static_cast<queueEntry *>(event.GetClientData());
    // Commands complete in submission order, so this is normally the first
    // row; searching by entry keeps the rows right even when a failed dispatch
    // left its row above.
    const unsigned int rows = list->GetItemCount();
    for (unsigned int i = 0; i < rows; ++i) {
        if (list->GetItemData(list->RowToItem(int(i))) == reinterpret_cast<wxUIntPtr>(entry)) {
            list->DeleteItem(i);
            break;
        }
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

// after thread jump: both callbacks run on the worker thread and touch no window

void kv_print_cb(kv_work *, int, dyn_buffer *output)
{
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (!output || dyn_buffer_get(output, &bytes, &used))
        return;
    if (wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("%s", kv_output_text(reinterpret_cast<const char *>(bytes), bytes ? used : 0));
}

void kv_queue_cb(kv_work *item, int status, dyn_buffer *output)
{
    auto *entry = static_cast<queueEntry *>(item->data);
    item->callback = entry->callback;
    item->data = entry->data;
    if (entry->callback)
        entry->callback(item, status, output);
    // With the frame gone the row has gone with it.
    if (!postWindowEvent(entry->panel, EVT_QUEUE_DONE, entry))
        delete entry;
}
