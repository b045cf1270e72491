/*
 * Shows how many commands the worker still has to run, polling every 200 ms, and destroys itself
 * once none are left or the worker is gone. update() is the one place that counts, relabels and
 * closes: the constructor, the tick, the button, the close box and workerEnded all go through it.
 * closing is set just before Destroy, so later ticks or calls do nothing.
 */
#include "quitWindow.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kv_work.h"

namespace {
// How often the count is brought up to date.
const int tickMs = 200;
}  // namespace

quitWindow::quitWindow(kv_worker_thread *worker)
    : wxFrame(nullptr, wxID_ANY, "Quitting Korvane Management Console", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU, "quit"),
      worker(worker), tick(this)
{
    auto *panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    label = new wxStaticText(panel, wxID_ANY, countLabel(99, false), wxDefaultPosition, wxDefaultSize, 0, "count");
    button = new wxButton(panel, wxID_ANY, "Cancel Waiting Commands", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "cancel");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxALL | wxEXPAND, 12);
    sizer->Add(button, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 12);
    panel->SetSizer(sizer);
    sizer->SetSizeHints(this);
    button->Bind(wxEVT_BUTTON, &quitWindow::onButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &quitWindow::onClose, this);
    Bind(wxEVT_TIMER, &quitWindow::onTick, this, tick.GetId());
    update();
    // update() may already have destroyed the window when nothing was left, so the window is then
    // neither shown nor ticked.
    if (closing)
        return;
    Centre();
    Show();
    tick.Start(tickMs);
}

quitWindow::~quitWindow()
{
    tick.Stop();
}

wxString quitWindow::countLabel(unsigned left, bool cancelled)
{
    // A count of 1 is only the running command. After a cancel, only the running command is left,
    // so the count is not shown.
    if (cancelled || left == 1)
        return "The console closes as soon as the running command has ended.";
    return wxString::Format("%u commands are left to run. The console closes once they have ended.", left);
}

void quitWindow::update()
{
    if (closing)
        return;
    // A null worker, after workerEnded, counts as 0 and so closes the window.
    const unsigned left = worker ? kv_worker_thread_left(worker) : 0;
    if (left == 0) {
        closing = true;
        tick.Stop();
        Destroy();
        return;
    }
    if (left != shown) {
        shown = left;
        label->SetLabel(countLabel(left, cancelled));
        Layout();
    }
    // Only a count above 1 includes waiting commands to cancel, and a second cancel has nothing
    // more to do.
    button->Enable(!cancelled && left > 1);
}

void quitWindow::cancelWaiting()
{
    if (worker)
        kv_worker_thread_cancel_all(worker, false);
    cancelled = true;
    shown = 0;  // the label changes with the next count
    update();
}

void quitWindow::workerEnded()
{
    worker = nullptr;
    update();
}

void quitWindow::onButton(wxCommandEvent &)
{
    cancelWaiting();
}

void quitWindow::onClose(wxCloseEvent &event)
{
    // Closing this window does not leave work behind unseen: it does what the
    // button does, and the window stays until the running command has ended.
    if (event.CanVeto()) {
        event.Veto();
        cancelWaiting();
        return;
    }
    // A close that cannot be vetoed destroys the window at once.
    closing = true;
    tick.Stop();
    Destroy();
}

void quitWindow::onTick(wxTimerEvent &)
{
    update();
}
