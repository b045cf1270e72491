#include "examinerStatus.h"

#include <wx/datetime.h>
#include <wx/tokenzr.h>

#ifndef KV_VERSION_TEXT
#error "KV_VERSION_TEXT names the build; the build system defines it"
#endif

wxString kvVersionText()
{
    return KV_VERSION_TEXT;
}

wxString kvReportWords(const wxString &report)
{
    // "[syserr]: <file> (<function>:<line>); <message>.\n", then for an
    // error number "[syserr]: -> Error Number: <n>\n" and
    // "[syserr]: -> Description: <text>\n"
    static const wxString prefix = "[syserr]: ", source = "); ", description = "[syserr]: -> Description: ";
    wxString words, detail;
    bool first = true;
    for (wxString line : wxStringTokenize(report, "\n", wxTOKEN_STRTOK)) {
        line.Trim();
        if (first) {
            first = false;
            const size_t at = line.find(source);
            if (line.StartsWith(prefix) && at != wxString::npos) {
                words = line.Mid(at + source.length());
                if (words.EndsWith("."))
                    words.RemoveLast();
                continue;
            }
        }
        if (line.StartsWith(description))
            detail = line.Mid(description.length());
        else if (!line.StartsWith(prefix + "->"))
            words << (words.empty() ? "" : " ") << line;
    }
    if (!detail.empty())
        words << " (" << detail << ")";
    return words;
}

examinerStatus::examinerStatus(wxWindow *parent)
    : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE, "statusBar")
{
    const int styles[] = {wxSB_SUNKEN, wxSB_NORMAL, wxSB_NORMAL};
    const int widths[] = {-1, -4, -3};  // the report and the success take most of the width
    SetFieldsCount(3, widths);
    SetStatusStyles(3, styles);
    SetStatusText(kvVersionText(), versionField);
    // Bound ahead of the frame's own menu handlers, which run after it.
    parent->Bind(wxEVT_MENU, &examinerStatus::onMenuCommand, this);
}

examinerStatus::~examinerStatus() = default;

void examinerStatus::showReport(const wxString &report)
{
    SetStatusText(kvReportWords(report), reportField);
}

void examinerStatus::clearReport()
{
    SetStatusText(wxEmptyString, reportField);
}

void examinerStatus::showSuccess(const wxString &command)
{
    SetStatusText("done " + wxDateTime::Now().FormatISOTime() + ": " + command, successField);
}

void examinerStatus::onMenuCommand(wxCommandEvent &event)
{
    clearReport();
    event.Skip();  // the command itself runs in the frame
}
