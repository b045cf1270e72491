// A host of a deployment user, the host lines of the Add Host dialog and the
// status answer. Display-free; the command lines of the host operations are
// in deployCommandLines.h.
//
// Host text: for an "ssh" user the host name or address, ":" and the port;
// for a "windows" user the name or address alone. An IPv6 address is written
// in brackets when a port follows ("[::1]:22"); a "windows" user keeps the
// bare address ("::1"). Every address is read by the one reader of
// kv_checked_lines.h.
#ifndef DEPLOYHOST_H
#define DEPLOYHOST_H

#include <string>
#include <vector>

#include <wx/string.h>

#include "kv_command.h"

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
// One typed host line read for a user (kv_read_address, at port when the
// line names none): hostText, what the user stores ("[::1]:22",
// "host:22" for "ssh"; the bare "::1", "host" for "windows"), and connect,
// what the reachability test is given ("[::1]:22"). False, with the reason
// in why, for a line that is no address (an option-like or control-character
// host, a port outside 1 to 65535, an unclosed bracket ...).
bool kv_host_line(const wxString &line, const wxString &port, bool windows, wxString &hostText, wxString &connect,
                  wxString &why);
// Whether a stored host text is one a user may hold: an address, with a
// port for an "ssh" user. why says what is wrong.
bool kv_host_text_valid(const wxString &hostText, bool windows, wxString &why);
// The host without its port, as kv_ace is given it: "[::1]:22" -> "[::1]",
// "host:22" -> "host", "::1" -> "[::1]". A text that is no address is
// given back unchanged.
wxString kv_host_without_port(const wxString &host);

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
