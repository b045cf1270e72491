#include "imagePanel.h"

imagePanel::imagePanel(wxWindow *parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel") {}

imagePanel::~imagePanel() = default;

unsigned int imagePanel::rowCount() const
{
    return 0;
}
