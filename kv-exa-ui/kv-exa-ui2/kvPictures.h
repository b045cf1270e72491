// The console's pictures, built into the binary (res/*.png, embedded at build
// time): the frame icon, the page icons and the About image.
#ifndef KVPICTURES_H
#define KVPICTURES_H

#include <wx/bitmap.h>

namespace kvPictures {
wxBitmap frameIcon();   // 128x128
wxBitmap aboutImage();  // 554x267
// 16x16 page icons by name: deploy, subjects, targets, tacticals, images,
// output, queue. An unknown name gives an invalid bitmap.
wxBitmap pageIcon(const char *name);
}  // namespace kvPictures

#endif
