/*
 * Builds the command lines of the deployment operations by appending words to a kv_command: the
 * credential options a user needs, the host operations of the user's tool, the kv_ace add and
 * remove of a host, and the ordered step lists of a deploy and an undeploy. Every tool operation
 * goes through hostCommand, so each carries its verb, an optional --json, then -s and the host,
 * then the credentials, in that order.
 */
#include "deployCommandLines.h"

#include "kv_work.h"

// ---- credential words

void kv_credential_options(kv_command &command, const deployUser &user)
{
    // A Windows user always sends -u and -p; only a domain administrator's name gets the domain
    // prefix.
    if (user.windows()) {
        // the domain word is one argument: CORP\alice
        const wxString name = user.administrator == kAdminDomain ? user.domain + "\\" + user.username : user.username;
        command.word("-u").value(name).word("-p").secret(user.password);
        return;
    }
    // Key authentication sends -k, then -w only when the key has a passphrase, then -u; the extra
    // secret follows the administrator: -p for sudo, -r (root password) for su, none otherwise.
    if (user.authentication != kAuthPassword) {
        command.word("-k").value(user.keyPath);
        if (!user.keyPassword.empty())
            command.word("-w").secret(user.keyPassword);
        command.word("-u").value(user.username);
        if (user.administrator == kAdminSudo)
            command.word("-p").secret(user.password);
        else if (user.administrator == kAdminSu)
            command.word("-r").secret(user.rootPassword);
        return;
    }
    // Password authentication: su puts -r ahead of the user words; any other administrator sends
    // just -u and -p.
    if (user.administrator == kAdminSu)
        command.word("-r").secret(user.rootPassword).word("-u").value(user.username).word("-p").secret(user.password);
    else
        command.word("-u").value(user.username).word("-p").secret(user.password);
}

// ---- host operations

namespace {

kv_command hostCommand(const wxString &tool, const char *verb, const deployUser &user, const deployHost &host,
                       bool json = false)
{
    kv_command command(tool);
    command.word(verb);
    // Only the status command passes json true.
    if (json)
        command.word("--json");
    command.word("-s").value(host.host);
    kv_credential_options(command, user);
    return command;
}

}  // namespace

kv_command kv_deploy_status_command(const wxString &tool, const deployUser &user, const deployHost &host)
{
    return hostCommand(tool, "status", user, host, true);
}

kv_command kv_deploy_install_command(const wxString &tool, const deployUser &user, const deployHost &host)
{
    return hostCommand(tool, "install", user, host);
}

kv_command kv_deploy_start_command(const wxString &tool, const deployUser &user, const deployHost &host)
{
    kv_command command = hostCommand(tool, "start", user, host);
    // An infinite-subject user's start also gets -i.
    if (user.infinite())
        command.word("-i");
    return command;
}

kv_command kv_deploy_stop_command(const wxString &tool, const deployUser &user, const deployHost &host)
{
    return hostCommand(tool, "stop", user, host);
}

kv_command kv_deploy_uninstall_command(const wxString &tool, const deployUser &user, const deployHost &host)
{
    return hostCommand(tool, "uninstall", user, host);
}

kv_command kv_deploy_add_command(const wxString &ace, const deployHost &host)
{
    // kv_ace is given the address with the port removed by kv_host_without_port.
    return kv_command(ace).word("add").word("-s").value(kv_host_without_port(host.host)).word("-v");
}

kv_command kv_deploy_remove_command(const wxString &ace, const deployHost &host)
{
    return kv_command(ace).word("remove").word("-s").value(kv_host_without_port(host.host)).word("-v");
}

std::vector<deployStep> kv_deploy_steps(const wxString &tool, const wxString &ace, const deployUser &user,
                                        const deployHost &host)
{
    std::vector<deployStep> steps;
    // A started host gets only the status step. For example, an installed host yields start, add
    // (infinite user, chained), status; an uninstalled one yields install, start chained, add
    // chained, status.
    if (!host.started) {
        if (host.installed) {
            steps.push_back({kv_deploy_start_command(tool, user, host), 0, false});
        } else {
            steps.push_back({kv_deploy_install_command(tool, user, host), 0, false});
            // Chained, so start never runs after a failed install.
            steps.push_back({kv_deploy_start_command(tool, user, host), KV_WORK_CHAINED, false});
        }
        // registered only when the start just before it succeeded
        if (user.infinite())
            steps.push_back({kv_deploy_add_command(ace, host), KV_WORK_CHAINED, false, +1});
    }
    // Unchained and last, so the host's record is refreshed even when an earlier step failed.
    steps.push_back({kv_deploy_status_command(tool, user, host), 0, true});
    return steps;
}

std::vector<deployStep> kv_undeploy_steps(const wxString &tool, const wxString &ace, const deployUser &user,
                                          const deployHost &host)
{
    std::vector<deployStep> steps;
    // a subject that was listed before the deployment is someone's access:
    // only the one this console added goes again
    if (user.infinite() && host.subjectAdded)
        steps.push_back({kv_deploy_remove_command(ace, host), 0, false, -1});
    // Stop and uninstall follow the recorded state alone; unchained, uninstall is tried even after
    // a failed stop.
    if (host.started)
        steps.push_back({kv_deploy_stop_command(tool, user, host), 0, false});
    if (host.installed)
        steps.push_back({kv_deploy_uninstall_command(tool, user, host), 0, false});
    steps.push_back({kv_deploy_status_command(tool, user, host), 0, true});
    return steps;
}
