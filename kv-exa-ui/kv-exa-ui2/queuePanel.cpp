#include "queuePanel.h"

#include <algorithm>
#include <ctime>

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <gtk/gtk.h>

#include "deployPanel.h"
#include "examinerStatus.h"
#include "deployUser.h"
#include "kv_aux.h"
#include "kv_command.h"
#include "kv_events.h"
#include "kvListModel.h"
#include "kv_log.h"
#include "kv_output.h"
#include "kv_record.h"

namespace {
const int idCancelCommand = wxID_HIGHEST + 1;
const int idTick = wxID_HIGHEST + 2;
const int idPaintHold = wxID_HIGHEST + 3;
// While commands start and end quickly, the list is painted at most this often.
const int paintHoldMs = 100;

// The page's columns. Widths are explicit: a column of default width makes
// GTK measure every row, which at ten thousand queued commands is one long
// stall of the GUI thread.
const std::vector<kvColumn<queueEntry>> &queueColumns()
{
    static const std::vector<kvColumn<queueEntry>> table = {
        {"timestamp", 150, [](const queueEntry &e) { return e.timestamp; }},
        {"command", 700, [](const queueEntry &e) { return e.display; }},
        {"state", 130, [](const queueEntry &e) { return e.state; }},
    };
    return table;
}

// Echo steps cannot be cancelled, nor a command twice.
bool cancellable(const queueEntry &entry)
{
    return (entry.flags & KV_WORK_NOCANCEL) == 0 && !entry.cancelling;
}

wxString elapsedText(const wxTimeSpan &span)
{
    const long seconds = span.GetSeconds().ToLong();
    if (seconds >= 3600)
        return wxString::Format("running %ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return wxString::Format("running %ld:%02ld", seconds / 60, seconds % 60);
}
}  // namespace

wxBEGIN_EVENT_TABLE(queuePanel, wxPanel)
    EVT_TIMER(idTick, queuePanel::onTick)
    EVT_TIMER(idPaintHold, queuePanel::onPaintHold)
wxEND_EVENT_TABLE()

queuePanel::queuePanel(wxWindow *parent, queueRunner &host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), host(host), tick(this, idTick), paintHold(this, idPaintHold)
{
    // An initial size with room for the header and a scroll bar: the page is
    // fitted to it before the frame lays it out, and GTK complains about
    // scroll bars given a negative length in a list fitted to its tiny default.
    list = rows.create(this, queueColumns(), {}, wxID_ANY, wxDV_ROW_LINES, wxSize(160, 100));
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(sizer);
    list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &queuePanel::onContextMenu, this);
    list->Bind(wxEVT_KEY_DOWN, &queuePanel::onKey, this);
}

queuePanel::~queuePanel()
{
    tick.Stop();
    releasePaint();
    // the entries outlive the page (the worker still holds them): the list
    // view lets go of them before the window tree goes
}

// The local time of a submission, "%Y-%m-%dT%H:%M:%S". An import submits
// thousands of commands in one second: the text is made once per second.
static wxString submissionStamp()
{
    static time_t last = -1;
    static wxString text;
    const time_t now = time(nullptr);
    if (now != last) {
        struct tm parts;
        char stamp[32];
        if (!localtime_r(&now, &parts) || !strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts))
            return wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%S");
        last = now;
        text = wxString::FromAscii(stamp);
    }
    return text;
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
    // 1 found, -1 the search ends, 0 look further back
    auto looks = [&](const queueEntry *entry) {
        if (!entry || (entry->flags & KV_QUEUE_QUERY) == 0 || entry->started.IsValid() || entry->cancelling)
            return -1;
        return entry->command == command && entry->callback == callback && entry->data == data ? 1 : 0;
    };
    // the commands of this turn not listed yet are the newest
    for (auto at = unlisted.rbegin(); at != unlisted.rend(); ++at)
        if (const int found = looks(*at))
            return found > 0;
    const auto &entries = rows.model().records();
    for (auto at = entries.rbegin(); at != entries.rend(); ++at)
        if (const int found = looks(static_cast<const queueEntry *>(*at)))
            return found > 0;
    return false;
}

