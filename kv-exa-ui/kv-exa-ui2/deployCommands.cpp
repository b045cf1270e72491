// Each host operation: check the selected user, collect candidates, let the
// examiner choose, find the user and the chosen hosts again (a dialog's event
// loop may have run answers meanwhile), queue the commands, lock the user.
#include "deployCommands.h"

#include <memory>

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "addHostDialog.h"
#include "addUserDialog.h"
#include "deployCommandLines.h"
#include "deployHost.h"
#include "deployPanel.h"
#include "deployUser.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_events.h"
#include "pageHost.h"
#include "selectHostDialog.h"
#include "subjectCommands.h"
#include "subjectPanel.h"

namespace {

std::string keyOf(const deployUser &user)
{
    return user.lockKey().utf8_string();
}

// The selected user, taken while idle and found again by its key after the
// dialogs.
kv_held<deployUser> heldUser(deployPanel &page, const char *func)
{
    deployPanel *listing = &page;
    return kv_held<deployUser>("user", func, [listing](const std::string &key) { return listing->findUser(key); });
}

// The path of the user's deployment tool for a command about object; null
// after one report naming the tool and the object when the tool was not found
// at start-up (kv_win is optional): such a command is never built.
const wxString *toolFor(pageHost &host, const deployUser &user, const wxString &object)
{
    const wxString &path = host.toolPath(user.tool());
    if (!path.empty())
        return &path;
    syserr_report(__FILE__, "toolPath", __LINE__, "%s not found on $PATH -- %s",
                  user.tool() == kvToolWin ? "kv_win" : "kv_ssh", object.utf8_str().data());
    return nullptr;
}

deployWork *workFor(const deployUser &user, const deployHost &host)
{
    return new deployWork{keyOf(user), host.host, user.secrets()};
}

bool yes(wxWindow *parent, const wxString &question)
{
    wxMessageDialog ask(parent, question, "Confirmation", wxYES_NO);
    return ask.ShowModal() == wxID_YES;
}

// The hosts the examiner picks among the candidates of the user that key
// names ("Select Host(s)"), found again by their texts in that user as
// listed then; empty after a cancel or when there are none (emptyMessage).
kv_chosen<deployHost> chooseHosts(const consolePages &pages, const std::string &userKey,
                                  const std::vector<deployHost *> &candidates, const char *func,
                                  const char *emptyMessage)
{
    deployPanel *page = pages.deploy;
    return kv_choose(
        candidates, [](const deployHost &h) { return h.host.utf8_string(); },
        [page, userKey](const std::string &text) {
            deployUser *user = page->findUser(userKey);
            return user ? user->findHost(wxString::FromUTF8(text)) : nullptr;
        },
        func, emptyMessage, "host", [&](const wxArrayPtrVoid &objects) {
            return std::make_unique<selectHostDialog>(pages.parent, wxID_ANY, objects);
        });
}

// Whether the infinite subject of the user's host was added by this console,
// stored on the GUI thread; a user or host no longer listed is left alone.
struct subjectAddedStep : kvDelivery {
    std::string userKey;
    wxString host;
    bool added = false;

