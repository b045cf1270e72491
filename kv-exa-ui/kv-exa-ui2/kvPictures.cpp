/*
 * Looks up the embedded PNG pictures by name in the generated table and decodes them into bitmaps.
 * Every public function goes through the same linear search, so a name with no entry, or bytes
 * that do not decode, give an invalid bitmap.
 */
#include "kvPictures.h"

#include <cstring>

#include <wx/image.h>
#include <wx/mstream.h>

#include "kvPicturesData.h"

namespace {
wxBitmap fromPng(const char *name)
{
    for (size_t i = 0; i < kvPictureCount; ++i) {
        const kvPictureData &picture = kvPictureTable[i];
        if (std::strcmp(picture.name, name) != 0)
            continue;
        // The PNG handler is added on the first decode and found on later ones, so it is
        // registered once.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        wxMemoryInputStream in(picture.bytes, picture.size);
        wxImage image(in, wxBITMAP_TYPE_PNG);
        return image.IsOk() ? wxBitmap(image) : wxBitmap();
    }
    return wxBitmap();
}
}  // namespace

namespace kvPictures {
wxBitmap frameIcon()
{
    return fromPng("frame");
}

wxBitmap aboutImage()
{
    return fromPng("about");
}

wxBitmap pageIcon(const char *name)
{
    return fromPng(name);
}

wxBitmap icon(const char *name)
{
    return fromPng(name);
}
}  // namespace kvPictures
