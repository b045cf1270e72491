// The Images page: the running images of kv_img.
#ifndef IMAGEPANEL_H
#define IMAGEPANEL_H

#include <wx/panel.h>

class imagePanel : public wxPanel {
public:
    explicit imagePanel(wxWindow *parent);
    ~imagePanel() override;

    unsigned int rowCount() const;
};

#endif
