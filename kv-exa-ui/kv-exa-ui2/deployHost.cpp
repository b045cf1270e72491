/*
 * Parses and formats a deployment user's host text, and turns a status command's output into host
 * state. Typed lines go through kv_read_address and come out in two forms: the stored text and the
 * connect form. Stored texts are checked again with kv_address_parse. On the worker thread,
 * kv_deploy_status_read builds a deployAnswer from the exit status and the JSON output without
 * touching any host. kv_deploy_status_apply then writes that answer into a deployHost on the GUI
 * thread and tells the caller whether the row needs redrawing.
 */
#include "deployHost.h"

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
    // A windows user stores the bare form, so for "::1" with port 22 hostText is "::1", while
    // connect on the next line still gets "[::1]:22".
    hostText = kv_address_form(address, windows ? kvFormBare : kvFormHostPort);
    connect = kv_address_form(address, kvFormHostPort);
    return true;
}

bool kv_host_text_valid(const wxString &hostText, bool windows, wxString &why)
{
    kv_address address;
    std::string reason;
    // Any non-zero return is a parse failure; reason then holds the parser's explanation, which is
    // handed back in why.
    if (kv_address_parse(hostText.utf8_str(), &address, &reason) != 0) {
        why = wxString::FromUTF8(reason.data(), reason.size());
        return false;
    }
    // A port of 0 means the text named none: "host" passes for a windows user and fails for an ssh
    // user.
    if (!windows && address.port == 0) {
        why = "no port";
        return false;
    }
    return true;
}

wxString kv_host_without_port(const wxString &host)
{
    kv_address address;
    // With null, no reason is asked for; a text that does not parse is returned as it came.
    if (kv_address_parse(host.utf8_str(), &address, nullptr) != 0)
        return host;
    return kv_address_form(address, kvFormHost);
}

// ---- status answer

deployAnswer kv_deploy_status_read(int status, const char *bytes, size_t length, const wxString &shown,
                                   const std::vector<std::string> &secrets)
{
    deployAnswer answer;
    // A null buffer counts as empty whatever length says, so both the masking and the decode below
    // see an empty text.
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
    // text.size() + 1 hands the decoder the terminating NUL of c_str() as well; an empty text is
    // refused before any decoding is tried.
    if (text.empty() || kv_json_obj_decode(&doc, text.c_str(), text.size() + 1) || !kv_json_obj_holds_object(doc)) {
        if (doc)
            kv_json_obj_free(&doc);
        syserr_report(__FILE__, "kv_deploy_status_cb", __LINE__, "failed to decode object");
        return answer;
    }
    uint64_t installed = 0, started = 0;
    // If either member is missing or unreadable, answer.read stays false and apply marks the host
    // failed; any non-zero number counts as true.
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
    // This copy is the state before the answer, used by the change test at the end.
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
    // failed itself is not compared: a change in it always comes with a change of status, because
    // the status becomes or leaves "failed".
    return host.status != before.status || host.installed != before.installed || host.started != before.started;
}

std::vector<wxString> kv_host_row(const deployHost *host)
{
    return {host->host};
}
