/*
 * Lets the examiner choose among active targets: each row shows an activeObject's subject host
 * name and URL, then its target's name and size.
 */
#include "selectActiveDialog.h"

#include "activeObject.h"

selectActiveDialog::selectActiveDialog(wxWindow *parent, wxWindowID id, const wxArrayPtrVoid &candidates)
    : selectDialog(parent, id, "Select Targets(s)")
{
    populate({"host name", "host url", "device name", "device size"}, candidates);
}

std::vector<wxString> selectActiveDialog::rowTexts(const void *object) const
{
    const auto *a = static_cast<const activeObject *>(object);
    return {a->subject.hostName, a->subject.hostUrl, a->target.name, a->target.size};
}
