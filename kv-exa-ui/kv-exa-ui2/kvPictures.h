// The console's pictures, built into the binary (res/*.png, embedded at build
// time by embedPictures.cmake, the one way a picture enters the console): the
// frame icon, the page and list icons and the About image.
#ifndef KVPICTURES_H
#define KVPICTURES_H

#include <wx/bitmap.h>

namespace kvPictures {
wxBitmap frameIcon();   // 128x128
wxBitmap aboutImage();  // 554x267
// 16x16 page icons by name: deploy, subjects, targets, tacticals, images,
// output, queue. An unknown name gives an invalid bitmap.
wxBitmap pageIcon(const char *name);
// Any embedded picture by its file name without ".png": the page icons and
// the icons of the Subjects and Targets pages (os-win, os-osx, os-sun,
// os-aix, os-lin, os-other, target-connected, target-disconnected). An
// unknown name gives an invalid bitmap.
wxBitmap icon(const char *name);
}  // namespace kvPictures

#endif
