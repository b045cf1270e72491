#include "targetPanel.h"

targetPanel::targetPanel(wxWindow *parent) : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel") {}
targetPanel::~targetPanel() = default;
void targetPanel::refreshActive() {}
void targetPanel::applyActiveCache(kvTool, kv_json_obj *) {}
