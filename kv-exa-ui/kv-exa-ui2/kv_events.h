// The custom events that carry results from the worker thread (and other
// background threads) to the GUI thread. Each is a wxCommandEvent with id -1
// whose client data is the payload; the receiver owns the payload unless the
// event says otherwise.
//
// The hand-over is gated by the main frame's life: a post succeeds only while
// the frame exists. The frame opens the gate before it queues its first
// command and closes it in its destructor, under the same lock that every post
// holds, so no thread can queue an event on a frame (or a page of it) that is
// being destroyed.
#ifndef KV_EVENTS_H
#define KV_EVENTS_H

#include <functional>

#include <wx/event.h>

#include "kv_work.h"

class examinerFrame;

wxDECLARE_EVENT(EVT_SYSLOG, wxCommandEvent);                // wxString*, owned: a report, for the status bar
wxDECLARE_EVENT(EVT_REFRESH, wxCommandEvent);               // none
wxDECLARE_EVENT(EVT_ABOUT, wxCommandEvent);                 // none
wxDECLARE_EVENT(EVT_QUEUE_DONE, wxCommandEvent);            // queueEntry*, owned, to the Queue page
wxDECLARE_EVENT(EVT_DEPLOY_STATUS, wxCommandEvent);         // deployStatusAnswer*, owned
wxDECLARE_EVENT(EVT_EXA_CACHE, wxCommandEvent);             // kvSubjectAnswer*, owned
wxDECLARE_EVENT(EVT_ACE_CACHE, wxCommandEvent);             // kvSubjectAnswer*, owned
wxDECLARE_EVENT(EVT_EXA_ACE_CACHE_TARGET, wxCommandEvent);  // kvTargetAnswer*, owned
wxDECLARE_EVENT(EVT_EXA_CACHE_ACTIVE, wxCommandEvent);      // kvActiveAnswer*, owned
wxDECLARE_EVENT(EVT_ACE_CACHE_ACTIVE, wxCommandEvent);      // kvActiveAnswer*, owned
wxDECLARE_EVENT(EVT_ACE_SCAN, wxCommandEvent);              // kvTacticalAnswer*, owned
wxDECLARE_EVENT(EVT_TACTICAL_PROGRESS, wxCommandEvent);     // tacticalNotice*, owned
wxDECLARE_EVENT(EVT_TACTICAL_DONE, wxCommandEvent);         // tacticalNotice*, owned
wxDECLARE_EVENT(EVT_IMG_STATUS, wxCommandEvent);            // kvImageAnswer*, owned
wxDECLARE_EVENT(EVT_UNLOCK_ACTIVE, wxCommandEvent);         // unlockTicket*, owned

// Posts a command event of the given type with payload as client data to the
// main frame, from any thread. With no frame (before it is built, or after it
// was destroyed) nothing is posted and false is returned: the caller then
// still owns the payload.
bool postFrameEvent(wxEventType type, void *payload);
// The same for a window of the frame (the Queue page): posted only while the
// frame exists.
bool postWindowEvent(wxEvtHandler *target, wxEventType type, void *payload);

// The same for a call: call runs on the GUI thread as target's pending event
// (dropped with target when it goes first); false, nothing queued, when the
// frame is gone.
bool postWindowCall(wxEvtHandler *target, std::function<void()> call);

// GUI thread: the frame opens the gate once it can take events and closes it
// when it goes (both also set the application's frame member).
void openFrameGate(examinerFrame *frame);
void closeFrameGate(examinerFrame *frame);

// Frees the payload that an event of one of the types above owns.
void freeEventPayload(const wxEvent &event);

// Echo steps: worker callbacks of echo "display about", echo "refresh
// graphical interface" and echo "unlock active object".
void kv_about_cb(kv_work *item, int status, dyn_buffer *output);
void kv_refresh_cb(kv_work *item, int status, dyn_buffer *output);
void kv_unlock_cb(kv_work *item, int status, dyn_buffer *output);

#endif
