// Image Target: check the selected subject, let the examiner fill the dialog,
// find the subject again (the dialog's event loop may have let a refresh free
// it), prepare the start (the document written), record it and queue it, then
// the busy step.
//
// Stop, restart, remove: the images whose state allows the action, chosen in
// the image dialog, found again by name, one command each.
#include "imageCommands.h"

#include "examinerFrame.h"
#include "imageObject.h"
#include "imagePanel.h"
#include "imageTargetDialog.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_record.h"
#include "kv_output.h"
#include "listNotebook.h"
#include "queuePanel.h"
#include "selectImageDialog.h"
#include "subjectPanel.h"

namespace {

const char *kEmptyImages = "failed on empty image list";

void actOnImages(examinerFrame &frame, kvImageAction action, const char *func)
{
    imagePanel *page = frame.getListNotebook()->getImages();
    std::vector<imageObject *> candidates;
    for (imageObject *image : page->images())
        if (kv_image_allows(action, image->status))
            candidates.push_back(image);
    std::vector<std::string> names = kv_choose(
        candidates, [](const imageObject &i) { return i.name.utf8_string(); }, func, kEmptyImages,
        [&](const wxArrayPtrVoid &objects) { return std::make_unique<selectImageDialog>(&frame, wxID_ANY, objects); });
    if (names.empty())
        return;
    // from here on only what is listed now counts
    std::vector<imageObject *> chosen = kv_resolve(
        names, [&](const std::string &name) { return page->findImage(name); }, func, "image");
    for (imageObject *image : chosen) {
        if (!kv_image_allows(action, image->status)) {
            syserr_report(__FILE__, func, __LINE__, "image is %s now, skipped -- %s", image->status.utf8_str().data(),
                          image->name.utf8_str().data());
            continue;
        }
        frame.enqueue(kv_img_action_command(action, frame.toolPath(kvToolImg), image->name), kv_print_cb);
    }
}

}  // namespace

namespace imageCommands {

void imageTarget(examinerFrame &frame)
{
    static const char *func = "onImageTarget";
    subjectPanel *subjects = frame.getSubjects();
    subjectObject *subject = subjects->selectedSubject();
    if (!subject) {
        syserr_report(__FILE__, func, __LINE__, "failed to get subject object");
        return;
    }
    if (subject->busy) {
        syserr_report(__FILE__, func, __LINE__, "subject object is busy");
        return;
    }
    std::vector<targetObject *> targets = subjects->targets();
    if (targets.empty()) {
        syserr_report(__FILE__, func, __LINE__, "failed on empty target list");
        return;
    }
    const std::string key = subject->lockKey().utf8_string();
    const wxString url = subject->hostUrl;
    wxArrayPtrVoid objects;
    for (targetObject *target : targets)
        objects.Add(target);

    imageTargetDialog dialog(&frame, wxID_ANY, subject, objects);
    // the dialog copied what it shows: no record is read across its loop
    subject = nullptr;
    // A start that fails only after the dialog ended (a full disk, a folder
    // changed meanwhile) opens it again with everything typed, until an
    // image starts or the examiner cancels.
    for (;;) {
        if (dialog.ShowModal() != wxID_OK)
            return;
        kv_json_obj *doc = nullptr;
        if (dialog.getObject(&doc)) {
            syserr_report(__FILE__, func, __LINE__, "failed to get image object");
            return;
        }
        subject = subjects->findSubject(key);
        if (!subject) {
            kv_report_vanished(func, "subject", url.utf8_string());
            kv_json_obj_free(&doc);
            return;
        }
        if (subject->busy) {
            syserr_report(__FILE__, func, __LINE__, "subject object is busy");
            kv_json_obj_free(&doc);
            return;
        }
        const kvImageFields fields = dialog.fields();
        kvImageStart start;
        kv_img_start(frame.toolPath(kvToolImg), doc, fields.imagePath, fields.imageName, dialog.autoRecover(), &start);
        bool queued = false;
        if (start.ready()) {
            // the case the image is for, then the command (queued next)
            kv_record_session().imageStart(start.command.display(), doc);
            queued = frame.enqueue(start.command, kv_print_cb);
            // refused by the queue (reported there): nothing will start, so
            // the name is freed again
            if (!queued)
                kv_img_start_withdraw(start);
        }
        kv_json_obj_free(&doc);
        // once the start command is queued the subject stays busy until it
        // has run, even when leaving the cache directories failed afterwards
        if (queued) {
            frame.queueUnlock(*subject);
            return;
        }
        subject = nullptr;
        const std::string problem = kv_image_start_problem(fields.imageName);
        dialog.showReason(problem.empty() ? wxString("the image did not start: the Output page says why")
                                          : wxString::FromUTF8(problem));
    }
}

void stopImage(examinerFrame &frame)
{
    actOnImages(frame, kvImageAction::stop, "onStopImage");
}

void restartImage(examinerFrame &frame)
{
    actOnImages(frame, kvImageAction::restart, "onRestartImage");
}

void removeImage(examinerFrame &frame)
{
    actOnImages(frame, kvImageAction::remove, "onRemoveImage");
}

}  // namespace imageCommands
