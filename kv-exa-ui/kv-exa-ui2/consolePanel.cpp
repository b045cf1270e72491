#include "consolePanel.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "examinerFrame.h"
#include "kv_events.h"
#include "kv_log.h"

consolePanel::consolePanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel")
{
    text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL, wxDefaultValidator, "text");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 1, wxEXPAND | wxALL, 3);
    SetSizerAndFit(sizer);

    target = new wxLogTextCtrl(text);
    previous = wxLog::SetActiveTarget(target);
}

consolePanel::~consolePanel()
{
    if (wxLog::GetActiveTarget() == target) {
        wxLog::SetActiveTarget(previous ? previous : new wxLogStderr);
        delete target;
    }
}

void consolePanel::clearOutput()
{
    text->Clear();
}

int consolePanel::saveOutput(const wxString &path)
{
    const wxString all = text->GetValue();
    if (all.empty())
        return SYSERR("failed to save output -- empty");

    // Write beside the destination and rename over it: a failed write leaves
    // any previous file whole.
    const wxScopedCharBuffer bytes = all.utf8_str();
    const wxScopedCharBuffer target8 = path.utf8_str();
    std::string temp = std::string(target8.data()) + ".XXXXXX";
    int fd = path.empty() ? -1 : mkostemp(&temp[0], O_CLOEXEC);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < bytes.length();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.length() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target8.data()) == 0;
    if (!ok) {
        if (fd >= 0)
            unlink(temp.c_str());
        return SYSERR("failed to write output -- %s", target8.data());
    }
    const wxString folder = wxFileName(path).GetPath();
    int dir = open(folder.empty() ? "." : static_cast<const char *>(folder.utf8_str()),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

wxString kv_output_text(const char *bytes, uint64_t length)
{
    while (length > 0 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r' || bytes[length - 1] == '\0'))
        --length;
    wxString shown = wxString::FromUTF8(bytes, length);
    if (shown.empty() && length > 0)
        shown = wxString(bytes, wxConvISO8859_1, length);
    return shown;
}

void kv_syslog_logmessage(const char *text, uint64_t length, void *sink_data, int)
{
    if (sink_data) {
        FILE *echo = static_cast<FILE *>(sink_data);
        fwrite(text, 1, length, echo);
        fflush(echo);
    }
    wxLogMessage("%s", kv_output_text(text, length));
}

void kv_syslog_postevent(const char *text, uint64_t length, void *sink_data, int)
{
    if (!sink_data)
        return;
    auto *report = new wxString(kv_output_text(text, length));
    if (!postWindowEvent(static_cast<examinerFrame *>(sink_data), EVT_SYSLOG, report)) {
        delete report;
        fwrite(text, 1, length, stderr);
    }
}
