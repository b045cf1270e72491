#include "examinerFrame.h"

#include <memory>

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/splash.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "acquisitionCommands.h"
#include "consolePanel.h"
#include "deployCommands.h"
#include "deployPanel.h"
#include "examinerMenu.h"
#include "examinerStatus.h"
#include "imageCommands.h"
#include "imagePanel.h"
#include "kvPictures.h"
#include "kv_command.h"
#include "kv_events.h"
#include "kv_log.h"
#include "listNotebook.h"
#include "lockObject.h"
#include "queuePanel.h"
#include "quitWindow.h"
#include "subjectCommands.h"
#include "subjectPanel.h"
#include "tacticalCommands.h"
#include "tacticalPanel.h"
#include "targetPanel.h"
#include "workNotebook.h"

wxBEGIN_EVENT_TABLE(examinerFrame, wxFrame)
    EVT_MENU(idRefresh, examinerFrame::onMenu)
    EVT_MENU(idAbout, examinerFrame::onMenu)
    EVT_MENU(idQuit, examinerFrame::onQuit)
    EVT_CLOSE(examinerFrame::onClose)
    EVT_MENU(idSaveOutput, examinerFrame::onSaveOutput)
    EVT_MENU_RANGE(idClearOutput, idRemoveImage, examinerFrame::onMenu)
    EVT_MENU_RANGE(idAcquisitionReport, idExportCaseRecord, examinerFrame::onMenu)
    EVT_TIMER(idRefreshTimer, examinerFrame::onTimer)
    EVT_COMMAND(wxID_ANY, EVT_SYSLOG, examinerFrame::onSyslog)
    EVT_COMMAND(wxID_ANY, EVT_REFRESH, examinerFrame::onRefresh)
    EVT_COMMAND(wxID_ANY, EVT_ABOUT, examinerFrame::onAbout)
    EVT_COMMAND(wxID_ANY, EVT_UNLOCK_ACTIVE, examinerFrame::onUnlockActive)
wxEND_EVENT_TABLE()

namespace {
const long refreshPeriodMs = 300000;

void enableItems(wxMenuBar *bar, std::initializer_list<int> ids, bool enable)
{
    if (!bar)
        return;
    for (int id : ids)
        bar->Enable(id, enable);
}
}  // namespace

