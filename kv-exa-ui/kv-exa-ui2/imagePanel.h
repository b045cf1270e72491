// The Images page: every image kv_img knows, with its state and progress,
// asked for every three seconds while the page is shown (its own poll timer,
// started and stopped as the notebook shows and hides the page).
//
// The page keeps a map from image name to record, ordered by name, holding
// the images of the last answer. An answer is merged by name: a kept image
// keeps its row (in place) and takes the new state, progress and info (the
// details line below the list shows the info in full and copyable: the
// hashes of a completed image); new images are appended in name order; a
// failed or unreadable answer (reported) empties the page.
//
// The image's life: each change of an image's state from one answer to the
// next (a new state, an image newly listed, one no longer listed) is told
// once on the Output page and as an "image-state" line of the session
// record. The first answer only finds the states; a failed answer changes
// nothing of them (the next answer is told against the one before it).
//
// Everything here runs on the GUI thread, except kv_img_status_cb, which
// decodes and loads the answer on the worker thread and posts it.
#ifndef IMAGEPANEL_H
#define IMAGEPANEL_H

#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>

#include "imageObject.h"
#include "kv_answer.h"
#include "kv_work.h"
#include "kvListView.h"
#include "kv_merge.h"
#include "pageHost.h"

class wxDataViewCtrl;
class wxDataViewEvent;
class wxTextCtrl;

typedef kvAnswer<kv_image_map> kvImageAnswer;

class imagePanel : public wxPanel, public shownPage {
public:
    imagePanel(wxWindow *parent, pageHost &host);
    ~imagePanel() override;

    // Shown: asks for the status at once, then every pollMs while shown;
    // hidden: asks no more.
    void pageShown(bool shown) override;
    wxTimer &pollTimer() { return poll; }
    // The period of the poll.
    static const int pollMs = 3000;

    // Queues "kv_img status --json", unless a command is waiting or running
    // (so at most one status command is ever pending). True when queued.
    bool requestStatus();
    // Where the status answers are delivered; takes the answer. Without records every row
    // goes. The menus follow the row count afterwards.
    void applyStatus(kvImageAnswer *answer);
    // The same at a given time of the console's clock (seconds).
    void applyStatus(kvImageAnswer *answer, double now);

    // The images in row order (the order the examiner sees).
    std::vector<imageObject *> images() const;
    // The image of this name (UTF-8), or null.
    imageObject *findImage(const std::string &name) const;
    imageObject *selectedImage() const;
    unsigned rowCount() const { return rows.size(); }

    wxDataViewCtrl *list() const { return view; }
    wxTextCtrl *detailsLine() const { return details; }

    // The console's monotonic clock, in seconds.
    static double clock();

private:
    void onSelection(wxDataViewEvent &event);
    void showDetails();
    void onPoll(wxTimerEvent &event);
    // The changes of a merged answer besides the kept images': the images
    // no longer listed, the new ones (against what a failed answer hid).
    void tellListed(const kv_merge_result<imageObject> &merged, std::vector<kvImageChange> &changes);
    // Says each change on the Output page and in the session record.
    void tell(std::vector<kvImageChange> &changes);

    pageHost &host;
    wxDataViewCtrl *view = nullptr;
    wxTextCtrl *details = nullptr;
    kvListView<imageObject> rows;
    kv_image_map map;
    // an answer has been applied: the states it found are the baseline
    bool baseline = false;
    // the images of the last answer when the answers since have failed:
    // the baseline of the next one
    kv_image_map held;
    // the answers of the page's status queries reach it through this
    kvAnswerPage<imagePanel> answers{this};
    wxTimer poll;
};

#endif
