// The imaging operations: Subject > Image Target, and Image > Stop Image,
// Restart Image and Remove Image. The frame's menu handlers call these.
#ifndef IMAGECOMMANDS_H
#define IMAGECOMMANDS_H

class examinerFrame;

namespace imageCommands {
void imageTarget(examinerFrame &frame);   // 6021, onImageTarget
void stopImage(examinerFrame &frame);     // 6028, onStopImage
void restartImage(examinerFrame &frame);  // 6029, onRestartImage
void removeImage(examinerFrame &frame);   // 6030, onRemoveImage
}  // namespace imageCommands

#endif
