// "Select Targets(s)": targets of one subject to mount or unmount; every row
// shows the subject's host name and host url beside the target's name and
// size text.
#ifndef SELECTTARGETDIALOG_H
#define SELECTTARGETDIALOG_H

#include <vector>

#include "selectDialog.h"

class subjectObject;

class selectTargetDialog : public selectDialog {
public:
    // targets: targetObject pointers of subject, borrowed.
    selectTargetDialog(wxWindow *parent, wxWindowID id, const subjectObject *subject, const wxArrayPtrVoid &targets);

protected:
    std::vector<wxString> rowTexts(const void *object) const override;

private:
    const subjectObject *subject;
};

#endif
