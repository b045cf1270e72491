// The typed address lists of the Add Subject and Add Host dialogs: the lines
// the examiner typed, and the list as a reachability check leaves it (the
// reachable lines, then a "--" line and the unreachable ones). Display-free.
#ifndef KV_CHECKED_LINES_H
#define KV_CHECKED_LINES_H

#include <vector>

#include <wx/string.h>

#include "kv_socket.h"

// The lines of a text in order, empty ones skipped, up to (not including) the
// first line that begins with "--". Each line loses its trailing white space
// when trimBlanks, else only a trailing carriage return.
std::vector<wxString> kv_typed_lines(const wxString &text, bool trimBlanks);

// The list after a check: reachable and unreachable hold one line each,
// each ended by "\n"; the unreachable ones (if any) follow the "--" line that
// kv_typed_lines stops at.
wxString kv_checked_list(const wxString &reachable, const wxString &unreachable);

// How an address is written for the place it goes, from one parsed address:
//   kvFormHostPort  "[::1]:22", "host:22" (host text of an "ssh" user, the
//                   reachability test, a subject's address before its path);
//   kvFormHost      "[::1]", "host" (kv_ace add and remove of a deployed host);
//   kvFormBare      "::1", "host" (host text of a "windows" user).
enum kvAddressForm { kvFormHostPort, kvFormHost, kvFormBare };
wxString kv_address_form(const kv_address &address, kvAddressForm form);

// Reads one typed line with kv_address_parse; a line that names no port gets
// defaultPort (when that is a port). False, with the reason in why, when
// the line is refused.
bool kv_read_address(const wxString &line, const wxString &defaultPort, kv_address &out, wxString &why);

#endif
