// The custom events that carry results from the worker thread (and other
// background threads) to the GUI thread. Each is a wxCommandEvent with id -1
// whose client data is the payload; the receiver owns the payload unless the
// event says otherwise.
#ifndef KV_EVENTS_H
#define KV_EVENTS_H

#include <wx/event.h>

wxDECLARE_EVENT(EVT_SYSLOG, wxCommandEvent);                // wxString*, owned
wxDECLARE_EVENT(EVT_REFRESH, wxCommandEvent);               // none
wxDECLARE_EVENT(EVT_ABOUT, wxCommandEvent);                 // none
wxDECLARE_EVENT(EVT_QUEUE_DONE, wxCommandEvent);            // queueEntry*, owned, to the Queue page
wxDECLARE_EVENT(EVT_DEPLOY_STATUS, wxCommandEvent);         // host status update
wxDECLARE_EVENT(EVT_EXA_CACHE, wxCommandEvent);             // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_ACE_CACHE, wxCommandEvent);             // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_EXA_ACE_CACHE_TARGET, wxCommandEvent);  // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_EXA_CACHE_ACTIVE, wxCommandEvent);      // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_ACE_CACHE_ACTIVE, wxCommandEvent);      // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_ACE_SCAN, wxCommandEvent);              // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_TACTICAL_PROGRESS, wxCommandEvent);     // tacticalObject*, not owned
wxDECLARE_EVENT(EVT_TACTICAL_DONE, wxCommandEvent);         // tacticalObject*, not owned
wxDECLARE_EVENT(EVT_IMG_STATUS, wxCommandEvent);            // kv_json_obj* or null, owned
wxDECLARE_EVENT(EVT_UNLOCK_ACTIVE, wxCommandEvent);         // unlockTicket*, owned

// Posts a command event of the given type with payload as client data to the
// main frame, from any thread. With no frame (before it is built, or after it
// was destroyed) nothing is posted and false is returned: the caller then
// still owns the payload.
bool postFrameEvent(wxEventType type, void *payload);

#endif
