#include "imagePanel.h"

#include <algorithm>
#include <chrono>

#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "examinerMenu.h"
#include "kv_dispose.h"
#include "kv_events.h"
#include "kv_json.h"
#include "kv_merge.h"
#include "kv_record.h"

namespace {

const std::vector<kvColumn<imageObject>> &imageColumns()
{
    static const std::vector<kvColumn<imageObject>> table = {
        {"name", 220, [](const imageObject &i) { return i.name; }},
        {"info", 300, [](const imageObject &i) { return i.info; }},
        // wide enough for "stopped (incomplete)"
        {"status", 150, kv_image_status_text},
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
    const bool listed = owned && owned->records;
    // every state is told against the answer before: the first answer only
    // finds the states
    const bool telling = baseline;
    std::vector<kvImageChange> changes;
    // no answer (a failed or unreadable status, reported) empties the page
    kv_merge_result<imageObject> merged =
        listed ? kv_merge_by_key(map, *owned->records,
                                 [&](imageObject &kept, const imageObject *fresh) {
                                     // compared in the merge's one pass: an answer that changes
                                     // no state costs nothing more
                                     if (!telling || !fresh || kept.status == fresh->status)
                                         return kv_image_keep(kept, fresh, now);
                                     const wxString before = kept.status;
                                     const bool changed = kv_image_keep(kept, fresh, now);
                                     changes.push_back(kv_image_change(kept, before));
                                     return changed;
                                 })
               : kv_merge_clear(map);
    for (imageObject *image : merged.added)
        kv_image_first_seen(*image, now);
    if (listed && telling)
        tellListed(merged, changes);
    // the dropped records (no row shows them now) and the fresh duplicates of
    // the kept ones are freed away from the GUI thread
    std::vector<std::unique_ptr<imageObject>> dropped = rows.apply(std::move(merged));
    if (!listed && telling) {
        // an answer that failed says nothing of the images: what they were
        // stays the baseline of the next answer
        for (auto &image : dropped) {
            std::string name = image->name.utf8_string();
            held.emplace(std::move(name), std::move(image));
        }
        dropped.clear();
    }
    kv_dispose_value(std::move(dropped));
    if (owned)
        kv_dispose(std::move(owned));
    if (listed)
        baseline = true;
    tell(changes);
    showDetails();
    host.pageStateChanged();
}

void imagePanel::tellListed(const kv_merge_result<imageObject> &merged, std::vector<kvImageChange> &changes)
{
    for (const auto &gone : merged.removed)
        changes.push_back(kv_image_change(*gone, gone->status, true));
    for (const imageObject *image : merged.added) {
        auto before = held.find(image->name.utf8_string());
        const wxString previous = before == held.end() ? wxString() : before->second->status;
        if (before == held.end() || previous != image->status)
            changes.push_back(kv_image_change(*image, previous));
    }
    if (held.empty())
        return;
    // what a failed answer hid and this one no longer lists has gone meanwhile
    for (const auto &entry : held)
        if (map.find(entry.first) == map.end())
            changes.push_back(kv_image_change(*entry.second, entry.second->status, true));
    std::vector<std::unique_ptr<imageObject>> done;
    for (auto &entry : held)
        done.push_back(std::move(entry.second));
    held.clear();
    kv_dispose_value(std::move(done));
}

void imagePanel::tell(std::vector<kvImageChange> &changes)
{
    if (changes.empty())
        return;
    // in name order, as the page lists them
    std::stable_sort(changes.begin(), changes.end(), [](const kvImageChange &a, const kvImageChange &b) {
        return a.name.utf8_string() < b.name.utf8_string();
    });
    for (const kvImageChange &change : changes) {
        wxLogMessage("%s", kv_image_change_text(change));
        kv_record_image_state line;
        line.name = change.name;
        line.state = change.state;
        line.previous = change.previous;
        line.info = change.info;
        line.reason = change.reason;
        line.percent = change.percent;
        line.offset = change.offset;
        line.length = change.length;
        line.hashes = change.hashes;
        kv_record_session().imageState(line);
    }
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
    const wxString text = image ? kv_image_details_text(*image) : wxString();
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

