// The command builder: one description gives the argument vector, the shell
// line and the display form.
#include "kv_command.h"

#include "kv_aux.h"
#include "kv_misc.h"

namespace {

// One value as the examiner sees it: bare when the shell takes it literally,
// otherwise its quoted word, so no two values ever read the same.
wxString display_word(const wxString &value)
{
    const wxScopedCharBuffer utf8 = value.utf8_str();
    const std::string shown = kv_shell_display_word(utf8.data() ? utf8.data() : "", utf8.length());
    return wxString::FromUTF8(shown.data(), shown.size());
}

}  // namespace

void kv_command::argument(const wxString &text)
{
    if (unconvertible)
        return;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!text.empty() && (utf8.data() == nullptr || utf8.length() == 0)) {
        unconvertible = true;
        arguments.clear();
        return;
    }
    arguments.emplace_back(utf8.data() ? utf8.data() : "", utf8.length());
}

kv_command::kv_command(const wxString &toolPath) : toolMissing(toolPath.empty())
{
    if (toolMissing)
        return;
    lineText = kv_shell_escape_wxstring(toolPath);
    displayText = display_word(toolPath);
    argument(toolPath);
}

kv_command kv_command::shellLine(const wxString &line, const wxString &shown)
{
    kv_command command{wxString()};
    if (line.empty())
        return command;
    command.toolMissing = false;
    command.lineText = line;
    command.displayText = shown.empty() ? kv_shell_display_wxstring(line) : shown;
    command.arguments = {"/bin/sh", "-c"};
    command.argument(line);
    return command;
}

kv_command &kv_command::append(const wxString &text, const wxString &quoted, const wxString &shown)
{
    if (toolMissing)
        return *this;
    lineText << ' ' << quoted;
    displayText << ' ' << shown;
    argument(text);
    return *this;
}

kv_command &kv_command::word(const wxString &fixedWord)
{
    return append(fixedWord, fixedWord, fixedWord);
}

kv_command &kv_command::value(const wxString &value)
{
    return append(value, kv_shell_escape_wxstring(value), display_word(value));
}

kv_command &kv_command::secret(const wxString &value)
{
    if (!toolMissing)
        secretValues.push_back(value.utf8_string());
    return append(value, kv_shell_escape_wxstring(value), "********");
}
