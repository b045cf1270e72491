#include "selectTargetDialog.h"

#include "subjectObject.h"
#include "targetObject.h"

selectTargetDialog::selectTargetDialog(wxWindow *parent, wxWindowID id, const subjectObject *subject,
                                       const wxArrayPtrVoid &targets)
    : selectDialog(parent, id, "Select Targets(s)"), subject(subject)
{
    populate({"host name", "host url", "device name", "device size"}, targets);
}

std::vector<wxString> selectTargetDialog::rowTexts(const void *object) const
{
    const auto *t = static_cast<const targetObject *>(object);
    return {subject->hostName, subject->hostUrl, t->name, t->size};
}
