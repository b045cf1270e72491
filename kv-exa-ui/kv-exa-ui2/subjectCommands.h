// The Subject and Target menu operations: add, remove and stop subjects, mount
// and unmount targets. The frame's menu handlers call these.
#ifndef SUBJECTCOMMANDS_H
#define SUBJECTCOMMANDS_H

class examinerFrame;

namespace subjectCommands {
void addSubject(examinerFrame &frame);     // 6018
void removeSubject(examinerFrame &frame);  // 6019
void stopSubject(examinerFrame &frame);    // 6020
void mountTarget(examinerFrame &frame);    // 6022
void unmountTarget(examinerFrame &frame);  // 6023
void unmountActive(examinerFrame &frame);  // 6024
}  // namespace subjectCommands

#endif
