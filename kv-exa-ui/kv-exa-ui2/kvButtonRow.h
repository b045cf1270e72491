// The row of buttons at the foot of the console's dialogs: one button per
// (id, label), left to right, 3 pixels apart; the dialog's sizer aligns the
// row to the right.
#ifndef KVBUTTONROW_H
#define KVBUTTONROW_H

#include <initializer_list>
#include <utility>

#include <wx/defs.h>

class wxBoxSizer;
class wxWindow;

wxBoxSizer *kvButtonRow(wxWindow *parent, std::initializer_list<std::pair<wxWindowID, const char *>> buttons);

#endif
