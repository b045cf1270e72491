// The 16x16 icons of the Subjects and Targets pages: one per host os text
// ("win", "osx", "sun", "aix", "lin"), one for any other text, and the
// mounted ("connected") and unmounted ("disconnected") target indicators.
#ifndef KVSUBJECTICONS_H
#define KVSUBJECTICONS_H

#include <vector>

#include <wx/bmpbndl.h>
#include <wx/string.h>

namespace kvSubjectIcons {
enum { win, osx, sun, aix, lin, other, connected, disconnected, count };
// The icon of a host os text (exact, case-sensitive match; else other).
int hostOs(const wxString &text);
// All icons, indexed by the enum above.
const std::vector<wxBitmapBundle> &all();
}  // namespace kvSubjectIcons

#endif
