// The window that stays while the console quits with commands left. After
// "Yes" to the quit question the main window closes at once, but the worker
// still runs what was queued: this small window counts the commands left,
// offers to cancel the waiting ones (the running one is let finish), and
// closes itself (and with it the console) once nothing is left.
//
// It counts through the worker, not the Queue page, which has gone with the
// main window. GUI thread only.
#ifndef QUITWINDOW_H
#define QUITWINDOW_H

#include <wx/frame.h>
#include <wx/timer.h>

#include "kv_work.h"

class wxButton;
class wxStaticText;

class quitWindow : public wxFrame {
public:
    // worker: whose commands are counted (not owned).
    explicit quitWindow(kv_worker_thread *worker);
    ~quitWindow() override;

    // Counts again and shows the count; closes the window once it is 0.
    void update();
    // "Cancel Waiting Commands": the waiting commands end cancelled; the
    // console closes as soon as the running one has ended.
    void cancelWaiting();
    // The worker has been freed (every command ended): the window closes.
    void workerEnded();

    unsigned shownCount() const { return shown; }
    wxStaticText *countText() const { return label; }
    wxButton *cancelButton() const { return button; }

    // The text for a number of commands left.
    static wxString countLabel(unsigned left, bool cancelled);

private:
    void onButton(wxCommandEvent &event);
    void onClose(wxCloseEvent &event);
    void onTick(wxTimerEvent &event);

    wxStaticText *label = nullptr;
    wxButton *button = nullptr;
    kv_worker_thread *worker;
    wxTimer tick;
    unsigned shown = 0;
    bool cancelled = false;
    bool closing = false;
};

#endif
