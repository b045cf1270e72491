#include "examinerStatus.h"

#ifndef KV_VERSION_TEXT
#error "KV_VERSION_TEXT names the build; the build system defines it"
#endif

wxString kvVersionText()
{
    return KV_VERSION_TEXT;
}

examinerStatus::examinerStatus(wxWindow *parent)
    : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE, "statusBar")
{
    const int styles[] = {wxSB_SUNKEN};
    SetFieldsCount(1);
    SetStatusStyles(1, styles);
    SetStatusText(kvVersionText());
}

examinerStatus::~examinerStatus() = default;
