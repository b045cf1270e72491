// Tool lookup and shell quoting for command lines.
//
// Every value put into a command line goes through kv_shell_escape_wxstring,
// which yields exactly one shell word that the tool receives byte for byte,
// whatever it holds (empty, newlines, quotes, $, backticks, invalid UTF-8):
// POSIX single quotes, each ' written as '\''. Tool paths are stored plain and
// quoted only where a line is built (kv_command).
#ifndef KV_AUX_H
#define KV_AUX_H

#include <wx/string.h>

// Finds tool on the search path and stores its absolute path (plain, as the
// program is started and shown) in out.
int kv_find_path(const char *tool, wxString &out);
// One shell word for value (its UTF-8 bytes).
wxString kv_shell_escape_wxstring(const wxString &value);
// The display form of a whole command line (kv_shell_display_line): every
// quoted word shown bare when that is unambiguous, quoted otherwise.
wxString kv_shell_display_wxstring(const wxString &command);

#endif
