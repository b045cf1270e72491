// Command lines of the subject and target operations, and the address lines
// of the Add Subject dialog. Pure functions over kv_command: every value is
// one quoted shell word; tool paths come already quoted.
#ifndef SUBJECTCOMMANDLINES_H
#define SUBJECTCOMMANDLINES_H

#include <vector>

#include <wx/string.h>

#include "kv_aux.h"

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
// A line without ":" gets ":" and the default port, placed before its path
// (the part from the first "/") when it has one.
wxString kv_address_with_port(const wxString &line, const wxString &port);
// kv_address_with_port, then "/" and the default path at the end of a line
// without "/". An explicit path is kept unchanged.
wxString kv_address_complete(const wxString &line, const wxString &port, const wxString &path);
// The host:port part that a connection test can reach: the line up to its
// first "/" (a path is no part of the port).
wxString kv_address_connect_part(const wxString &line);

#endif
