// The Subject and Target menu operations: add, remove and stop subjects, mount
// and unmount targets. The frame's menu handlers call these.
#ifndef SUBJECTCOMMANDS_H
#define SUBJECTCOMMANDS_H

#include <vector>

#include <wx/string.h>

class examinerFrame;
class subjectObject;

namespace subjectCommands {
void addSubject(examinerFrame &frame);     // 6018
void removeSubject(examinerFrame &frame);  // 6019
void stopSubject(examinerFrame &frame);    // 6020
void mountTarget(examinerFrame &frame);    // 6022
void unmountTarget(examinerFrame &frame);  // 6023
void unmountActive(examinerFrame &frame);  // 6024

// What ending the subject (stop, remove, undeploy) would end with it: its
// mounted targets on the Targets page and the running images whose
// configuration names it, one line each.
std::vector<wxString> heldBy(examinerFrame &frame, const subjectObject &subject);
// Before a subject is ended: true when it holds nothing, or when the
// examiner answers "Yes" to the one question that names what it holds
// (doing: "Stopping", "Removing", "Undeploying"). "No" is the default; it
// is reported (as func) and gives false.
bool confirmEnd(examinerFrame &frame, const subjectObject &subject, const char *doing, const char *func);
}  // namespace subjectCommands

#endif
