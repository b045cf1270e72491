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
// The command line with its quoting removed. Not an exact inverse and not a
// display form (it hides where values begin and end): used to show a tool
// path, never a whole command.
wxString kv_shell_unescape_wxstring(const wxString &command);
// The display form of a whole command line (kv_shell_display_line): every
// quoted word shown bare when that is unambiguous, quoted otherwise.
wxString kv_shell_display_wxstring(const wxString &command);

#endif

#ifndef KV_AUX_COMMAND_H
#define KV_AUX_COMMAND_H
#include <string>
#include <vector>

// Builds one command line and, beside it, the form shown to the examiner on
// the Queue page, the Output page and in reports. Fixed words of the program
// go in as they are; every value is quoted with kv_shell_escape_wxstring in
// the line, and shown bare in the display form only when it consists of
// characters the shell takes literally ([A-Za-z0-9_@%+=:,./-]), else as its
// quoted word ('' for the empty value); a secret is quoted in the line and
// shown as "********", so no credential is ever shown, logged or saved.
class kv_command {
public:
    // toolPath: a stored (already quoted) tool path. An empty one (a tool
    // that was not found) gives no command: valid() is false, and the line
    // stays empty whatever is appended, so the shell can never take the
    // first value for the program to run.
    explicit kv_command(const wxString &toolPath);
    // A whole line written elsewhere (tests, fixed shell steps), shown in the
    // display form of kv_shell_display_wxstring. It carries no secret.
    static kv_command shellLine(const wxString &line);
    kv_command &word(const wxString &fixedWord);
    kv_command &value(const wxString &value);
    kv_command &secret(const wxString &value);
    // False for a command without a program (see the constructor); such a
    // command is refused by the Queue page.
    bool valid() const { return !toolMissing; }
    const wxString &line() const { return lineText; }
    const wxString &display() const { return displayText; }
    // The secret values (UTF-8) in the order given: what the session record
    // masks in the command's output.
    const std::vector<std::string> &secrets() const { return secretValues; }

private:
    wxString lineText;
    wxString displayText;
    std::vector<std::string> secretValues;
    bool toolMissing;
};
#endif
