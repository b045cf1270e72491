// An icon-and-text cell that screen readers can read. The toolkit's icon and
// text renderer packs two GTK cells into the column, and the accessibility
// layer then exposes the cell as a container whose own name is empty. This
// replaces them by one GTK text cell that draws the icon before its text, so
// the cell's accessible name is its text.
#ifndef KVICONTEXTCELL_H
#define KVICONTEXTCELL_H

#include <functional>
#include <vector>

#include <wx/bmpbndl.h>
#include <wx/string.h>

class wxDataViewColumn;

// cell(viewRow, text, icon): the text and the icon index (-1: none) of a row.
void kvUseIconTextCell(wxDataViewColumn *column, const std::vector<wxBitmapBundle> &icons,
                       std::function<void(unsigned row, wxString &text, int &icon)> cell);

#endif
