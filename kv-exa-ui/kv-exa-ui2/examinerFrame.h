// The main window: the list notebook above, the Output/Queue notebook below,
// menus, status bar, the 300-second refresh; it opens the gate through which
// worker results reach the pages on the GUI thread.
#ifndef EXAMINERFRAME_H
#define EXAMINERFRAME_H

#include <functional>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "consoleHost.h"
#include "consolePages.h"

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

class examinerFrame : public wxFrame {
public:
    // worker: where the console's commands run; tools: the paths found at
    // start-up. The frame's host holds both for the pages.
    examinerFrame(wxWindowID id, kv_worker_thread *worker, const kvToolPaths &tools);
    ~examinerFrame() override;
    // Called once from the destructor, after the result gate has closed (the
    // application forgets its frame there).
    void onDestroyed(std::function<void()> hook) { destroyed = std::move(hook); }

    void refreshInterface();
    void showAbout();

    // The host of every page; its state-changed hook brings the menus in line.
    consoleHost &host() { return *hosting; }
    // The pages the verbs work on, dialogs parented here.
    consolePages pages();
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
    std::unique_ptr<consoleHost> hosting;
    // pages whose objects are unlocked by key
    std::vector<keyedPage *> keyedPages;

    std::function<void()> destroyed;

    wxDECLARE_EVENT_TABLE();
};

#endif
