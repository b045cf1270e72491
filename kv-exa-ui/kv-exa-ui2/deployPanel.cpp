#include "deployPanel.h"

#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include "consolePanel.h"
#include "kv_events.h"
#include "kv_log.h"
#include "kv_record.h"

namespace {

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
    static const std::vector<kvColumn<deployHost>> table = {
        {"status", 100, [](const deployHost &h) { return h.status; }},
        {"host", 300, [](const deployHost &h) { return h.host; }},
        {"is installed?", 110, [](const deployHost &h) { return h.installed ? kYes : kNo; }},
        {"is started?", 110, [](const deployHost &h) { return h.started ? kYes : kNo; }},
    };
    return table;
}

wxDataViewCtrl *newList(wxWindow *parent, wxWindowID id)
{
    return new wxDataViewCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_ROW_LINES);
}

}  // namespace

deployPanel::deployPanel(wxWindow *parent, pageHost &host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), host(host)
{
    // split at a size of its own: at the page's default 20x20 each list got a
    // pane of a few pixels and GTK complained about scroll bars of negative
    // length
    splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxSize(160, 200), wxSP_3D, "splitter");
    splitter->SetSashGravity(0.25);
    userView = newList(splitter, idDeployUserList);
    hostView = newList(splitter, wxID_ANY);
    splitter->SplitHorizontally(userView, hostView);

    userModel = new kvList<deployUser>(userColumns());
    userView->AssociateModel(userModel);
    userModel->DecRef();
    userModel->addColumns(userView);

    hostModel = new kvList<deployHost>(hostColumns());
    hostView->AssociateModel(hostModel);
    hostModel->DecRef();
    hostModel->addColumns(hostView);

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter, 1, wxEXPAND | wxALL, 3);
    SetSizer(sizer);

    userView->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &deployPanel::onSelection, this);
    userView->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &deployPanel::onSelection, this);
    userView->Bind(wxEVT_DATAVIEW_COLUMN_SORTED, &deployPanel::onUserSorted, this);
    hostView->Bind(wxEVT_DATAVIEW_COLUMN_SORTED, &deployPanel::onHostSorted, this);
}

deployPanel::~deployPanel()
{
    // the views go with the window tree; they must not read freed records
    // while they do
    userModel->clear(nullptr);
    hostModel->clear(nullptr);
    hostsUser = nullptr;
}

bool deployPanel::userAvailable() const
{
    const deployUser *user = selectedUser();
    return user && !user->busy;
}

// ---- users

void deployPanel::addUsers(std::vector<std::unique_ptr<deployUser>> added)
{
    std::vector<deployUser *> rows;
    rows.reserve(added.size());
    for (auto &user : added) {
        rows.push_back(user.get());
        const unsigned long serial = user->serial();
        users.emplace(serial, std::move(user));
    }
    userModel->change(userView, {}, rows);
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
    if (user && userModel->contains(user))
        userModel->changed(userView, {user});
}

void deployPanel::removeUser(deployUser *user)
{
    if (!user)
        return;
    if (hostsUser == user)
        clearHosts();
    userModel->change(userView, {user}, {});
    users.erase(user->serial());  // the record goes with its hosts
    host.pageStateChanged();
}

deployUser *deployPanel::selectedUser() const
{
    return userModel->selected(userView);
}

void deployPanel::selectUser(deployUser *user)
{
    userModel->select(userView, user);
    showHosts(selectedUser());
    host.pageStateChanged();
}

deployUser *deployPanel::findUser(const std::string &key) const
{
    unsigned long serial = 0;
    if (!kv_user_lock_key_parse(wxString::FromUTF8(key), serial))
        return nullptr;
    auto found = users.find(serial);
    return found == users.end() ? nullptr : found->second.get();
}

std::vector<deployUser *> deployPanel::allUsers() const
{
    return userModel->shown();
}

// ---- hosts

