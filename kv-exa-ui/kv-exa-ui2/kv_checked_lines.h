// The typed address lists of the Add Subject and Add Host dialogs: the lines
// the examiner typed, and the list as a reachability check leaves it (the
// reachable lines, then a "--" line and the unreachable ones). Display-free.
#ifndef KV_CHECKED_LINES_H
#define KV_CHECKED_LINES_H

#include <vector>

#include <wx/string.h>

// The lines of a text in order, empty ones skipped, up to (not including) the
// first line that begins with "--". Each line loses its trailing white space
// when trimBlanks, else only a trailing carriage return.
std::vector<wxString> kv_typed_lines(const wxString &text, bool trimBlanks);

// The list after a check: reachable and unreachable hold one line each,
// each ended by "\n"; the unreachable ones (if any) follow the "--" line that
// kv_typed_lines stops at.
wxString kv_checked_list(const wxString &reachable, const wxString &unreachable);

#endif
