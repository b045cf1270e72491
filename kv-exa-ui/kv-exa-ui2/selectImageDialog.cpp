#include "selectImageDialog.h"

selectImageDialog::selectImageDialog(wxWindow *parent, wxWindowID id, const wxArrayPtrVoid &candidates)
    : selectDialog(parent, id, "Select Image(s)")
{
    populate({"name", "info", "status"}, candidates);
}

std::vector<wxString> selectImageDialog::rowTexts(const void *object) const
{
    return kv_image_row(static_cast<const imageObject *>(object));
}
