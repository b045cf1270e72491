// Command lines of the deployment operations: the credential words of a
// user, the five host operations of the user's tool (kv_ssh or kv_win) and
// the kv_ace add and remove of a deployed host, and the sequences a deploy
// and an undeploy queue. Pure functions over kv_command and the user and
// host records: every value is one quoted shell word, every credential a
// secret (shown as "********"); tool paths are the stored ones (tool: the
// user's deployment tool, ace: kv_ace).
#ifndef DEPLOYCOMMANDLINES_H
#define DEPLOYCOMMANDLINES_H

#include <vector>

#include <wx/string.h>

#include "deployHost.h"
#include "deployUser.h"
#include "kv_aux.h"

// Appends the credential options of user to command, by the user's
// deployment, authentication and administrator; every credential as a
// secret.
void kv_credential_options(kv_command &command, const deployUser &user);

kv_command kv_deploy_status_command(const wxString &tool, const deployUser &user, const deployHost &host);
kv_command kv_deploy_install_command(const wxString &tool, const deployUser &user, const deployHost &host);
kv_command kv_deploy_start_command(const wxString &tool, const deployUser &user, const deployHost &host);
kv_command kv_deploy_stop_command(const wxString &tool, const deployUser &user, const deployHost &host);
kv_command kv_deploy_uninstall_command(const wxString &tool, const deployUser &user, const deployHost &host);
kv_command kv_deploy_add_command(const wxString &ace, const deployHost &host);
kv_command kv_deploy_remove_command(const wxString &ace, const deployHost &host);

// One queued command of a deploy or undeploy: its line, its work flags (0, or
// KV_WORK_CHAINED: run only when the command before it succeeded), and
// whether it is the host's status command (status callback) or a step whose
// output is printed.
struct deployStep {
    kv_command command;
    int flags;
    bool status;
    // the kv_ace add (+1: marks the host's subject as added by this console
    // when it succeeds) or remove (-1: clears the mark when it succeeds)
    int subject = 0;
};

// Deploy of a host that is not started: start (installed) or install, then
// start chained; add chained for an infinite-subject user; then status.
std::vector<deployStep> kv_deploy_steps(const wxString &tool, const wxString &ace, const deployUser &user,
                                        const deployHost &host);
// Undeploy: remove (infinite-subject user, and only a subject this console's
// deployment added), stop (started), uninstall (installed), then status;
// none chained.
std::vector<deployStep> kv_undeploy_steps(const wxString &tool, const wxString &ace, const deployUser &user,
                                          const deployHost &host);

#endif
