// The Deploy page: deployment users and their hosts.
#ifndef DEPLOYPANEL_H
#define DEPLOYPANEL_H

#include <wx/panel.h>

class deployPanel : public wxPanel {
public:
    explicit deployPanel(wxWindow *parent);
    ~deployPanel() override;

    // True when a user is selected and not busy: the user-dependent items of
    // the Deploy menu are enabled then.
    bool userAvailable() const;
};

#endif
