// The Subject and Target menu operations: add, remove and stop subjects, mount
// and unmount targets. Each takes the page host (where its commands go) and
// the pages it works on.
#ifndef SUBJECTCOMMANDS_H
#define SUBJECTCOMMANDS_H

#include <vector>

#include <wx/string.h>

#include "consolePages.h"

class pageHost;
class subjectObject;

namespace subjectCommands {
// Mounting offers the targets not mounted and asks for a directory;
// unmounting offers the mounted ones.
enum class targetMount { mount, unmount };

void addSubject(pageHost &host, const consolePages &pages);     // Subject > Add Subject
void removeSubject(pageHost &host, const consolePages &pages);  // Subject > Remove Subject
void stopSubject(pageHost &host, const consolePages &pages);    // Subject > Stop Subject
// Subject > Mount Target and Subject > Unmount Target
void mountTarget(pageHost &host, const consolePages &pages, targetMount mode);
void unmountActive(pageHost &host, const consolePages &pages);  // Targets > Unmount

// What ending the subject (stop, remove, undeploy) would end with it: its
// mounted targets on the Targets page and the running images whose
// configuration names it, one line each.
std::vector<wxString> heldBy(const consolePages &pages, const subjectObject &subject);
// Before a subject is ended: true when it holds nothing, or when the
// examiner answers "Yes" to the one question that names what it holds
// (doing: "Stopping", "Removing", "Undeploying"). "No" is the default; it
// is reported (as func) and gives false.
bool confirmEnd(const consolePages &pages, const subjectObject &subject, const char *doing, const char *func);
}  // namespace subjectCommands

#endif
