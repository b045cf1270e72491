#include "kv_checked_lines.h"

std::vector<wxString> kv_typed_lines(const wxString &text, bool trimBlanks)
{
    std::vector<wxString> lines;
    size_t start = 0;
    while (start <= text.length()) {
        size_t end = text.find('\n', start);
        if (end == wxString::npos)
            end = text.length();
        wxString line = text.Mid(start, end - start);
        start = end + 1;
        if (trimBlanks)
            line.Trim(true);  // trailing white space, a carriage return included
        else if (line.EndsWith("\r"))
            line.RemoveLast();
        if (line.StartsWith("--"))
            break;
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

wxString kv_checked_list(const wxString &reachable, const wxString &unreachable)
{
    wxString text = reachable;
    if (!unreachable.empty())
        text << "-- failed to connect to host(s) listed below\n" << unreachable;
    return text;
}
