#include "imageTargetDialog.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "kv_log.h"
#include "subjectObject.h"
#include "targetObject.h"

namespace {

// One group box: a two-column grid of right-aligned labels and stretching
// fields.
struct group {
    wxStaticBoxSizer *box;
    wxFlexGridSizer *grid;

    group(wxWindow *parent, const char *title) : box(new wxStaticBoxSizer(wxVERTICAL, parent, title))
    {
        grid = new wxFlexGridSizer(2, 3, 3);
        grid->AddGrowableCol(1, 1);
        box->Add(grid, 1, wxEXPAND | wxALL, 3);
    }
    wxWindow *owner() const { return box->GetStaticBox(); }
    // Adds a row; a growing row takes the box's extra height.
    void row(const char *label, wxSizer *field, bool grows = false)
    {
        grid->Add(new wxStaticText(owner(), wxID_ANY, label), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        grid->Add(field, 1, wxEXPAND);
        if (grows)
            grid->AddGrowableRow(grid->GetItemCount() / 2 - 1, 1);
    }
    void row(const char *label, wxWindow *field, bool grows = false)
    {
        auto *sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(field, 1, wxEXPAND);
        row(label, sizer, grows);
    }
};

wxTextCtrl *textField(wxWindow *parent, long style = 0)
{
    return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition,
                          style & wxTE_MULTILINE ? wxSize(360, 70) : wxSize(360, -1), style);
}

}  // namespace

