// "Select Targets(s)": active (mounted) targets to unmount from the Targets page.
#ifndef SELECTACTIVEDIALOG_H
#define SELECTACTIVEDIALOG_H

#include <vector>

#include "selectDialog.h"

class selectActiveDialog : public selectDialog {
public:
    // candidates: activeObject pointers, borrowed.
    selectActiveDialog(wxWindow *parent, wxWindowID id, const wxArrayPtrVoid &candidates);

protected:
    std::vector<wxString> rowTexts(const void *object) const override;
};

#endif
