// The status bar of the main frame: one sunken field with the version text.
#ifndef EXAMINERSTATUS_H
#define EXAMINERSTATUS_H

#include <wx/statusbr.h>

// The version text of this build (four numbers separated by dots).
wxString kvVersionText();

class examinerStatus : public wxStatusBar {
public:
    explicit examinerStatus(wxWindow *parent);
    ~examinerStatus() override;
};

#endif
