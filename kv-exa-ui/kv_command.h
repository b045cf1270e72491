// One description of a command: the argument vector the worker starts, the
// shell line that stands for it and the form shown to the examiner.
#ifndef KV_COMMAND_H
#define KV_COMMAND_H

#include <string>
#include <vector>

#include <wx/string.h>

// Builds one command: its argument vector (the program and then one
// element per word or value, byte for byte, UTF-8), the shell line that
// stands for the same vector, and the form shown to the examiner on the Queue
// page, the Output page and in reports. Fixed words of the program go in as
// they are; every value is quoted with kv_shell_escape_wxstring in the line,
// and shown bare in the display form only when it consists of characters the
// shell takes literally ([A-Za-z0-9_@%+=:,./-]), else as its quoted word (''
// for the empty value); a secret is quoted in the line and shown as
// "********", so no credential is ever shown, logged or saved.
//
// The worker runs argv() without a shell: no value is ever parsed by one, and
// a secret appears once in the process table (the program's own arguments).
class kv_command {
public:
    // toolPath: the program, a tool path as kv_find_path stores it (plain,
    // unquoted) or a program name found on the search path at start. An
    // empty one (a tool that was not found) gives no command: valid() is
    // false, and the line and argv stay empty whatever is appended, so the
    // first value can never be taken for the program to run.
    explicit kv_command(const wxString &toolPath);
    // A whole shell program written elsewhere (tests, fixed shell steps):
    // runs as /bin/sh -c line and is shown in the display form of
    // kv_shell_display_wxstring, or as shown when that is not empty (a line
    // that holds a credential of its own). It carries no secret.
    static kv_command shellLine(const wxString &line, const wxString &shown = wxString());
    kv_command &word(const wxString &fixedWord);
    kv_command &value(const wxString &value);
    kv_command &secret(const wxString &value);
    // False for a command without a program (see the constructor); such a
    // command is refused by the Queue page.
    bool valid() const { return !toolMissing; }
    // The shell line that stands for argv() (the program's path quoted too).
    const wxString &line() const { return lineText; }
    const wxString &display() const { return displayText; }
    // What the worker starts: argv()[0] is the program. Empty for a command
    // without a program, and for one with a text that has no UTF-8 form
    // (which must not run with a wrong argument).
    const std::vector<std::string> &argv() const { return arguments; }
    // The secret values (UTF-8) in the order given: what the output of the
    // command is masked with.
    const std::vector<std::string> &secrets() const { return secretValues; }

private:
    kv_command &append(const wxString &text, const wxString &quoted, const wxString &shown);
    void argument(const wxString &text);

    wxString lineText;
    wxString displayText;
    std::vector<std::string> arguments;
    std::vector<std::string> secretValues;
    bool toolMissing;
    bool unconvertible = false;
};

#endif