examinerFrame::examinerFrame(wxWindowID id, kv_worker_thread *worker, const kvToolPaths &tools)
    : wxFrame(nullptr, id, "Korvane Management Console", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "frame"),
      timer(this, idRefreshTimer), hosting(std::make_unique<consoleHost>(worker, tools))
{
    hosting->onStateChanged([this] { updateMenus(); });
    // Without a window manager a maximise request is ignored: fill the
    // screen's work area first so the window is usable either way.
    SetSize(wxDisplay(0u).GetClientArea());
    Maximize();
    wxIcon icon;
    icon.CopyFromBitmap(kvPictures::frameIcon());
    SetIcon(icon);

    menu = new examinerMenu;
    SetMenuBar(menu);
    status = new examinerStatus(this);
    SetStatusBar(status);

    framePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    splitter = new wxSplitterWindow(framePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "splitter");
    splitter->SetSashGravity(0.75);
    // A double click on the sash would otherwise unsplit it for good.
    splitter->SetMinimumPaneSize(40);

    upperPanel = new wxPanel(splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    lists = new listNotebook(upperPanel, *hosting);
    keyedPages.push_back(lists->getSubjects());
    keyedPages.push_back(lists->getDeploy());  // deployment users
    upperSizer = new wxBoxSizer(wxVERTICAL);
    upperSizer->Add(lists, 1, wxEXPAND);
    upperPanel->SetSizer(upperSizer);

    lowerPanel = new wxPanel(splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    works = new workNotebook(lowerPanel, *hosting);
    hosting->attachQueue(works->getQueue());
    lowerSizer = new wxBoxSizer(wxVERTICAL);
    lowerSizer->Add(works, 1, wxEXPAND);
    lowerPanel->SetSizer(lowerSizer);

    splitter->SplitHorizontally(upperPanel, lowerPanel, 0);

    frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(splitter, 1, wxEXPAND | wxALL, 3);
    framePanel->SetSizer(frameSizer);
    frameSizer->SetSizeHints(framePanel);

    // From here on results may arrive: the gate opens before the first
    // command is queued, so no early answer is lost.
    openFrameGate(this);
    if (log_channel_reopen_sink(&syserr_channel, kv_syslog_postevent, this))
        SYSERR("failed to route syserr to output");

    refreshInterface();
    timer.Start(refreshPeriodMs, wxTIMER_CONTINUOUS);
    getQueue()->enqueue(kv_command("echo").value("display about"), kv_about_cb, nullptr, KV_WORK_NOCANCEL);
}

examinerFrame::~examinerFrame()
{
    shutdownTacticals();
    // later reports fall back to standard error
    log_channel_close(&syserr_channel);
    timer.Stop();
    // No thread posts to the frame or its pages after this; what was posted
    // before and not yet handled is released here.
    closeFrameGate(this);
    if (destroyed)
        destroyed();
    dropPendingEvents();
    // The pages hold the host: they go first, and a state change while they
    // go reaches no menu.
    hosting->onStateChanged(nullptr);
    hosting->attachQueue(nullptr);
    DestroyChildren();
}

consolePages examinerFrame::pages()
{
    consolePages out;
    out.parent = this;
    out.subjects = lists->getSubjects();
    out.targets = lists->getTargets();
    out.tacticals = lists->getTacticals();
    out.images = lists->getImages();
    out.deploy = lists->getDeploy();
    return out;
}

queuePanel *examinerFrame::getQueue() const
{
    return works->getQueue();
}

consolePanel *examinerFrame::getConsole() const
{
    return works->getConsole();
}

subjectPanel *examinerFrame::getSubjects() const
{
    return lists->getSubjects();
}

targetPanel *examinerFrame::getTargets() const
{
    return lists->getTargets();
}

void examinerFrame::refreshInterface()
{
    updateMenus();
    getSubjects()->refreshSubjects();
    getSubjects()->refreshTargets();
    getTargets()->refreshActive();
}

void examinerFrame::periodicRefresh()
{
    if (hosting->queueIdle())
        refreshInterface();
}

void examinerFrame::updateMenus()
{
    wxMenuBar *bar = GetMenuBar();
    if (!bar || !lists)
        return;
    enableDeployItems(bar, lists->getDeploy()->userAvailable());
    enableTacticalItems(bar, lists->getTacticals()->rowCount() > 0);
    enableImageItems(bar, lists->getImages()->rowCount() > 0);
    const subjectObject *subject = getSubjects()->selectedSubject();
    enableTargetItems(bar, subject && !subject->busy);
    enableActiveItems(bar, getTargets()->rowCount() > 0);
}

void examinerFrame::showAbout()
{
    auto *splash = new wxSplashScreen(kvPictures::aboutImage(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0,
                                      this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER);
    wxWindow *canvas = splash->GetSplashWindow();
    auto *text = new wxStaticText(canvas, wxID_ANY,
                                  wxString::FromUTF8("Korvane\u00ae Management Console ") + kvVersionText() +
                                      "\nRemote disk access for forensic examination\n"
                                      "Click or press a key to close",
                                  wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT, "staticText");
    text->SetForegroundColour(*wxWHITE);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    // Right and bottom alignment come from the spacer and the text's own
    // wxALIGN_RIGHT: wx 3.2 rejects alignment flags beside wxEXPAND here.
    sizer->Add(text, 0, wxEXPAND | wxRIGHT | wxBOTTOM, 5);
    canvas->SetSizer(sizer);
    canvas->Layout();
}

void examinerFrame::enableDeployItems(wxMenuBar *bar, bool enable)
{
    enableItems(bar, {idEditUser, idRemoveUser, idAddHost, idRemoveHost, idDeploySubject, idUndeploySubject,
                      idRefreshHost},
                enable);
}

void examinerFrame::enableTacticalItems(wxMenuBar *bar, bool enable)
{
    enableItems(bar, {idConnectTactical, idStopTactical}, enable);
}

void examinerFrame::enableImageItems(wxMenuBar *bar, bool enable)
{
    enableItems(bar, {idStopImage, idRestartImage, idRemoveImage, idAcquisitionReport, idExportCaseRecord}, enable);
}

void examinerFrame::enableTargetItems(wxMenuBar *bar, bool enable)
{
    enableItems(bar, {idImageTarget, idMountTarget, idUnmountTarget}, enable);
}

void examinerFrame::enableActiveItems(wxMenuBar *bar, bool enable)
{
    enableItems(bar, {idUnmountActive}, enable);
}

void examinerFrame::onMenu(wxCommandEvent &event)
{
    pageHost &host = *hosting;
    const consolePages on = pages();
    switch (event.GetId()) {
    case idRefresh: refreshInterface(); break;
    case idAbout: showAbout(); break;
    case idClearOutput: getConsole()->clearOutput(); break;
    case idImportUsers: deployCommands::importUsers(host, on); break;
    case idExportUsers: deployCommands::exportUsers(host, on); break;
    case idAddUser: deployCommands::addUser(host, on); break;
    case idEditUser: deployCommands::editUser(host, on); break;
    case idRemoveUser: deployCommands::removeUser(host, on); break;
    case idAddHost: deployCommands::addHost(host, on); break;
    case idRemoveHost: deployCommands::removeHost(host, on); break;
    case idDeploySubject: deployCommands::deploySubject(host, on); break;
    case idUndeploySubject: deployCommands::undeploySubject(host, on); break;
    case idRefreshHost: deployCommands::refreshHost(host, on); break;
    case idAddSubject: subjectCommands::addSubject(host, on); break;
    case idRemoveSubject: subjectCommands::removeSubject(host, on); break;
    case idStopSubject: subjectCommands::stopSubject(host, on); break;
    case idMountTarget: subjectCommands::mountTarget(host, on, subjectCommands::targetMount::mount); break;
    case idUnmountTarget: subjectCommands::mountTarget(host, on, subjectCommands::targetMount::unmount); break;
    case idUnmountActive: subjectCommands::unmountActive(host, on); break;
    case idImageTarget: imageCommands::imageTarget(host, on); break;
    case idStopImage: imageCommands::stopImage(host, on); break;
    case idRestartImage: imageCommands::restartImage(host, on); break;
    case idRemoveImage: imageCommands::removeImage(host, on); break;
    case idAcquisitionReport: acquisitionCommands::acquisitionReport(host, on); break;
    case idExportCaseRecord: acquisitionCommands::exportCaseRecord(host, on); break;
    case idScanTactical: tacticalCommands::onScanTactical(host, on); break;
    case idConnectTactical: tacticalCommands::onConnectTactical(host, on); break;
    case idStopTactical: tacticalCommands::onStopTactical(host, on); break;
    default: break;
    }
}

void examinerFrame::onQuit(wxCommandEvent &)
{
    Close(false);
}

// File > Quit and closing the window: the worker runs every queued command
// before the console ends, so the examiner is told first.
void examinerFrame::onClose(wxCloseEvent &event)
{
    const unsigned int queued = getQueue()->rowCount();
    if (event.CanVeto() && queued > 0) {
        const wxString question = wxString::Format(
            "%u commands are still queued; they run to the end before the console closes. Quit anyway?", queued);
        if (wxMessageBox(question, "Quit", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES) {
            event.Veto();
            return;
        }
        // The work goes on where the examiner sees it: a small window counts
        // the commands left and closes (and with it the console) once they
        // have ended.
        if (hosting->commandsLeft() > 0)
            new quitWindow(hosting->worker());
    }
    Destroy();
}

void examinerFrame::onSaveOutput(wxCommandEvent &)
{
    // a new name with its extension, in the folder saved to last
    wxFileDialog dialog(this, "Save File", getConsole()->saveFolder(), getConsole()->suggestedSaveName(),
                        "Text File (*.txt)|*.txt", wxFD_SAVE, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() == wxID_CANCEL)
        return;
    // the dialog does not confirm an overwrite: an earlier saved log is
    // replaced only after a Yes here
    const wxString path = dialog.GetPath();
    if (wxFileExists(path)) {
        wxMessageDialog ask(this, wxString::Format("%s already exists. Do you wish to replace it?", path),
                            "Confirmation", wxYES_NO | wxNO_DEFAULT);
        if (ask.ShowModal() != wxID_YES)
            return;
    }
    getConsole()->saveOutput(path);
}

void examinerFrame::onTimer(wxTimerEvent &)
{
    periodicRefresh();
}

void examinerFrame::onSyslog(wxCommandEvent &event)
{
    // the report itself reaches the Output page by the ordered output path;
    // here it only becomes the status bar's last failure
    std::unique_ptr<wxString> report(static_cast<wxString *>(event.GetClientData()));
    status->showReport(*report);
}

void examinerFrame::onRefresh(wxCommandEvent &)
{
    refreshInterface();
}

void examinerFrame::onAbout(wxCommandEvent &)
{
    showAbout();
}

void examinerFrame::onUnlockActive(wxCommandEvent &event)
{
    std::unique_ptr<unlockTicket> ticket(static_cast<unlockTicket *>(event.GetClientData()));
    // A keyed object may have been deleted by a refresh since: only the page
    // that lists it may resolve the key.
    if (ticket->key.empty()) {
        ticket->object->busy = 0;
        updateMenus();
        return;
    }
    for (keyedPage *page : keyedPages)
        if (page->unlockKey(ticket->key))
            return;
}

// ---- tactical beacons ----

void examinerFrame::shutdownTacticals()
{
    // Every beacon ends and every watcher thread is joined while the frame
    // still exists; what they posted meanwhile is dropped with the frame's
    // pending events.
    if (lists)
        lists->getTacticals()->shutdownBeacons();
}

// Deliveries still pending free themselves with their events; the frame's
// own events have their payloads freed here.
void examinerFrame::dropPendingEvents()
{
    wxENTER_CRIT_SECT(m_pendingEventsLock);
    if (m_pendingEvents) {
        for (wxList::compatibility_iterator node = m_pendingEvents->GetFirst(); node; node = node->GetNext())
            freeEventPayload(*static_cast<wxEvent *>(node->GetData()));
    }
    wxLEAVE_CRIT_SECT(m_pendingEventsLock);
    DeletePendingEvents();
}