bool queuePanel::submit(const kv_command &cmd, kv_work_cb callback, void *data, int flags)
{
    const wxString &command = cmd.line();
    if ((flags & KV_QUEUE_QUERY) && equalQueryWaits(command, callback, data))
        return true;  // the waiting one answers for both
    const wxString &shown = cmd.display();
    auto *entry = new queueEntry;
    entry->timestamp = submissionStamp();
    entry->command = command;
    entry->panel = this;
    entry->callback = callback;
    entry->data = data;
    entry->display = shown;
    entry->flags = flags;
    // Numbered and recorded before the worker can start it, so the record
    // reads queued, started, ended for every command.
    static uint64_t lastSeq = 0;
    entry->seq = ++lastSeq;
    kv_record_session().queued(entry->seq, entry->display);
    // A failed dispatch is reported (with the display form); no callback will
    // ever come for it, so it never gets a row.
    if (!host.dispatch(cmd, kv_queue_cb, entry, flags & ~KV_QUEUE_QUERY, &entry->id)) {
        delete entry;
        return false;
    }
    lastId = entry->id;
    // A command is listed at once; past the first few of one turn, the
    // rest are listed together when the turn ends (or as soon as anything
    // looks at the rows): an import that queues thousands at once changes
    // the list once, not once per command.
    if (queuedThisTurn++ == 0)
        CallAfter(&queuePanel::endOfTurn);
    if (queuedThisTurn <= listedAtOnce && unlisted.empty()) {
        holdPaint();
        rows.model().change(list, {}, {entry});
    } else {
        unlisted.push_back(entry);
    }
    return true;
}

void queuePanel::endOfTurn()
{
    queuedThisTurn = 0;
    listQueued();
}

void queuePanel::listQueued()
{
    if (unlisted.empty())
        return;
    std::vector<queueEntry *> added;
    added.swap(unlisted);
    holdPaint();
    rows.model().change(list, {}, added);
}

kvList<queueEntry> &queuePanel::model()
{
    listQueued();
    return rows.model();
}

const kvList<queueEntry> &queuePanel::model() const
{
    // listing the rows of this turn changes what is shown, never an entry
    const_cast<queuePanel *>(this)->listQueued();
    return rows.model();
}

unsigned int queuePanel::rowCount() const
{
    return model().size();
}

queueEntry *queuePanel::entryAt(unsigned int row) const
{
    return model().recordAt(row);
}

wxDataViewItem queuePanel::itemAt(unsigned int row) const
{
    return row < rowCount() ? model().GetItem(row) : wxDataViewItem();
}

wxString queuePanel::cellText(unsigned int row, unsigned int column) const
{
    if (row >= rowCount() || column >= model().GetColumnCount())
        return wxString();
    wxVariant value;
    model().GetValueByRow(value, row, column);
    return value.GetString();
}

void queuePanel::showState(queueEntry *entry)
{
    wxString state = "waiting";
    if (entry->cancelling)
        state = "cancelling";
    else if (entry->started.IsValid())
        state = elapsedText(wxDateTime::Now() - entry->started);
    if (entry->state == state)
        return;
    entry->state = state;
    // Announced as a changed row: screen readers (and the black-box tests)
    // read the new text only then.
    holdPaint();
    model().changed(list, {entry});
}

bool queuePanel::canCancelRow(unsigned int row) const
{
    const queueEntry *entry = entryAt(row);
    return entry && cancellable(*entry);
}

bool queuePanel::cancelRow(unsigned int row)
{
    return canCancelRow(row) && cancelEntry(entryAt(row));
}

bool queuePanel::cancelEntry(queueEntry *entry)
{
    if (!host.cancel(entry->id))
        return false;
    entry->cancelling = true;
    showState(entry);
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
    bool ticking = false;
    for (queueEntry *entry : running)
        if (!entry->cancelling) {
            showState(entry);
            ticking = true;
        }
    if (!ticking)
        tick.Stop();
}

void queuePanel::onTick(wxTimerEvent &)
{
    updateRunning();
}