imageTargetDialog::imageTargetDialog(wxWindow *parent, wxWindowID id, const subjectObject *subjectRecord,
                                     const wxArrayPtrVoid &targets)
    : wxDialog(parent, id, "Image Target", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    group ewf(this, "EWF");
    caseNumber = textField(ewf.owner());
    evidenceNumber = textField(ewf.owner());
    examinerName = textField(ewf.owner());
    uniqueDescription = textField(ewf.owner(), wxTE_MULTILINE);
    notes = textField(ewf.owner(), wxTE_MULTILINE);
    ewf.row("case number", caseNumber);
    ewf.row("evidence number", evidenceNumber);
    ewf.row("examiner name", examinerName);
    ewf.row("unique description", uniqueDescription, true);
    ewf.row("notes", notes, true);

    group korvane(this, "Korvane");
    subject = textField(korvane.owner());
    subject->ChangeValue(subjectRecord ? subjectRecord->hostUrl : wxString());
    subject->Disable();
    wxArrayString names;
    for (void *t : targets)
        names.Add(static_cast<const targetObject *>(t)->name);
    target = new wxComboBox(korvane.owner(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, names,
                            wxCB_DROPDOWN);
    korvane.row("subject", subject);
    korvane.row("target", target);

    group image(this, "Image");
    const wxString hashes[] = {"md5", "sha1", "md5 & sha1"};
    hash = new wxComboBox(image.owner(), wxID_ANY, "md5", wxDefaultPosition, wxDefaultSize, 3, hashes, wxCB_DROPDOWN);
    hash->SetSelection(0);
    imageName = textField(image.owner());
    imageDirectory = textField(image.owner());
    folder = new wxBitmapButton(image.owner(), idFolder,
                                wxArtProvider::GetBitmapBundle(wxART_FOLDER, wxART_BUTTON, wxSize(16, 16)));
    folder->SetToolTip("Select Image Directory");
    auto *directoryRow = new wxBoxSizer(wxHORIZONTAL);
    directoryRow->Add(imageDirectory, 1, wxEXPAND | wxRIGHT, 3);
    directoryRow->Add(folder, 0, wxALIGN_CENTER_VERTICAL);
    recover = new wxCheckBox(image.owner(), wxID_ANY, wxEmptyString);
    image.row("hash", hash);
    image.row("image name", imageName);
    image.row("image directory", directoryRow);
    image.row("auto-recover from subject disconnect", recover);

    start = new wxButton(this, idStart, "Start");
    cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(start, 0, wxRIGHT, 3);
    buttons->Add(cancel, 0);

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ewf.box, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    sizer->Add(korvane.box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    sizer->Add(image.box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 3);
    SetSizerAndFit(sizer);

    start->Bind(wxEVT_BUTTON, &imageTargetDialog::onStart, this);
    folder->Bind(wxEVT_BUTTON, &imageTargetDialog::onFolder, this);
    caseNumber->SetFocus();
}

kvImageFields imageTargetDialog::fields() const
{
    kvImageFields f;
    f.caseNumber = caseNumber->GetValue();
    f.evidenceNumber = evidenceNumber->GetValue();
    f.examinerName = examinerName->GetValue();
    f.uniqueDescription = uniqueDescription->GetValue();
    f.notes = notes->GetValue();
    f.subject = subject->GetValue();
    f.target = target->GetValue();
    f.hash = hash->GetValue();
    f.imageName = imageName->GetValue();
    f.imagePath = imageDirectory->GetValue();
    return f;
}

int imageTargetDialog::getObject(kv_json_obj **out) const
{
    return kv_image_document(fields(), out);
}

bool imageTargetDialog::autoRecover() const
{
    return recover->GetValue();
}

bool imageTargetDialog::checkStart()
{
    const struct {
        wxTextCtrl *field;
        const char *message;
    } required[] = {{imageName, "empty image name"}, {imageDirectory, "empty image directory"}};
    for (auto &r : required) {
        if (r.field->GetValue().empty()) {
            syserr_report(__FILE__, "onStart", __LINE__, "%s", r.message);
            showReason(r.message);
            r.field->SetFocus();
            return false;
        }
    }
    // everything the start needs is looked at while what was typed is still
    // on screen (the start looks again when it writes)
    const std::string problem = kv_image_start_problem(imageName->GetValue());
    if (!problem.empty()) {
        syserr_report(__FILE__, "onStart", __LINE__, "%s", problem.c_str());
        showReason(wxString::FromUTF8(problem));
        imageName->SetFocus();
        return false;
    }
    showReason(wxString());
    return true;
}

void imageTargetDialog::showReason(const wxString &text)
{
    if (!reason) {
        if (text.empty())
            return;
        // made with the first reason, above the buttons; a long path is
        // shortened in its middle (in full: its tool tip and the Output
        // page) rather than widening the dialog past the screen
        reason = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_MIDDLE, "reason");
        reason->SetForegroundColour(*wxRED);
        GetSizer()->Insert(GetSizer()->GetItemCount() - 1, reason, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    }
    if (reason->GetLabel() == text && reason->IsShown() == !text.empty())
        return;
    reason->SetLabel(text);
    reason->SetToolTip(text);
    reason->Show(!text.empty());
    // taller by the line when needed, never narrower or shorter than the
    // examiner made it
    const wxSize best = GetBestSize(), now = GetSize();
    if (best.y > now.y)
        SetSize(wxSize(now.x, best.y));
    Layout();
}

void imageTargetDialog::onStart(wxCommandEvent &)
{
    // a failed check keeps the dialog open: closing it would throw away the
    // case metadata the examiner typed
    if (checkStart())
        EndDialog(wxID_OK);
}

void imageTargetDialog::onFolder(wxCommandEvent &)
{
    // a folder chooser only ever picks an existing folder; without the
    // must-exist style GTK also offers "Create Folder", as the mount chooser
    // does, so that the examiner can make the case's folder right here
    wxDirDialog chooser(this, "Select Image Directory", wxEmptyString, wxDD_DEFAULT_STYLE, wxDefaultPosition,
                        wxDefaultSize, "wxDirCtrl");
    chooser.SetName("wxDirCtrl");  // the GTK chooser does not take the name given
    if (chooser.ShowModal() == wxID_OK)
        imageDirectory->ChangeValue(chooser.GetPath());
}
