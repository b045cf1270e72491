/*
 * Builds a horizontal sizer of one wxButton per (id, label) in the given order; --left gives every
 * button but the last a 3-pixel right gap.
 */
#include "kvButtonRow.h"

#include <wx/button.h>
#include <wx/sizer.h>

wxBoxSizer *kvButtonRow(wxWindow *parent, std::initializer_list<std::pair<wxWindowID, const char *>> buttons)
{
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    size_t left = buttons.size();
    for (const auto &button : buttons)
        row->Add(new wxButton(parent, button.first, button.second), 0, --left ? wxRIGHT : 0, 3);
    return row;
}
