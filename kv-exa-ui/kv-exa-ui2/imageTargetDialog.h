// "Image Target": the case metadata (EWF), the subject and target, the hash,
// the image name and directory of one image. The dialog copies what it shows
// of the subject and its targets when it is built and never reads them again
// (its modal loop may let an answer free them).
//
// "Start" ends the dialog only when "image name" and "image directory" hold
// text; otherwise the first empty one is reported and takes the focus, and
// the dialog stays open with everything typed. So does anything else the
// start would fail on (kv_image_start_problem: the name, the cache root, the
// image and name folders, a taken name). The reason is reported and shown in
// the dialog, above its buttons.
#ifndef IMAGETARGETDIALOG_H
#define IMAGETARGETDIALOG_H

#include <wx/dialog.h>
#include <wx/dynarray.h>

#include "imageObject.h"

class subjectObject;
class wxTextCtrl;
class wxComboBox;
class wxCheckBox;
class wxButton;
class wxBitmapButton;
class wxStaticText;

class imageTargetDialog : public wxDialog {
public:
    enum { idFolder = 6055, idStart = 6056 };

    // subject: its host url fills "subject"; targets: targetObject pointers
    // whose names fill the "target" list, in order.
    imageTargetDialog(wxWindow *parent, wxWindowID id, const subjectObject *subject, const wxArrayPtrVoid &targets);

    // The image configuration document of the fields: 0 and a new document
    // in *out (the caller frees it), or 1 (reported).
    int getObject(kv_json_obj **out) const;
    kvImageFields fields() const;
    bool autoRecover() const;

    // What "Start" does: true when the dialog may end with OK; otherwise the
    // first empty field of "image name" and "image directory" has been
    // reported ("empty image name", "empty image directory") and focused, or
    // the image name, with what the start would fail on.
    bool checkStart();
    // Shows why nothing started (empty: nothing shown); for a start that
    // failed after the dialog ended and opens it again.
    void showReason(const wxString &text);
    // Null until a first reason is shown.
    wxStaticText *reasonLine() const { return reason; }

    wxTextCtrl *caseNumberField() const { return caseNumber; }
    wxTextCtrl *evidenceNumberField() const { return evidenceNumber; }
    wxTextCtrl *examinerNameField() const { return examinerName; }
    wxTextCtrl *descriptionField() const { return uniqueDescription; }
    wxTextCtrl *notesField() const { return notes; }
    wxTextCtrl *subjectField() const { return subject; }
    wxComboBox *targetField() const { return target; }
    wxComboBox *hashField() const { return hash; }
    wxTextCtrl *imageNameField() const { return imageName; }
    wxTextCtrl *imageDirectoryField() const { return imageDirectory; }
    wxCheckBox *autoRecoverBox() const { return recover; }

private:
    void onStart(wxCommandEvent &event);
    void onFolder(wxCommandEvent &event);

    wxTextCtrl *caseNumber = nullptr;
    wxTextCtrl *evidenceNumber = nullptr;
    wxTextCtrl *examinerName = nullptr;
    wxTextCtrl *uniqueDescription = nullptr;
    wxTextCtrl *notes = nullptr;
    wxTextCtrl *subject = nullptr;
    wxComboBox *target = nullptr;
    wxComboBox *hash = nullptr;
    wxTextCtrl *imageName = nullptr;
    wxTextCtrl *imageDirectory = nullptr;
    wxBitmapButton *folder = nullptr;
    wxCheckBox *recover = nullptr;
    wxButton *start = nullptr;
    wxButton *cancel = nullptr;
    wxStaticText *reason = nullptr;
};

#endif
