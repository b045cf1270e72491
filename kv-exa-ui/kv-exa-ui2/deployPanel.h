// The Deploy page: deployment users above (six columns), the hosts of the
// selected user below (four columns), split with gravity 0.25.
//
// The page owns every user record, and each user its hosts. The list models
// index records to rows, so a record's row is found after a sort. The host
// list always shows the selected user's hosts.
//
// Users are unlocked by key (keyedPage): the unlock of a user queued before it
// was removed finds nothing. Status answers name their user by key and the
// host by its text for the same reason.
//
// Everything here runs on the GUI thread, except kv_deploy_status_cb and
// kv_deploy_print_cb, which run on the worker thread and touch no record.
#ifndef DEPLOYPANEL_H
#define DEPLOYPANEL_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

#include "deployUser.h"
#include "kv_answer.h"
#include "kv_work.h"
#include "kvListView.h"
#include "pageHost.h"

class wxDataViewCtrl;
class wxDataViewEvent;
class wxSplitterWindow;

// Window id of the page's user list.
enum { idDeployUserList = 6033 };

// The caller data of a user's commands (status and printed steps): who the
// command is for, and the credential values to mask in its output. The
// callback owns it.
struct deployWork {
    std::string userKey;
    wxString host;
    std::vector<std::string> secrets;
};

// A host's status answer, delivered to the page, naming the host by
// its user's lock key and its text.
struct deployStatusAnswer : kvPayload {
    std::string userKey;
    wxString host;
    deployAnswer answer;
};

class deployPanel : public wxPanel, public keyedPage {
public:
    deployPanel(wxWindow *parent, pageHost &host);
    ~deployPanel() override;

    // True when a user is selected and not busy: the user-dependent items of
    // the Deploy menu are enabled then.
    bool userAvailable() const;

    // Appends users (the page takes them) as rows, unselected.
    void addUsers(std::vector<std::unique_ptr<deployUser>> users);
    deployUser *addUser(std::unique_ptr<deployUser> user);
    // Rewrites the row of a user whose fields changed.
    void updateUser(deployUser *user);
    // Clears the host list when it shows user's hosts, drops the row and
    // destroys the record with its hosts.
    void removeUser(deployUser *user);

    // The selected user, or null.
    deployUser *selectedUser() const;
    void selectUser(deployUser *user);
    // The user a lock key names, or null.
    deployUser *findUser(const std::string &key) const;
    // Every user, in row order.
    std::vector<deployUser *> allUsers() const;

    // Host rows: the host list shows the hosts of one user (the selected).
    void showHosts(deployUser *user);
    void clearHosts();
    // Appends the row of a host just added to user (when the list shows user).
    void appendHostRow(deployUser *user, deployHost *host);
    // Drops the row of a host of user that is about to be deleted.
    void removeHostRow(deployUser *user, deployHost *host);
    const deployUser *hostsOf() const { return hostsUser; }
    std::vector<deployHost *> shownHosts() const;

    // Where the status answers are delivered; takes the answer. An answer for a user or
    // host no longer listed is dropped.
    void applyStatus(deployStatusAnswer *answer);
    // keyedPage: clears the busy mark of the user named by key.
    bool unlockKey(const wxString &key) override;

    wxDataViewCtrl *userList() const { return userView; }
    wxDataViewCtrl *hostList() const { return hostView; }
    wxSplitterWindow *getSplitter() const { return splitter; }

    // Runs step in a later turn of the loop, once the window has painted and
    // taken input (a step posted as an event would run in the same turn as
    // the one that posted it). One step waits at a time; it goes with the page.
    void runLater(std::function<void()> step);

private:
    void onSelection(wxDataViewEvent &event);

    pageHost &host;
    wxSplitterWindow *splitter = nullptr;
    wxDataViewCtrl *userView = nullptr;
    wxDataViewCtrl *hostView = nullptr;
    kvListView<deployUser> userRows;
    kvListView<deployHost> hostRows;
    std::unordered_map<unsigned long, std::unique_ptr<deployUser>> users;  // by serial
    deployUser *hostsUser = nullptr;  // whose hosts the host list shows
    wxTimer laterTimer;                // runLater's
    std::function<void()> laterStep;
    // the status answers reach the page through this
    kvAnswerPage<deployPanel> answers{this};
};

// Worker-thread callbacks of a user's commands; item->data is a deployWork
// that the callback frees. The status callback reads the answer and delivers
// it to the page; the print callback shows the output on the Output page
// with every credential of the user masked.
void kv_deploy_status_cb(kv_work *item, int status, dyn_buffer *output);
void kv_deploy_print_cb(kv_work *item, int status, dyn_buffer *output);

#endif