void deployPanel::showHosts(deployUser *user)
{
    clearHosts();
    if (!user)
        return;
    hostsUser = user;
    hostModel->change(hostView, {}, user->hostList());
}

void deployPanel::clearHosts()
{
    hostModel->clear(hostView);
    hostsUser = nullptr;
}

void deployPanel::appendHostRow(deployUser *user, deployHost *record)
{
    if (user && user == hostsUser && record && !hostModel->contains(record))
        hostModel->change(hostView, {}, {record});
}

void deployPanel::removeHostRow(deployUser *user, deployHost *record)
{
    if (user && user == hostsUser && record && hostModel->contains(record))
        hostModel->change(hostView, {record}, {});
}

std::vector<deployHost *> deployPanel::shownHosts() const
{
    return hostModel->shown();
}

// ---- answers

void deployPanel::applyStatus(deployStatusAnswer *answer)
{
    std::unique_ptr<deployStatusAnswer> owned(answer);
    if (!owned)
        return;
    deployUser *user = findUser(owned->userKey);
    deployHost *record = user ? user->findHost(owned->host) : nullptr;
    if (!record)
        return;
    // the record is written here, on the GUI thread, never by the worker
    // (no menu item follows a host's state: the menus stay as they are)
    if (kv_deploy_status_apply(*record, owned->answer) && hostModel->contains(record))
        hostModel->changed(hostView, {record});
}

bool deployPanel::unlockKey(const wxString &key)
{
    deployUser *user = findUser(key.utf8_string());
    if (!user)
        return false;
    user->busy = 0;
    host.pageStateChanged();
    return true;
}

// ---- events

void deployPanel::onSelection(wxDataViewEvent &event)
{
    event.Skip();
    if (userModel->changing())
        return;
    showHosts(selectedUser());
    host.pageStateChanged();
}

void deployPanel::onUserSorted(wxDataViewEvent &)
{
    userModel->sortBy(userView);
}

void deployPanel::onHostSorted(wxDataViewEvent &)
{
    hostModel->sortBy(hostView);
}

// ---- worker side

namespace {

// The captured output without the terminating NUL the runner adds.
std::string outputBytes(dyn_buffer *output)
{
    unsigned char *bytes = nullptr;
    uint64_t used = 0;
    if (!output || dyn_buffer_get(output, &bytes, &used) || !bytes)
        return std::string();
    if (used > 0 && bytes[used - 1] == '\0')
        used--;
    return std::string(reinterpret_cast<const char *>(bytes), used);
}

}  // namespace

// after thread jump: decode here, store on the GUI thread
void kv_deploy_status_cb(kv_work *item, int status, dyn_buffer *output)
{
    std::unique_ptr<deployWork> work(static_cast<deployWork *>(item->data));
    const std::string text = outputBytes(output);
    const wxString &shown = item->command.display();
    static const std::vector<std::string> none;
    auto *answer = new deployStatusAnswer;
    answer->answer = kv_deploy_status_read(status, text.data(), text.size(), shown, work ? work->secrets : none);
    if (work) {
        answer->userKey = work->userKey;
        answer->host = work->host;
    }
    const deployAnswer &said = answer->answer;
    // the display form only: never the line itself
    kv_record_session().deployStatus(answer->host, shown, status, said.read, said.installed, said.started);
    if (!postFrameEvent(EVT_DEPLOY_STATUS, answer))
        delete answer;
}

void kv_deploy_print_cb(kv_work *item, int, dyn_buffer *output)
{
    std::unique_ptr<deployWork> work(static_cast<deployWork *>(item->data));
    if (!output)
        return;
    std::string text = outputBytes(output);
    if (work)
        kv_mask_secrets(text, work->secrets);
    const wxString shown = kv_output_text(text.data(), text.size());
    // with no Output page (the window has closed) the toolkit's log takes it
    if (!kv_output_post(shown) && wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        wxLogMessage("%s", shown);
}
