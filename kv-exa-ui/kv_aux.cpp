// Tool lookup, shell quoting of values and the display form of command lines.
#include "kv_aux.h"

#include <cstdlib>
#include <cstring>

#include "kv_log.h"
#include "kv_misc.h"

int kv_find_path(const char *tool, wxString &out)
{
    if (tool == nullptr || *tool == '\0')
        return SYSERR("invalid parameter");
    counted_text name = {nullptr, 0};
    if (counted_text_set(&name, tool, strlen(tool)) != 0)
        return SYSERR("out of memory");
    counted_text found = {nullptr, 0};
    int rc = kv_getenv_path(name.text, &found);
    mem_free(&name.text);
    if (rc != 0)
        return 1;
    // A path that is not UTF-8 has no faithful wxString form; quoting a
    // lossy conversion would name another file.
    wxString path = wxString::FromUTF8(found.text, found.length);
    if (path.empty()) {
        SYSERR("failed to convert path -- %s", found.text);
        mem_free(&found.text);
        return 1;
    }
    mem_free(&found.text);
    out = path;
    return 0;
}

wxString kv_shell_escape_wxstring(const wxString &value)
{
    const wxScopedCharBuffer utf8 = value.utf8_str();
    const std::string quoted = kv_shell_quote(utf8.data() ? utf8.data() : "", utf8.length());
    return wxString::FromUTF8(quoted.data(), quoted.size());
}

wxString kv_shell_display_wxstring(const wxString &command)
{
    const wxScopedCharBuffer utf8 = command.utf8_str();
    const std::string shown = kv_shell_display_line(utf8.data() ? utf8.data() : "", utf8.length());
    return wxString::FromUTF8(shown.data(), shown.size());
}
