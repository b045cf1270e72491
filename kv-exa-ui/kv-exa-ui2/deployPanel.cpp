/*
 * Builds the Deploy page: a horizontal splitter with the deployment users above and the selected
 * user's hosts below, plus the worker-thread callbacks of the user commands. The page owns the
 * users in a map keyed by serial, while the kvListView rows hold raw pointers to the same records,
 * so a user's rows go before its record is erased. Selection changes refill the host list through
 * showHosts, and hostsUser records whose hosts are on view. A status answer travels from
 * kv_deploy_status_cb through deployStatus::load on the worker thread to applyStatus on the GUI
 * thread. There the host is looked up again by user key and host text.
 */
#include "deployPanel.h"

#include <wx/dataview.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include "kv_events.h"
#include "kv_log.h"
#include "kv_output.h"
#include "kv_record.h"

namespace {

// These are the texts of the two flag columns of the host list.
const wxString kYes("yes");
const wxString kNo("no");

const std::vector<kvColumn<deployUser>> &userColumns()
{
    static const std::vector<kvColumn<deployUser>> table = {
        {"deployment", 110, [](const deployUser &u) { return u.deployment; }},
        {"authentication", 130, [](const deployUser &u) { return u.authentication; }},
        {"administrator", 120, [](const deployUser &u) { return u.administrator; }},
        {"infinite subject", 130, [](const deployUser &u) { return u.infiniteSubject; }},
        {"username", 200, [](const deployUser &u) { return u.usernameCell(); }},
        {"private key", 300, [](const deployUser &u) { return u.keyPath; }},
    };
    return table;
}

const std::vector<kvColumn<deployHost>> &hostColumns()
{
    // The two flag columns show kYes or kNo; after a failed answer they keep the last good flags,
    // while the status column says "failed".
    static const std::vector<kvColumn<deployHost>> table = {
        {"status", 100, [](const deployHost &h) { return h.status; }},
        {"host", 300, [](const deployHost &h) { return h.host; }},
        {"is installed?", 110, [](const deployHost &h) { return h.installed ? kYes : kNo; }},
        {"is started?", 110, [](const deployHost &h) { return h.started ? kYes : kNo; }},
    };
    return table;
}

}  // namespace

deployPanel::deployPanel(wxWindow *parent, pageHost &host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), host(host),
      laterTimer(this)
{
    // The handler runs whatever runLater stored. Swapping the step out first empties laterStep, so
    // the step may call runLater to queue a next one without overwriting itself while it runs.
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
        std::function<void()> step;
        step.swap(laterStep);
        if (step)
            step();
    }, laterTimer.GetId());
    // split at a size of its own: at the page's default 20x20 each list got a
    // pane of a few pixels and GTK complained about scroll bars of negative
    // length
    splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxSize(160, 200), wxSP_3D, "splitter");
    // With a gravity of 0.25, the user list gets a quarter of any change in height and the host
    // list the other three quarters.
    splitter->SetSashGravity(0.25);
    // Only the user list is given a window id, idDeployUserList.
    userView = userRows.create(splitter, userColumns(), {}, idDeployUserList);
    hostView = hostRows.create(splitter, hostColumns());
    splitter->SplitHorizontally(userView, hostView);

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter, 1, wxEXPAND | wxALL, 3);
    SetSizer(sizer);

    // A context-menu click goes through onSelection too, so a right click refreshes the host list
    // and the page state just as a selection change does.
    userView->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &deployPanel::onSelection, this);
    userView->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &deployPanel::onSelection, this);
}

deployPanel::~deployPanel()
{
    // The timer is stopped so that a pending step cannot fire into a panel that is being
    // destroyed.
    laterTimer.Stop();
}

void deployPanel::runLater(std::function<void()> step)
{
    laterStep = std::move(step);
    // This is a one-shot timer of 1 ms; a second call before it fires replaces the waiting step
    // and restarts the timer.
    laterTimer.StartOnce(1);
}

bool deployPanel::userAvailable() const
{
    const deployUser *user = selectedUser();
    return user && !user->busy;
}

// ---- users

void deployPanel::addUsers(std::vector<std::unique_ptr<deployUser>> added)
{
    // The pointers are collected before the owners move into the map; moving a unique_ptr leaves
    // the record at its address, so the rows may keep pointing at it.
    std::vector<deployUser *> rows;
    rows.reserve(added.size());
    for (auto &user : added) {
        rows.push_back(user.get());
        // The serial is read before the move, because user is empty afterwards.
        const unsigned long serial = user->serial();
        users.emplace(serial, std::move(user));
    }
    userRows.append(rows);
    // The host is told only after the rows exist, so anything it reads from the page already sees
    // the new users.
    host.pageStateChanged();
}

deployUser *deployPanel::addUser(std::unique_ptr<deployUser> user)
{
    deployUser *record = user.get();
    std::vector<std::unique_ptr<deployUser>> one;
    one.push_back(std::move(user));
    addUsers(std::move(one));
    return record;
}

void deployPanel::updateUser(deployUser *user)
{
    if (user)
        userRows.redraw({user});
}

