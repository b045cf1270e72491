#include "imagePanel.h"

#include <chrono>

#include <wx/dataview.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "examinerMenu.h"
#include "kv_dispose.h"
#include "kv_events.h"
#include "kv_json.h"
#include "kv_merge.h"

namespace {

const std::vector<kvColumn<imageObject>> &imageColumns()
{
    static const std::vector<kvColumn<imageObject>> table = {
        {"name", 220, [](const imageObject &i) { return i.name; }},
        {"info", 300, [](const imageObject &i) { return i.shownInfo; }},
        {"status", 110, [](const imageObject &i) { return i.status; }},
        {"percent", 80, kv_image_percent_text},
        {"progress", 160, kv_image_percent_text, nullptr, kv_image_progress},
        {"download", 100, kv_image_download_text},
        {"elapsed", 90, kv_image_elapsed_text},
        {"remaining", 100, kv_image_remaining_text},
    };
    return table;
}

}  // namespace

imagePanel::imagePanel(wxWindow *parent, pageHost &host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), host(host),
      poll(this, idImageTimer)
{
    view = rows.create(this, imageColumns());
    // the selected image's name, state and whole info (hashes once completed),
    // selectable and copyable
    details = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                             wxDefaultValidator, "details");

    // a list squeezed below the height of its header makes GTK allocate its
    // scrollbars a negative height
    view->SetMinSize(wxSize(-1, 60));
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND | wxALL, 3);
    sizer->Add(details, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    SetSizer(sizer);

    view->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &imagePanel::onSelection, this);
    Bind(wxEVT_TIMER, &imagePanel::onPoll, this, idImageTimer);
}

imagePanel::~imagePanel()
{
    poll.Stop();
}

double imagePanel::clock()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The status answer: the records are built on the worker thread, the GUI
// thread only merges them.
struct imageStatus : kvQuery<imageStatus, kvImageAnswer, imagePanel> {
    static constexpr const char *failure = "failed to decode image list";
    static void fill(kv_json_obj *doc, kv_image_map &records) { kv_image_status_load(doc, records); }
    static void apply(imagePanel &to, kvImageAnswer *loaded) { to.applyStatus(loaded); }
};

}  // namespace

// ---- the poll: every 3 s while the page is shown

void imagePanel::pageShown(bool shown)
{
    if (shown) {
        poll.Start(pollMs, wxTIMER_CONTINUOUS);
        requestStatus();
    } else if (poll.IsRunning()) {
        poll.Stop();
    }
}

void imagePanel::onPoll(wxTimerEvent &)
{
    requestStatus();
}

bool imagePanel::requestStatus()
{
    if (!host.queueIdle())
        return false;
    return host.enqueue(kv_img_status_command(host.toolPath(kvToolImg)), kv_answer_cb<imageStatus>, nullptr, KV_QUEUE_QUERY);
}

void imagePanel::applyStatus(kvImageAnswer *answer)
{
    applyStatus(answer, clock());
}

void imagePanel::applyStatus(kvImageAnswer *answer, double now)
{
    std::unique_ptr<kvImageAnswer> owned(answer);
    // no answer (a failed or unreadable status, reported) empties the page
    kv_merge_result<imageObject> merged =
        owned && owned->records
            ? kv_merge_by_key(map, *owned->records,
                              [now](imageObject &kept, const imageObject *fresh) {
                                  return kv_image_keep(kept, fresh, now);
                              })
            : kv_merge_clear(map);
    for (imageObject *image : merged.added)
        kv_image_first_seen(*image, now);
    // the dropped records (no row shows them now) and the fresh duplicates of
    // the kept ones are freed away from the GUI thread
    kv_dispose_value(rows.apply(std::move(merged)));
    if (owned)
        kv_dispose(std::move(owned));
    showDetails();
    host.pageStateChanged();
}

std::vector<imageObject *> imagePanel::images() const
{
    return rows.shown();
}

imageObject *imagePanel::findImage(const std::string &name) const
{
    auto found = map.find(name);
    return found == map.end() ? nullptr : found->second.get();
}

imageObject *imagePanel::selectedImage() const
{
    return rows.selected();
}

void imagePanel::showDetails()
{
    const imageObject *image = selectedImage();
    const wxString text = image ? image->name + " -- " + image->status + ": " + image->info : wxString();
    if (details->GetValue() != text)
        details->ChangeValue(text);
}

void imagePanel::onSelection(wxDataViewEvent &event)
{
    event.Skip();
    if (rows.changing())
        return;
    showDetails();
}

