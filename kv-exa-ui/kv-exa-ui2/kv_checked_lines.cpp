/*
 * Splits typed address lists into lines, rebuilds a list after a reachability check, and reads and
 * writes single addresses through the kv_socket parser. The "--" line that kv_checked_list writes
 * is where kv_typed_lines stops, so rereading a checked list yields only its reachable lines.
 */
#include "kv_checked_lines.h"

std::vector<wxString> kv_typed_lines(const wxString &text, bool trimBlanks)
{
    std::vector<wxString> lines;
    size_t start = 0;
    // The <= lets a text that ends in a newline, or an empty text, give one last empty line that
    // is skipped. For "a\n", the pass at start 2 yields "" and start becomes 3.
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
        // The test follows the trim, so "--" with trailing blanks still stops the list, but
        // leading blanks before "--" do not, since only the right side is trimmed.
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

wxString kv_address_form(const kv_address &address, kvAddressForm form)
{
    std::string text;
    switch (form) {
    case kvFormHostPort: text = kv_address_text(address); break;
    case kvFormHost: text = kv_address_host_text(address); break;
    case kvFormBare: text = address.host; break;
    }
    return wxString::FromUTF8(text.data(), text.size());
}

bool kv_read_address(const wxString &line, const wxString &defaultPort, kv_address &out, wxString &why)
{
    std::string reason;
    if (kv_address_parse(line.utf8_str(), &out, &reason) != 0) {
        why = wxString::FromUTF8(reason.data(), reason.size());
        return false;
    }
    // Port 0 means the line named no port, and a typed port is kept. The default is parsed as the
    // port of a placeholder host "h", so it follows the same rules; "22" gives 22, and a non-port
    // is refused.
    if (out.port == 0) {
        kv_address fallback;
        if (kv_address_parse(("h:" + defaultPort).utf8_str(), &fallback, &reason) != 0) {
            why = "invalid default port " + defaultPort;
            return false;
        }
        out.port = fallback.port;
    }
    return true;
}
