// The main window: the list notebook above, the Output/Queue notebook below,
// menus, status bar, the 300-second refresh; it opens the gate through which
// worker results reach the pages on the GUI thread.
#ifndef EXAMINERFRAME_H
#define EXAMINERFRAME_H

#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "pageHost.h"

class examinerMenu;
class examinerStatus;
class listNotebook;
class workNotebook;
class lockObject;
class queuePanel;
class consolePanel;
class subjectPanel;
class targetPanel;
class wxSplitterWindow;
class wxPanel;
class wxBoxSizer;
class wxMenuBar;
class wxSplashScreen;

class examinerFrame : public wxFrame, public pageHost {
public:
    explicit examinerFrame(wxWindowID id);
    ~examinerFrame() override;

    void refreshInterface();
    void showAbout();

    // pageHost: the frame hosts every page.
    bool enqueue(const kv_command &command, kv_work_cb callback, void *data = nullptr, int flags = 0) override;
    void queueUnlock(lockObject &object) override;
    void queueRefresh() override;
    bool queueIdle() const override;
    const wxString &toolPath(kvTool tool) const override;
    void pageStateChanged() override;
    // Every menu item whose state follows the pages, computed from the pages'
    // state in one place.
    void updateMenus();
    // The 300-second tick: refreshes only while no command is queued, so an
    // idle console never piles up queries.
    void periodicRefresh();

    static void enableDeployItems(wxMenuBar *bar, bool enable);
    static void enableTacticalItems(wxMenuBar *bar, bool enable);
    static void enableImageItems(wxMenuBar *bar, bool enable);
    static void enableTargetItems(wxMenuBar *bar, bool enable);
    static void enableActiveItems(wxMenuBar *bar, bool enable);

    listNotebook *getListNotebook() const { return lists; }
    workNotebook *getWorkNotebook() const { return works; }
    queuePanel *getQueue() const;
    consolePanel *getConsole() const;
    subjectPanel *getSubjects() const;
    targetPanel *getTargets() const;
    wxSplitterWindow *getSplitter() const { return splitter; }
    wxTimer &getTimer() { return timer; }

private:
    void onMenu(wxCommandEvent &event);
    void onQuit(wxCommandEvent &event);
    void onClose(wxCloseEvent &event);
    void onSaveOutput(wxCommandEvent &event);
    void onTimer(wxTimerEvent &event);
    void onSyslog(wxCommandEvent &event);
    void onRefresh(wxCommandEvent &event);
    void onAbout(wxCommandEvent &event);
    void onUnlockActive(wxCommandEvent &event);
    // Closing: ends every beacon (child and watcher thread) before the frame goes.
    void shutdownTacticals();
    // Events not yet handled: their payloads are released.
    void dropPendingEvents();

    wxTimer timer;
    examinerMenu *menu = nullptr;
    examinerStatus *status = nullptr;
    wxPanel *framePanel = nullptr;
    wxSplitterWindow *splitter = nullptr;
    wxPanel *upperPanel = nullptr;
    wxPanel *lowerPanel = nullptr;
    wxBoxSizer *upperSizer = nullptr;
    wxBoxSizer *lowerSizer = nullptr;
    wxBoxSizer *frameSizer = nullptr;
    listNotebook *lists = nullptr;
    workNotebook *works = nullptr;
    // pages whose objects are unlocked by key
    std::vector<keyedPage *> keyedPages;

    wxDECLARE_EVENT_TABLE();
};

#endif
