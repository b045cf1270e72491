// The Deploy menu operations: users (add, edit, remove, import, export) and
// their hosts (add, remove, deploy, undeploy, refresh status). Each takes the
// page host and the pages; each acts on the Deploy page's selected user.
//
// Every operation that queues commands for a user's hosts locks the user
// behind them (queueUnlock), so the user and its hosts stay while their
// commands are queued; a busy user is refused ("user object is busy").
// Records are never held across a modal dialog: the user is found again by
// its lock key, the chosen hosts by their texts.
#ifndef DEPLOYCOMMANDS_H
#define DEPLOYCOMMANDS_H

#include <string>
#include <vector>

#include <wx/string.h>

#include "consolePages.h"

class deployHost;
class deployPanel;
class deployUser;
class pageHost;
class wxWindow;

namespace deployCommands {
void importUsers(pageHost &host, const consolePages &pages);
void exportUsers(pageHost &host, const consolePages &pages);
void addUser(pageHost &host, const consolePages &pages);
void editUser(pageHost &host, const consolePages &pages);
void removeUser(pageHost &host, const consolePages &pages);
void addHost(pageHost &host, const consolePages &pages);
void removeHost(pageHost &host, const consolePages &pages);
void deploySubject(pageHost &host, const consolePages &pages);
void undeploySubject(pageHost &host, const consolePages &pages);
void refreshHost(pageHost &host, const consolePages &pages);

// The parts without dialogs, on any page host.

// Appends the users of the user file at path to the page, but for those
// Add User would refuse or that are listed already (kv_user_import_filter,
// each skipped with one report); says on the Output page how many were
// imported and skipped; queues a status command for every imported host
// (refused with a report when the user's tool was not found) and locks each
// user that got one queued. The number of users imported; 0 when the file
// gave none (reported).
size_t importUsersFile(deployPanel &page, pageHost &host, const wxString &path);
// Queues the status command of one host of user (the answer is delivered to
// the Deploy page). False when it could not be queued, or when the user's
// tool was not found ("kv_win not found on $PATH -- <host>").
bool queueStatus(pageHost &host, const deployUser &user, const deployHost &record);
// Queues the status command of every host of user, then locks it (not when
// every command was refused).
void refreshUser(pageHost &host, deployUser &user);
// The deploy (deploy true) or undeploy commands of each host of user named
// in hosts, in that order, each host's followed by its status command; then
// locks the user and queues the interface refresh. The page is told when a
// host's subject was added or removed.
void queueDeploy(pageHost &host, deployUser &user, const std::vector<deployHost *> &hosts,
                 bool deploy);
// Adds the host texts to user (a text already listed adds nothing); appends
// the new rows, queues a status command for each host added, then locks the
// user. When the user's tool was not found every text is refused with a
// report naming the tool and the host, and nothing is queued. The hosts
// added.
std::vector<deployHost *> addHosts(deployPanel &page, pageHost &host, deployUser &user,
                                   const std::vector<wxString> &texts);
}  // namespace deployCommands

#endif
