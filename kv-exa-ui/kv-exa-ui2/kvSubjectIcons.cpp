// The 16x16 icons of the Subjects and Targets pages (host os and target
// state): embedded pictures like every other (res/os-*.png,
// res/target-*.png, drawn from res/drawings/).
#include "kvSubjectIcons.h"

#include <wx/bitmap.h>

#include "kvPictures.h"

namespace kvSubjectIcons {

int hostOs(const wxString &text)
{
    static const char *const names[] = {"win", "osx", "sun", "aix", "lin"};
    for (int i = 0; i < 5; i++)
        if (text == names[i])
            return i;
    return other;
}

const std::vector<wxBitmapBundle> &all()
{
    // picture names in the order of the enum
    static const char *const names[count] = {"os-win", "os-osx",   "os-sun",           "os-aix",
                                             "os-lin", "os-other", "target-connected", "target-disconnected"};
    static const std::vector<wxBitmapBundle> icons = [] {
        std::vector<wxBitmapBundle> out;
        for (const char *name : names)
            out.push_back(kvPictures::icon(name));
        return out;
    }();
    return icons;
}

}  // namespace kvSubjectIcons