void deployPanel::removeUser(deployUser *user)
{
    if (!user)
        return;
    // The host rows point into this user's host records, which die with the user, so they are
    // cleared first.
    if (hostsUser == user)
        clearHosts();
    userRows.remove({user});
    // The erase comes after the row removal because the rows hold raw pointers to this record.
    users.erase(user->serial());  // the record goes with its hosts
    host.pageStateChanged();
}

deployUser *deployPanel::selectedUser() const
{
    return userRows.selected();
}

void deployPanel::selectUser(deployUser *user)
{
    userRows.select(user);
    showHosts(selectedUser());
    host.pageStateChanged();
}

deployUser *deployPanel::findUser(const std::string &key) const
{
    unsigned long serial = 0;
    // A key that is not the lock prefix followed by a non-zero serial finds nobody; neither does
    // the serial of a user who was already removed.
    if (!kv_user_lock_key_parse(wxString::FromUTF8(key), serial))
        return nullptr;
    auto found = users.find(serial);
    return found == users.end() ? nullptr : found->second.get();
}

std::vector<deployUser *> deployPanel::allUsers() const
{
    // The users are taken from the rows, so the order is the list's, not the map's.
    return userRows.shown();
}

// ---- hosts

void deployPanel::showHosts(deployUser *user)
{
    // The list is cleared first, so a null user leaves it empty with hostsUser null.
    clearHosts();
    if (!user)
        return;
    hostsUser = user;
    hostRows.append(user->hostList());
}

void deployPanel::clearHosts()
{
    hostRows.clear();
    hostsUser = nullptr;
}

void deployPanel::appendHostRow(deployUser *user, deployHost *record)
{
    // The row is added only when the list shows this user, and only once per record, so a repeated
    // call adds no second row.
    if (user && user == hostsUser && record && !hostRows.contains(record))
        hostRows.append({record});
}

void deployPanel::removeHostRow(deployUser *user, deployHost *record)
{
    if (user && user == hostsUser && record && hostRows.contains(record))
        hostRows.remove({record});
}

std::vector<deployHost *> deployPanel::shownHosts() const
{
    return hostRows.shown();
}

// ---- answers

void deployPanel::applyStatus(deployStatusAnswer *answer)
{
    // The answer is owned from the first line, so every early return frees it.
    std::unique_ptr<deployStatusAnswer> owned(answer);
    if (!owned)
        return;
    deployUser *user = findUser(owned->userKey);
    // The user and host are looked up again because either may have gone while the command ran; in
    // that case the answer is dropped here.
    deployHost *record = user ? user->findHost(owned->host) : nullptr;
    if (!record)
        return;
    // the record is written here, on the GUI thread, never by the worker
    // (no menu item follows a host's state: the menus stay as they are)
    if (kv_deploy_status_apply(*record, owned->answer))
        hostRows.redraw({record});
}

bool deployPanel::unlockKey(const wxString &key)
{
    // kv_unlock_found is given null for a key that names no user.
    return kv_unlock_found(host, findUser(key.utf8_string()));
}

// ---- events

void deployPanel::onSelection(wxDataViewEvent &event)
{
    // Skip lets other handlers of the event run as well.
    event.Skip();
    // Events raised while the row model is being changed are ignored here.
    if (userRows.changing())
        return;
    showHosts(selectedUser());
    host.pageStateChanged();
}

// ---- worker side

namespace {

// A host's status answer: read on the worker thread, stored on the GUI
// thread.
struct deployStatus {
    typedef deployStatusAnswer answer;
    typedef deployPanel page;
    static std::unique_ptr<answer> load(kv_work *item, int status, dyn_buffer *output)
    {
        // Taking ownership here frees the deployWork on every path of load.
        std::unique_ptr<deployWork> work(static_cast<deployWork *>(item->data));
        const std::string_view text = kv_output_bytes(output);
        const wxString &shown = item->command.display();
        // With no work data, an empty secret list masks nothing.
        static const std::vector<std::string> none;
        auto loaded = std::make_unique<answer>();
        loaded->answer = kv_deploy_status_read(status, text.data(), text.size(), shown, work ? work->secrets : none);
        if (work) {
            // Without work data, the key and host stay empty, so applyStatus finds no user and
            // drops the answer.
            loaded->userKey = work->userKey;
            loaded->host = work->host;
        }
        const deployAnswer &said = loaded->answer;
        // the display form only: never the line itself
        kv_record_session().deployStatus(loaded->host, shown, status, said.read, said.installed, said.started);
        return loaded;
    }
    // apply runs on the GUI thread; applyStatus takes ownership of loaded.
    static void apply(page &to, answer *loaded) { to.applyStatus(loaded); }
};

}  // namespace

// worker thread, before thread jump
void kv_deploy_status_cb(kv_work *item, int status, dyn_buffer *output)
{
    // deployStatus supplies the load and apply steps and the answer and page types that
    // kv_answer_cb uses.
    kv_answer_cb<deployStatus>(item, status, output);
}

// worker thread, before thread jump
void kv_deploy_print_cb(kv_work *item, int, dyn_buffer *output)
{
    // The unique_ptr frees the deployWork once the output has been printed.
    std::unique_ptr<deployWork> work(static_cast<deployWork *>(item->data));
    // every credential of the user, not only those of this command
    kv_output_print(item, output, work ? work->secrets : std::vector<std::string>());
}
