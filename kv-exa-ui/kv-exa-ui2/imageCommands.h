// The imaging operations: Subject > Image Target, and Image > Stop Image,
// Restart Image and Remove Image. Each takes the page host (where its
// commands go) and the pages it works on.
#ifndef IMAGECOMMANDS_H
#define IMAGECOMMANDS_H

#include "consolePages.h"

class pageHost;

namespace imageCommands {
void imageTarget(pageHost &host, const consolePages &pages);   // onImageTarget
void stopImage(pageHost &host, const consolePages &pages);     // onStopImage
void restartImage(pageHost &host, const consolePages &pages);  // onRestartImage
void removeImage(pageHost &host, const consolePages &pages);   // onRemoveImage
}  // namespace imageCommands

#endif
