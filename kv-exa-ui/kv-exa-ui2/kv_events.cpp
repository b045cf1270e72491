// The one place where results cross from background threads to the GUI thread.
#include "kv_events.h"

#include <mutex>

#include "examinerApp.h"
#include "examinerFrame.h"
#include "kv_answer.h"
#include "kv_json.h"
#include "queuePanel.h"

wxDEFINE_EVENT(EVT_SYSLOG, wxCommandEvent);
wxDEFINE_EVENT(EVT_REFRESH, wxCommandEvent);
wxDEFINE_EVENT(EVT_ABOUT, wxCommandEvent);
wxDEFINE_EVENT(EVT_QUEUE_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEPLOY_STATUS, wxCommandEvent);
wxDEFINE_EVENT(EVT_EXA_CACHE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ACE_CACHE, wxCommandEvent);
wxDEFINE_EVENT(EVT_EXA_ACE_CACHE_TARGET, wxCommandEvent);
wxDEFINE_EVENT(EVT_EXA_CACHE_ACTIVE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ACE_CACHE_ACTIVE, wxCommandEvent);
wxDEFINE_EVENT(EVT_ACE_SCAN, wxCommandEvent);
wxDEFINE_EVENT(EVT_TACTICAL_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_TACTICAL_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_IMG_STATUS, wxCommandEvent);
wxDEFINE_EVENT(EVT_UNLOCK_ACTIVE, wxCommandEvent);

namespace {
// Held by every post and by the frame while it opens or closes the gate:
// a poster that saw the frame finishes queueing before the frame may go.
std::mutex gateLock;

examinerApp *theApp()
{
    return static_cast<examinerApp *>(wxApp::GetInstance());
}

// before thread jump: called on any thread with the gate locked
void queueOn(wxEvtHandler *target, wxEventType type, void *payload)
{
    auto *event = new wxCommandEvent(type, wxID_ANY);
    event->SetClientData(payload);
    wxQueueEvent(target, event);
}
}  // namespace

bool postFrameEvent(wxEventType type, void *payload)
{
    std::lock_guard<std::mutex> hold(gateLock);
    examinerApp *app = theApp();
    examinerFrame *frame = app ? app->frame.load() : nullptr;
    if (!frame)
        return false;
    queueOn(frame, type, payload);
    return true;
}

bool postWindowEvent(wxEvtHandler *target, wxEventType type, void *payload)
{
    std::lock_guard<std::mutex> hold(gateLock);
    examinerApp *app = theApp();
    if (!target || !app || !app->frame.load())
        return false;
    queueOn(target, type, payload);
    return true;
}

bool postWindowCall(wxEvtHandler *target, std::function<void()> call)
{
    std::lock_guard<std::mutex> hold(gateLock);
    examinerApp *app = theApp();
    if (!target || !app || !app->frame.load())
        return false;
    target->CallAfter(std::move(call));
    return true;
}

void openFrameGate(examinerFrame *frame)
{
    std::lock_guard<std::mutex> hold(gateLock);
    if (examinerApp *app = theApp())
        app->frame = frame;
}

void closeFrameGate(examinerFrame *frame)
{
    std::lock_guard<std::mutex> hold(gateLock);
    examinerApp *app = theApp();
    if (app && app->frame.load() == frame)
        app->frame = nullptr;
}

void freeEventPayload(const wxEvent &event)
{
    const auto *command = dynamic_cast<const wxCommandEvent *>(&event);
    if (!command)
        return;
    void *payload = command->GetClientData();
    const wxEventType type = event.GetEventType();
    if (type == EVT_SYSLOG) {
        delete static_cast<wxString *>(payload);
    } else if (type == EVT_QUEUE_DONE) {
        delete static_cast<queueEntry *>(payload);
    } else if (type == EVT_UNLOCK_ACTIVE) {
        delete static_cast<unlockTicket *>(payload);
    } else if (type == EVT_EXA_CACHE || type == EVT_ACE_CACHE || type == EVT_EXA_ACE_CACHE_TARGET ||
               type == EVT_EXA_CACHE_ACTIVE || type == EVT_ACE_CACHE_ACTIVE || type == EVT_IMG_STATUS ||
               type == EVT_ACE_SCAN || type == EVT_TACTICAL_PROGRESS || type == EVT_TACTICAL_DONE ||
               type == EVT_DEPLOY_STATUS) {
        delete static_cast<kvPayload *>(payload);
    }
}

void kv_about_cb(kv_work *, int, dyn_buffer *)
{
    postFrameEvent(EVT_ABOUT, nullptr);
}

void kv_refresh_cb(kv_work *, int, dyn_buffer *)
{
    postFrameEvent(EVT_REFRESH, nullptr);
}

void kv_unlock_cb(kv_work *item, int, dyn_buffer *)
{
    auto *ticket = static_cast<unlockTicket *>(item->data);
    if (!postFrameEvent(EVT_UNLOCK_ACTIVE, ticket))
        delete ticket;
}
