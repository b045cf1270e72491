// How results cross from background threads (the worker, the beacon
// watchers) to the GUI thread.
//
// A result is a kvDelivery: built on the background thread, handed to
// kv_deliver, and run on the GUI thread by its deliver(), which applies it to
// the page it belongs to. One event type (EVT_KV_ANSWER) carries every
// delivery; the event owns it, so a delivery that never runs (the gate was
// closed, its page is gone, the event was dropped when the window went) is
// freed with the event, exactly once. A new kind of answer is a delivery
// type beside its page: neither this file nor the frame changes.
//
// The hand-over is gated by the life of one event handler (the main frame):
// a post succeeds only while the gate is open. The frame opens the gate with
// itself before it queues its first command and closes it in its destructor,
// under the same lock that every post holds, so no thread can queue an event
// on a frame (or a page of it) that is being destroyed.
#ifndef KV_EVENTS_H
#define KV_EVENTS_H

#include <memory>

#include <wx/event.h>

#include "kv_work.h"

// A result on its way to the GUI thread.
struct kvDelivery {
    virtual ~kvDelivery() = default;
    // GUI thread, at most once: applies the result (to a page that may have
    // gone meanwhile: look it up here, never earlier).
    virtual void deliver() = 0;
};

// The event that carries a delivery; it owns it.
class kvAnswerEvent : public wxEvent {
public:
    explicit kvAnswerEvent(std::unique_ptr<kvDelivery> delivery = nullptr);
    // wxQueueEvent never copies an event; a copy made all the same takes the
    // delivery over, so that it still runs (and is freed) once.
    wxEvent *Clone() const override;
    // Runs the delivery, if it has not run yet, and frees it.
    void deliver();
    bool holds() const { return delivery != nullptr; }

private:
    mutable std::unique_ptr<kvDelivery> delivery;
};

wxDECLARE_EVENT(EVT_KV_ANSWER, kvAnswerEvent);

// Any thread: queues the delivery on the gate's handler, which runs it on the
// GUI thread, and takes it. With the gate closed nothing is queued and false
// is returned: the delivery is left with the caller.
bool kv_deliver(std::unique_ptr<kvDelivery> &delivery);

// GUI thread: the frame opens the gate with itself once it can take events
// (its deliveries are then run by it) and closes it when it goes. Closing
// another handler's gate changes nothing.
void openFrameGate(wxEvtHandler *target);
void closeFrameGate(wxEvtHandler *target);
// Any thread: whether the gate is open.
bool kv_gate_open();

// The page of type Page that deliveries for Page reach: the page holds one of
// these as a member, so it is found while it exists and not after. GUI thread
// only (a page is built, destroyed and delivered to there). The console has
// one page of each kind.
template <class Page>
class kvAnswerPage {
public:
    explicit kvAnswerPage(Page *page) : page(page) { slot() = page; }
    ~kvAnswerPage()
    {
        if (slot() == page)
            slot() = nullptr;
    }
    kvAnswerPage(const kvAnswerPage &) = delete;
    kvAnswerPage &operator=(const kvAnswerPage &) = delete;
    // The page now listed, or null.
    static Page *get() { return slot(); }

private:
    static Page *&slot()
    {
        static Page *current = nullptr;
        return current;
    }
    Page *page;
};

class lockObject;

// Payload of EVT_UNLOCK_ACTIVE: the object, and its lockKey() taken when the
// echo was queued (non-empty keys are resolved by the page that lists them).
struct unlockTicket {
    lockObject *object;
    wxString key;
};

// The frame's own steps keep their events (handled in its event table):
// EVT_SYSLOG carries a wxString* (owned: a report, for the status bar),
// EVT_REFRESH and EVT_ABOUT carry nothing, EVT_UNLOCK_ACTIVE an unlockTicket*
// (owned).
wxDECLARE_EVENT(EVT_SYSLOG, wxCommandEvent);
wxDECLARE_EVENT(EVT_REFRESH, wxCommandEvent);
wxDECLARE_EVENT(EVT_ABOUT, wxCommandEvent);
wxDECLARE_EVENT(EVT_UNLOCK_ACTIVE, wxCommandEvent);

// Posts a command event of the given type with payload as client data to the
// gate's handler, from any thread. With the gate closed nothing is posted and
// false is returned: the caller then still owns the payload.
bool postFrameEvent(wxEventType type, void *payload);

// Frees the payload that an event of one of the frame's types above owns.
void freeEventPayload(const wxEvent &event);

// Echo steps: worker callbacks of echo "display about", echo "refresh
// graphical interface" and echo "unlock active object".
void kv_about_cb(kv_work *item, int status, dyn_buffer *output);
void kv_refresh_cb(kv_work *item, int status, dyn_buffer *output);
void kv_unlock_cb(kv_work *item, int status, dyn_buffer *output);

#endif