    void deliver() override
    {
        deployPanel *page = kvAnswerPage<deployPanel>::get();
        deployUser *user = page ? page->findUser(userKey) : nullptr;
        if (deployHost *listed = user ? user->findHost(host) : nullptr)
            listed->subjectAdded = added;
    }
};

// worker thread, before thread jump: the kv_ace add and remove of a deployment print their
// output; a success is handed to the GUI thread, in order behind the
// answers posted before it
void subjectStepDone(kv_work *item, int status, dyn_buffer *output, bool added)
{
    const auto *work = static_cast<const deployWork *>(item->data);
    std::unique_ptr<kvDelivery> step;
    if (status == 0 && !item->cancelled && work) {
        auto *made = new subjectAddedStep;
        made->userKey = work->userKey;
        made->host = work->host;
        made->added = added;
        step.reset(made);
    }
    kv_deploy_print_cb(item, status, output);  // frees the work
    if (step)
        kv_deliver(step);  // with the gate closed the step is dropped here
}

void kv_deploy_added_cb(kv_work *item, int status, dyn_buffer *output)
{
    subjectStepDone(item, status, output, true);
}

void kv_deploy_removed_cb(kv_work *item, int status, dyn_buffer *output)
{
    subjectStepDone(item, status, output, false);
}

// The subjects of kv_ace at the host's address (what its remove would end).
std::vector<std::string> subjectsAt(const consolePages &pages, const deployHost &host)
{
    std::vector<std::string> keys;
    const wxString address = kv_host_without_port(host.host) + ":";
    for (const subjectObject *subject : pages.subjects->subjects(kvToolAce))
        if (subject->hostUrl.StartsWith(address))
            keys.push_back(subject->lockKey().utf8_string());
    return keys;
}

// Undeploy: a host whose remove would end a subject with mounts or running
// images is undeployed only when the examiner says so; the texts of the
// hosts to go on with are kept.
void confirmUndeploy(const consolePages &pages, const std::string &userKey, kv_chosen<deployHost> &chosen)
{
    chosen.keepIf([&](const std::string &text) {
        deployUser *user = pages.deploy->findUser(userKey);
        deployHost *host = user ? user->findHost(wxString::FromUTF8(text)) : nullptr;
        if (!host || !user->infinite() || !host->subjectAdded)
            return true;
        for (const std::string &key : subjectsAt(pages, *host)) {
            const subjectObject *subject = pages.subjects->findSubject(key);
            if (subject && !subjectCommands::confirmEnd(pages, *subject, "Undeploying", "onUndeploySubject"))
                return false;
        }
        return true;
    });
}

// Deploy and Undeploy: the hosts that qualify, chosen, then their commands.
void deployOrUndeploy(pageHost &hosting, const consolePages &pages, bool deploy)
{
    const char *func = deploy ? "onDeploySubject" : "onUndeploySubject";
    deployPanel &page = *pages.deploy;
    kv_held<deployUser> held = heldUser(page, func);
    deployUser *user = held.take(page.selectedUser());
    if (!user)
        return;
    if (user->hosts.empty()) {
        syserr_report(__FILE__, func, __LINE__, "failed to get host list");
        return;
    }
    std::vector<deployHost *> candidates;
    for (deployHost *host : user->hostList())
        if (deploy ? host->deployable() : host->undeployable())
            candidates.push_back(host);
    kv_chosen<deployHost> hosts = chooseHosts(pages, held.heldKey(), candidates, func, "failed on empty host list");
    if (!deploy && !hosts.empty())
        confirmUndeploy(pages, held.heldKey(), hosts);
    if (hosts.empty())
        return;
    user = held.again();
    if (!user)
        return;
    const std::vector<deployHost *> chosen = hosts.live();
    if (chosen.empty())
        return;
    deployCommands::queueDeploy(hosting, *user, chosen, deploy);
}

// The folder of the user file last imported or exported: the next file
// dialog starts there.
wxString &lastUserFolder()
{
    static wxString folder;
    return folder;
}

void rememberFolder(const wxString &path)
{
    lastUserFolder() = wxFileName(path).GetPath();
}

// Writes the document to path: a temporary file (0600) beside it, fsynced
// and renamed over it, so a failure leaves a previous file as it was.
int writeUserFile(kv_json_obj *doc, const wxString &path)
{
    if (kv_json_obj_encode_file(doc, path.utf8_str()))
        return syserr_report(__FILE__, "onExportUsers", __LINE__, "failed to export user list -- %s",
                             static_cast<const char *>(path.utf8_str()));
    return 0;
}

}  // namespace

