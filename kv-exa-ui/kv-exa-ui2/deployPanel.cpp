#include "deployPanel.h"

deployPanel::deployPanel(wxWindow *parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel") {}

deployPanel::~deployPanel() = default;

bool deployPanel::userAvailable() const
{
    return false;
}
