// The one place where results cross from background threads to the GUI thread.
#include "kv_events.h"

#include <mutex>

wxDEFINE_EVENT(EVT_KV_ANSWER, kvAnswerEvent);
wxDEFINE_EVENT(EVT_SYSLOG, wxCommandEvent);
wxDEFINE_EVENT(EVT_REFRESH, wxCommandEvent);
wxDEFINE_EVENT(EVT_ABOUT, wxCommandEvent);
wxDEFINE_EVENT(EVT_UNLOCK_ACTIVE, wxCommandEvent);

namespace {
// Held by every post and by the frame while it opens or closes the gate:
// a poster that saw the handler finishes queueing before the handler may go.
std::mutex gateLock;
wxEvtHandler *gateTarget = nullptr;  // under gateLock

// GUI thread: the gate's handler runs what it was handed
void runDelivery(kvAnswerEvent &event)
{
    event.deliver();
}
}  // namespace

kvAnswerEvent::kvAnswerEvent(std::unique_ptr<kvDelivery> delivery)
    : wxEvent(wxID_ANY, EVT_KV_ANSWER), delivery(std::move(delivery))
{
}

wxEvent *kvAnswerEvent::Clone() const
{
    return new kvAnswerEvent(std::move(delivery));
}

void kvAnswerEvent::deliver()
{
    // freed when delivered, even when deliver() throws
    std::unique_ptr<kvDelivery> taken = std::move(delivery);
    if (taken)
        taken->deliver();
}

bool kv_deliver(std::unique_ptr<kvDelivery> &delivery)
{
    if (!delivery)
        return false;
    std::lock_guard<std::mutex> hold(gateLock);
    if (!gateTarget)
        return false;
    wxQueueEvent(gateTarget, new kvAnswerEvent(std::move(delivery)));
    return true;
}

bool postFrameEvent(wxEventType type, void *payload)
{
    std::lock_guard<std::mutex> hold(gateLock);
    if (!gateTarget)
        return false;
    auto *event = new wxCommandEvent(type, wxID_ANY);
    event->SetClientData(payload);
    wxQueueEvent(gateTarget, event);
    return true;
}

void openFrameGate(wxEvtHandler *target)
{
    if (!target)
        return;
    target->Bind(EVT_KV_ANSWER, runDelivery);
    std::lock_guard<std::mutex> hold(gateLock);
    gateTarget = target;
}

void closeFrameGate(wxEvtHandler *target)
{
    {
        std::lock_guard<std::mutex> hold(gateLock);
        if (gateTarget != target)
            return;
        gateTarget = nullptr;
    }
    // deliveries still queued on the handler are freed with their events,
    // unrun, when the handler drops its pending events
    target->Unbind(EVT_KV_ANSWER, runDelivery);
}

bool kv_gate_open()
{
    std::lock_guard<std::mutex> hold(gateLock);
    return gateTarget != nullptr;
}

void freeEventPayload(const wxEvent &event)
{
    const auto *command = dynamic_cast<const wxCommandEvent *>(&event);
    if (!command)
        return;
    void *payload = command->GetClientData();
    const wxEventType type = event.GetEventType();
    if (type == EVT_SYSLOG)
        delete static_cast<wxString *>(payload);
    else if (type == EVT_UNLOCK_ACTIVE)
        delete static_cast<unlockTicket *>(payload);
}

// worker thread, before thread jump: the echo steps hand their step to the frame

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
