// Command lines of the subject and target operations, and the address lines
// of the Add Subject dialog. Pure functions over kv_command: every value is
// one quoted shell word; tool paths come already quoted.
#ifndef SUBJECTCOMMANDLINES_H
#define SUBJECTCOMMANDLINES_H

#include <vector>

#include <wx/string.h>

#include "kv_command.h"

kv_command kv_cache_command(const wxString &tool);                             // "%s cache --json"
kv_command kv_cache_target_command(const wxString &tool, const wxString &url);  // "%s cache --json -s %s"
kv_command kv_active_command(const wxString &tool);                            // "%s active --json"
kv_command kv_add_command(const wxString &ace, const wxString &address);       // "%s add -s %s"
kv_command kv_remove_command(const wxString &ace, const wxString &url);        // "%s remove -s %s"
kv_command kv_stop_command(const wxString &tool, const wxString &url);         // "%s stop -s %s"
// "%s mount -s %s -t %s -m %s -d"
kv_command kv_mount_command(const wxString &tool, const wxString &url, const wxString &device,
                            const wxString &directory);
// "%s umount -s %s -t %s"
kv_command kv_umount_command(const wxString &tool, const wxString &url, const wxString &device);

// The address lines of a text: its lines in order, empty ones skipped, up to
// (not including) the first line that begins with "--".
std::vector<wxString> kv_address_lines(const wxString &text);
// One address line of Add Subject read with the console's one address
// reader (kv_checked_lines.h): the part before its first "/" is the
// address (a line naming no port gets port), the rest its path. shown: the
// line as the list shows it after a check ("[::1]:3262", "host:4000/data");
// connect: what the reachability test is given (no path). False, with the
// reason in why, when the address is refused.
bool kv_address_line(const wxString &line, const wxString &port, wxString &shown, wxString &connect, wxString &why);
// The address kv_ace is given for a line: shown, then "/" and the default
// path when the line has no path of its own. Empty when the line is refused.
wxString kv_address_complete(const wxString &line, const wxString &port, const wxString &path);

#endif
