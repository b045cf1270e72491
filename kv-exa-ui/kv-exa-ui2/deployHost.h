// A host of a deployment user, the host lines of the Add Host dialog, the
// command lines of the host operations and the status answer. Display-free.
//
// Host text: for an "ssh" user the host name or address, ":" and the port;
// for a "windows" user the name or address alone. An IPv6 literal is written
// in brackets when a port follows ("[::1]:22"); a "windows" user keeps the
// bare address ("::1").
#ifndef DEPLOYHOST_H
#define DEPLOYHOST_H

#include <string>
#include <vector>

#include <wx/string.h>

#include "kv_aux.h"

class deployUser;

class deployHost {
public:
    wxString status;         // "", "started", "stopped", "failed"
    wxString host;           // as entered (see above)
    bool installed = false;  // of the last good answer
    bool started = false;
    bool failed = false;     // the last status command failed or could not be read
    // This console's deployment registered the host's infinite subject (its
    // kv_ace add succeeded), so Undeploy may remove it again. A subject that
    // was listed before the deployment belongs to someone else's work and is
    // kept. Kept across restarts in the user file ("added_subjects" of the
    // user: the texts of the hosts so marked); a file without the member
    // means none was added by this console.
    bool subjectAdded = false;

    // Offered by Deploy Subject: neither failed nor started.
    bool deployable() const { return !failed && !started; }
    // Offered by Undeploy Subject: not failed, and started or installed.
    bool undeployable() const { return !failed && (started || installed); }
};

// ---- host lines

// The host lines of a text: each line without trailing white space, empty
// ones skipped, up to (not including) the first line that begins with "--".
std::vector<wxString> kv_host_lines(const wxString &text);
// A line with its port: "[addr]:port" is taken as is and "[addr]" gets
// ":port"; a bare IPv6 literal (two colons or more, no brackets) gets
// brackets and ":port"; any other line with ":" is taken as is; the rest get
// ":port".
wxString kv_host_with_port(const wxString &line, const wxString &port);
// What the reachability test is given for a host:port line: the brackets of
// an IPv6 literal removed ("[::1]:22" -> "::1:22"; the test splits at the
// last ":").
wxString kv_host_connect_address(const wxString &hostPort);
// The host text a "windows" user stores: the address in brackets, a bare
// IPv6 literal whole, otherwise the line up to its first ":".
wxString kv_host_bare(const wxString &line);
// The host without its port, for kv_ace: the text up to its last ":" (an IPv6
// literal keeps its brackets: "[::1]:22" -> "[::1]"); the whole text when it
// has no ":" or is a bare IPv6 literal.
wxString kv_host_without_port(const wxString &host);

// ---- command lines (tool: the user's deployment tool, ace: kv_ace; stored paths)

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

// ---- status answer

// What a status command said: read (both members present and integers) with
// their values, or not.
struct deployAnswer {
    bool read = false;
    bool installed = false;
    bool started = false;
};

// Worker thread: the answer of a status command with exit status `status`
// and its captured output (bytes, length; a terminating NUL is not part of
// the text). A non-zero status is reported as "failed to query -- <shown>
// (<status text>): <first lines>" with every secret masked; output that is
// not a JSON object as "failed to decode object"; a missing or non-integer
// member as "failed to read object".
deployAnswer kv_deploy_status_read(int status, const char *bytes, size_t length, const wxString &shown,
                                   const std::vector<std::string> &secrets);
// GUI thread: stores an answer in the host. Read: "started" or "stopped",
// the two flags, failed cleared. Otherwise "failed" and failed set; installed
// and started keep their values. True when the row's texts changed.
bool kv_deploy_status_apply(deployHost &host, const deployAnswer &answer);

// The row texts of a host in "Select Host(s)": its host text.
std::vector<wxString> kv_host_row(const deployHost *host);

#endif
