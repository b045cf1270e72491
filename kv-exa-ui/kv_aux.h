// Tool lookup and shell quoting for command lines.
//
// Every value put into a command line goes through kv_shell_escape_wxstring,
// which yields exactly one shell word that the tool receives byte for byte,
// whatever it holds (empty, newlines, quotes, $, backticks, invalid UTF-8):
// POSIX single quotes, each ' written as '\''. Tool paths are stored the same way.
#ifndef KV_AUX_H
#define KV_AUX_H

#include <wx/string.h>

// Finds tool on the search path and stores its quoted absolute path in out.
int kv_find_path(const char *tool, wxString &out);
// One shell word for value (its UTF-8 bytes).
wxString kv_shell_escape_wxstring(const wxString &value);
// The display form of a command line: the quoting removed, so that commands
// read as the examiner would type them. Not used to build commands.
wxString kv_shell_unescape_wxstring(const wxString &command);

#endif

#ifndef KV_AUX_COMMAND_H
#define KV_AUX_COMMAND_H
// Builds one command line and, beside it, the form shown to the examiner on
// the Queue page. Fixed words of the program go in as they are; every value
// is quoted with kv_shell_escape_wxstring; a secret is quoted in the line and
// shown as "********" in the display form, so no credential is ever shown,
// logged or saved.
class kv_command {
public:
    // toolPath: a stored (already quoted) tool path.
    explicit kv_command(const wxString &toolPath);
    kv_command &word(const wxString &fixedWord);
    kv_command &value(const wxString &value);
    kv_command &secret(const wxString &value);
    const wxString &line() const { return lineText; }
    const wxString &display() const { return displayText; }

private:
    wxString lineText;
    wxString displayText;
};
#endif
