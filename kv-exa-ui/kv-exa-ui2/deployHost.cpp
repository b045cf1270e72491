#include "deployHost.h"

#include "deployUser.h"
#include "kv_answer.h"
#include "kv_checked_lines.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_output.h"
#include "kv_work.h"

// ---- host lines

std::vector<wxString> kv_host_lines(const wxString &text)
{
    return kv_typed_lines(text, true);
}

bool kv_host_line(const wxString &line, const wxString &port, bool windows, wxString &hostText, wxString &connect,
                  wxString &why)
{
    kv_address address;
    if (!kv_read_address(line, port, address, why))
        return false;
    hostText = kv_address_form(address, windows ? kvFormBare : kvFormHostPort);
    connect = kv_address_form(address, kvFormHostPort);
    return true;
}

bool kv_host_text_valid(const wxString &hostText, bool windows, wxString &why)
{
    kv_address address;
    std::string reason;
    if (kv_address_parse(hostText.utf8_str(), &address, &reason) != 0) {
        why = wxString::FromUTF8(reason.data(), reason.size());
        return false;
    }
    if (!windows && address.port == 0) {
        why = "no port";
        return false;
    }
    return true;
}

wxString kv_host_without_port(const wxString &host)
{
    kv_address address;
    if (kv_address_parse(host.utf8_str(), &address, nullptr) != 0)
        return host;
    return kv_address_form(address, kvFormHost);
}

// ---- command lines

namespace {

kv_command hostCommand(const wxString &tool, const char *verb, const deployUser &user, const deployHost &host,
                       bool json = false)
{
    kv_command command(tool);
    command.word(verb);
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
    if (!host.started) {
        if (host.installed) {
            steps.push_back({kv_deploy_start_command(tool, user, host), 0, false});
        } else {
            steps.push_back({kv_deploy_install_command(tool, user, host), 0, false});
            steps.push_back({kv_deploy_start_command(tool, user, host), KV_WORK_CHAINED, false});
        }
        // registered only when the start just before it succeeded
        if (user.infinite())
            steps.push_back({kv_deploy_add_command(ace, host), KV_WORK_CHAINED, false, +1});
    }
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
    if (host.started)
        steps.push_back({kv_deploy_stop_command(tool, user, host), 0, false});
    if (host.installed)
        steps.push_back({kv_deploy_uninstall_command(tool, user, host), 0, false});
    steps.push_back({kv_deploy_status_command(tool, user, host), 0, true});
    return steps;
}

// ---- status answer

deployAnswer kv_deploy_status_read(int status, const char *bytes, size_t length, const wxString &shown,
                                   const std::vector<std::string> &secrets)
{
    deployAnswer answer;
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (status != 0) {
        // the tool may have echoed a credential in its complaint
        kv_mask_secrets(text, secrets);
        syserr_report(__FILE__, "kv_deploy_status_cb", __LINE__, "failed to query -- %s (%s): %s",
                      shown.utf8_str().data(), kv_status_text(status).utf8_str().data(),
                      kv_output_head(text.data(), text.size()).utf8_str().data());
        return answer;
    }
    kv_json_obj *doc = nullptr;
    if (text.empty() || kv_json_obj_decode(&doc, text.c_str(), text.size() + 1) || !kv_json_obj_holds_object(doc)) {
        if (doc)
            kv_json_obj_free(&doc);
        syserr_report(__FILE__, "kv_deploy_status_cb", __LINE__, "failed to decode object");
        return answer;
    }
    uint64_t installed = 0, started = 0;
    if (kv_json_obj_get_number(doc, "is_executable_installed", &installed) ||
        kv_json_obj_get_number(doc, "is_executable_started", &started)) {
        syserr_report(__FILE__, "kv_deploy_status_cb", __LINE__, "failed to read object");
    } else {
        answer.read = true;
        answer.installed = installed != 0;
        answer.started = started != 0;
    }
    kv_json_obj_free(&doc);
    return answer;
}

bool kv_deploy_status_apply(deployHost &host, const deployAnswer &answer)
{
    const deployHost before = host;
    if (answer.read) {
        host.status = answer.started ? "started" : "stopped";
        host.installed = answer.installed;
        host.started = answer.started;
        host.failed = false;
    } else {
        host.status = "failed";
        host.failed = true;
    }
    return host.status != before.status || host.installed != before.installed || host.started != before.started;
}

std::vector<wxString> kv_host_row(const deployHost *host)
{
    return {host->host};
}