void queuePanel::onContextMenu(wxDataViewEvent &event)
{
    const auto *entry = static_cast<const queueEntry *>(model().recordOf(event.GetItem()));
    if (!entry)
        return;
    const uint64_t id = entry->id;
    model().select(list, entry);
    wxMenu *menu = contextMenu(model().GetRow(event.GetItem()));
    const int chosen = GetPopupMenuSelectionFromUser(*menu);
    delete menu;
    // The menu ran its own event loop: the entry may have gone meanwhile, so
    // it is looked up again by its command's id.
    if (chosen != idCancelCommand)
        return;
    for (const void *listed : model().records()) {
        auto *again = static_cast<queueEntry *>(const_cast<void *>(listed));
        if (again->id == id) {
            if (cancellable(*again))
                cancelEntry(again);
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
    queueEntry *entry = model().selected(list);
    if (entry && cancellable(*entry))
        cancelEntry(entry);
}

void queuePanel::onQueueStarted(queueEntry *entry)
{
    if (!model().contains(entry))
        return;
    entry->started = wxDateTime::Now();
    running.push_back(entry);
    showState(entry);
    if (!tick.IsRunning())
        tick.Start(1000);
}

void queuePanel::onQueueDone(queueEntry *entry)
{
    // Commands complete in submission order, so this is normally the first
    // row, which leaves the model without renumbering the others.
    holdPaint();
    model().change(list, {entry}, {});
    running.erase(std::remove(running.begin(), running.end(), entry), running.end());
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

// A step of a queued command on its way to its page: the start (the entry
// is only named: the end, delivered after it, owns it) or the end (owns the
// entry; an end never delivered frees it with itself).
struct queueStep : kvDelivery {
    queueEntry *entry = nullptr;
    bool done = false;

    ~queueStep() override
    {
        if (done)
            delete entry;
    }
    void deliver() override
    {
        queueEntry *taken = entry;
        if (!done) {
            taken->panel->onQueueStarted(taken);
            return;
        }
        entry = nullptr;  // onQueueDone frees it
        taken->panel->onQueueDone(taken);
    }
};

namespace {
// worker thread, before thread jump: false when the gate is closed (the
// entry then stays with the caller)
bool postStep(queueEntry *entry, bool done)
{
    if (!entry->panel)
        return false;
    auto *made = new queueStep;
    made->entry = entry;
    made->done = done;
    std::unique_ptr<kvDelivery> step(made);
    if (kv_deliver(step))
        return true;
    made->entry = nullptr;  // left with the caller
    return false;
}
}  // namespace

// worker thread, before thread jump: the callbacks and the hook touch no
// window; what they show goes to the Output page's ordered path.

void kv_queue_started(kv_work *item)
{
    if (item->callback != kv_queue_cb)
        return;
    auto *entry = static_cast<queueEntry *>(item->data);
    entry->ran = true;
    entry->ranFrom = std::chrono::steady_clock::now();
    kv_record_session().started(entry->seq, entry->display);
    postStep(entry, false);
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
                 reinterpret_cast<const char *>(bytes), size_t(used), kv_work_secrets(&item));
}
}  // namespace

void kv_queue_cb(kv_work *item, int status, dyn_buffer *output)
{
    auto *entry = static_cast<queueEntry *>(item->data);
    // The output goes on as the tool wrote it: answers are decoded as they
    // are (a short credential such as "1" would break a JSON number). Each
    // place that shows or keeps it masks the command's secrets there: the
    // print callback, a failed query's report, the record.
    recordEnded(*entry, *item, status, output);
    item->callback = entry->callback;
    item->data = entry->data;
    if (entry->callback)
        entry->callback(item, status, output);
    if (item->cancelled)
        kv_output_post("cancelled -- " + entry->display);
    entry->succeeded = status == 0 && item->ran != 0 && item->cancelled == 0;
    // With the frame gone the row has gone with it.
    if (!postStep(entry, true))
        delete entry;
}

// A draining queue changes its rows hundreds of times a second; painting
// each change would keep the GUI thread busy drawing rows nobody can read.
// The rows (and every count and state) change at once; the view's window
// paints them at most every paintHoldMs while changes come.
void queuePanel::holdPaint()
{
    if (paintHeld)
        return;
    GdkWindow *window = gtk_widget_get_window(list->GtkGetTreeView());
    if (!window || !gtk_widget_get_realized(list->GtkGetTreeView()))
        return;
    gdk_window_freeze_updates(window);
    heldWindow = window;
    paintHeld = true;
    paintHold.StartOnce(paintHoldMs);
}

void queuePanel::releasePaint()
{
    paintHold.Stop();
    if (!paintHeld)
        return;
    paintHeld = false;
    gdk_window_thaw_updates(heldWindow);
    heldWindow = nullptr;
}

void queuePanel::onPaintHold(wxTimerEvent &)
{
    releasePaint();
}