namespace deployCommands {

bool queueStatus(pageHost &host, const deployUser &user, const deployHost &record)
{
    const wxString *tool = toolFor(host, user, record.host);
    if (!tool)
        return false;
    deployWork *work = workFor(user, record);
    if (host.enqueue(kv_deploy_status_command(*tool, user, record), kv_deploy_status_cb, work))
        return true;
    delete work;
    return false;
}

void refreshUser(pageHost &host, deployUser &user)
{
    bool queued = user.hosts.empty();
    for (deployHost *record : user.hostList())
        queued = queueStatus(host, user, *record) || queued;
    // nothing to wait for when every command was refused
    if (queued)
        host.queueUnlock(user);
}

void queueDeploy(pageHost &host, deployUser &user, const std::vector<deployHost *> &hosts,
                 bool deploy)
{
    const wxString &ace = host.toolPath(kvToolAce);
    bool queued = false;
    for (deployHost *record : hosts) {
        const wxString *tool = toolFor(host, user, record->host);
        if (!tool)
            continue;
        queued = true;
        const std::vector<deployStep> steps =
            deploy ? kv_deploy_steps(*tool, ace, user, *record) : kv_undeploy_steps(*tool, ace, user, *record);
        if (!deploy && user.infinite() && !record->subjectAdded)
            syserr_report(__FILE__, "onUndeploySubject", __LINE__,
                          "subject was listed before the deployment, kept -- %s",
                          kv_host_without_port(record->host).utf8_str().data());
        for (const deployStep &step : steps) {
            deployWork *work = workFor(user, *record);
            kv_work_cb callback = kv_deploy_print_cb;
            if (step.status)
                callback = kv_deploy_status_cb;
            else if (step.subject > 0)
                callback = kv_deploy_added_cb;
            else if (step.subject < 0)
                callback = kv_deploy_removed_cb;
            if (!host.enqueue(step.command, callback, work, step.flags))
                delete work;
        }
    }
    if (!queued)
        return;
    host.queueUnlock(user);
    host.queueRefresh();
}

std::vector<deployHost *> addHosts(deployPanel &page, pageHost &host, deployUser &user,
                                   const std::vector<wxString> &texts)
{
    std::vector<deployHost *> added;
    const bool toolFound = !host.toolPath(user.tool()).empty();
    for (const wxString &text : texts) {
        // a host of a tool that is missing is refused: it could never be
        // queried nor deployed to
        if (!toolFound) {
            if (!user.findHost(text))
                toolFor(host, user, text);
            continue;
        }
        deployHost *record = user.addHost(text);
        if (!record)
            continue;  // listed already (or typed twice)
        added.push_back(record);
        page.appendHostRow(&user, record);
        queueStatus(host, user, *record);
    }
    if (toolFound)
        host.queueUnlock(user);
    return added;
}

// Queues the status commands of the imported users keys[from...]: as many
// users as fit in importCommandsPerTurn commands in this turn, the others in
// the next turns, so that an import of thousands of hosts never holds the
// window for long. A user waiting for its turn is busy (nothing can be done
// to it before its hosts are asked); one gone meanwhile is passed over.
static const size_t importCommandsPerTurn = 500;

static void queueImported(deployPanel &page, pageHost &host, std::vector<std::string> keys, size_t from)
{
    const bool first = from == 0;
    size_t commands = 0;
    for (; from < keys.size() && commands < importCommandsPerTurn; from++) {
        deployUser *user = page.findUser(keys[from]);
        if (!user)
            continue;
        user->busy = 0;
        // the record stays until its status answers have arrived
        bool queued = false;
        for (deployHost *record : user->hostList())
            queued = queueStatus(host, *user, *record) || queued;
        commands += user->hosts.size();
        if (queued)
            host.queueUnlock(*user);
    }
    if (from >= keys.size())
        return;
    if (first) {
        for (size_t i = from; i < keys.size(); i++)
            if (deployUser *user = page.findUser(keys[i]))
                user->busy = 1;
        host.pageStateChanged();
    }
    // the page's own step: it goes with the page (and the host outlives it)
    page.runLater([&page, &host, keys = std::move(keys), from]() mutable {
        queueImported(page, host, std::move(keys), from);
    });
}

size_t importUsersFile(deployPanel &page, pageHost &host, const wxString &path)
{
    std::vector<std::unique_ptr<deployUser>> users;
    kv_user_file_read(path, users);  // reported; what loaded before a failure stays
    const size_t loaded = users.size();
    const std::vector<deployUser *> listed = page.allUsers();
    const size_t skipped = kv_user_import_filter(users, std::vector<const deployUser *>(listed.begin(), listed.end()));
    if (loaded > 0)
        wxLogMessage("imported %zu user(s), skipped %zu -- %s", users.size(), skipped, path);
    std::vector<deployUser *> records;
    for (auto &user : users)
        records.push_back(user.get());
    page.addUsers(std::move(users));
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (deployUser *user : records)
        if (!user->hosts.empty())
            keys.push_back(user->lockKey().utf8_string());
    queueImported(page, host, std::move(keys), 0);
    return records.size();
}

void importUsers(pageHost &host, const consolePages &pages)
{
    wxFileDialog chooser(pages.parent, "Open File", lastUserFolder(), wxEmptyString, wxFileSelectorDefaultWildcardStr,
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return;
    rememberFolder(chooser.GetPath());
    importUsersFile(*pages.deploy, host, chooser.GetPath());
}

void exportUsers(pageHost &, const consolePages &pages)
{
    const std::vector<deployUser *> all = pages.deploy->allUsers();
    if (all.empty()) {
        syserr_report(__FILE__, "onExportUsers", __LINE__, "failed on empty user list");
        return;
    }
    // the document is built now: no record is read after the dialogs below
    kv_json_obj *doc = nullptr;
    if (kv_user_file_build(std::vector<const deployUser *>(all.begin(), all.end()), &doc))
        return;
    std::unique_ptr<kv_json_obj, int (*)(kv_json_obj *)> owned(doc, [](kv_json_obj *d) { return kv_json_obj_free(&d); });
    if (!yes(pages.parent, "User passwords and authentication data will be written to a file in plain text. Do you wish to "
                     "continue?"))
        return;
    // a name with its extension, in the folder used last
    wxFileDialog chooser(pages.parent, "Save File", lastUserFolder(), "users.json", "JSON File (*.JSON)|*.JSON", wxFD_SAVE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString path = chooser.GetPath();
    rememberFolder(path);
    if (wxFileExists(path) &&
        !yes(pages.parent, wxString::Format("%s already exists. Do you wish to replace it?", path)))
        return;
    writeUserFile(doc, path);
}

void addUser(pageHost &host, const consolePages &pages)
{
    addUserDialog dialog(pages.parent, nullptr, !host.toolPath(kvToolWin).empty());
    if (dialog.ShowModal() != wxID_OK)
        return;
    auto user = std::make_unique<deployUser>();
    dialog.readBack(*user);
    pages.deploy->addUser(std::move(user));
}

void editUser(pageHost &host, const consolePages &pages)
{
    deployPanel &page = *pages.deploy;
    kv_held<deployUser> held = heldUser(page, "onEditUser");
    deployUser *user = held.take(page.selectedUser());
    if (!user)
        return;
    addUserDialog dialog(pages.parent, user, !host.toolPath(kvToolWin).empty());
    if (dialog.ShowModal() != wxID_OK)
        return;
    user = held.again();
    if (!user)
        return;
    dialog.readBack(*user);
    page.updateUser(user);
    refreshUser(host, *user);
}

void removeUser(pageHost &, const consolePages &pages)
{
    deployPanel &page = *pages.deploy;
    kv_held<deployUser> held = heldUser(page, "onRemoveUser");
    deployUser *user = held.take(page.selectedUser());
    if (!user)
        return;
    if (!yes(pages.parent, "Remove selected user?"))
        return;
    user = held.again();
    if (user)
        page.removeUser(user);
}

void addHost(pageHost &host, const consolePages &pages)
{
    deployPanel &page = *pages.deploy;
    kv_held<deployUser> held = heldUser(page, "onAddHost");
    deployUser *user = held.take(page.selectedUser());
    if (!user)
        return;
    addHostDialog dialog(pages.parent, user->windows());
    if (dialog.ShowModal() != wxID_OK)
        return;
    user = held.again();
    if (user)
        addHosts(page, host, *user, dialog.hosts());
}

void removeHost(pageHost &host, const consolePages &pages)
{
    deployPanel &page = *pages.deploy;
    kv_held<deployUser> held = heldUser(page, "onRemoveHost");
    deployUser *user = held.take(page.selectedUser());
    if (!user)
        return;
    if (user->hosts.empty()) {
        syserr_report(__FILE__, "onRemoveHost", __LINE__, "failed to get host list");
        return;
    }
    const kv_chosen<deployHost> chosen =
        chooseHosts(pages, held.heldKey(), user->hostList(), "onRemoveHost", "failed to get host list");
    if (chosen.empty())
        return;
    user = held.again();
    if (!user)
        return;
    for (deployHost *record : chosen.live()) {
        page.removeHostRow(user, record);
        user->removeHost(record->host);
    }
    host.pageStateChanged();
}

void deploySubject(pageHost &host, const consolePages &pages)
{
    deployOrUndeploy(host, pages, true);
}

void undeploySubject(pageHost &host, const consolePages &pages)
{
    deployOrUndeploy(host, pages, false);
}

void refreshHost(pageHost &host, const consolePages &pages)
{
    deployUser *user = heldUser(*pages.deploy, "onRefreshHost").take(pages.deploy->selectedUser());
    if (user)
        refreshUser(host, *user);
}

}  // namespace deployCommands
