#include "targetPanel.h"

#include <wx/dataview.h>
#include <wx/sizer.h>

#include "kv_dispose.h"
#include "kv_events.h"
#include "kv_filter.h"
#include "kv_json.h"
#include "kv_merge.h"
#include "listSearch.h"
#include "queuePanel.h"
#include "subjectCommandLines.h"

namespace {

const std::vector<kvColumn<activeObject>> &activeColumns()
{
    static const std::vector<kvColumn<activeObject>> table = {
        {"host name", 160, [](const activeObject &a) { return a.subject.hostName; }},
        {"host url", 200, [](const activeObject &a) { return a.subject.hostUrl; }},
        {"device name", 160, [](const activeObject &a) { return a.target.name; }},
        {"device size", 110, [](const activeObject &a) { return a.target.size; }},
        {"mount pid", 90, [](const activeObject &a) { return a.target.mountPid; }},
        {"mount path", 260, [](const activeObject &a) { return a.target.mountPath; }},
    };
    return table;
}

// The fields the search looks at: host name, host url, device name, size
// text, mount pid, mount path.
bool searched(const kv_filter &filter, const activeObject &a)
{
    if (!filter.active())
        return true;
    const wxString *fields[] = {&a.subject.hostName, &a.subject.hostUrl, &a.target.name,
                                &a.target.size,      &a.target.mountPid, &a.target.mountPath};
    if (!filter.readsText()) {
        for (const wxString *field : fields)
            if (!field->empty())
                return true;
        return false;
    }
    return filter.matches({fields[0]->utf8_str().data(), fields[1]->utf8_str().data(), fields[2]->utf8_str().data(),
                           fields[3]->utf8_str().data(), fields[4]->utf8_str().data(),
                           fields[5]->utf8_str().data()});
}

// The active targets' answers: the records are built on the worker thread,
// the GUI thread only merges them.
template <kvTool tool>
struct activeCache : kvQuery<activeCache<tool>, kvActiveAnswer, targetPanel> {
    static constexpr const char *failure = "failed to decode target list";
    static void fill(kv_json_obj *doc, kv_active_map &records) { kv_active_cache_load(doc, nullptr, records); }
    static void apply(targetPanel &to, kvActiveAnswer *loaded) { to.applyActiveCache(tool, loaded); }
};

}  // namespace

targetPanel::targetPanel(wxWindow *parent, pageHost &host)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"), host(host)
{
    search = new listSearch(this, idTargetSearch, [this] { refreshActive(); });
    view = rows.create(this, activeColumns());
    rows.searchWith(search, searched);

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(search, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    sizer->Add(view, 1, wxEXPAND | wxALL, 3);
    SetSizer(sizer);
}

targetPanel::~targetPanel() = default;

void targetPanel::refreshActive()
{
    host.enqueue(kv_active_command(host.toolPath(kvToolExa)), kv_answer_cb<activeCache<kvToolExa>>, nullptr, KV_QUEUE_QUERY);
    host.enqueue(kv_active_command(host.toolPath(kvToolAce)), kv_answer_cb<activeCache<kvToolAce>>, nullptr, KV_QUEUE_QUERY);
}

void targetPanel::applyActiveCache(kvTool tool, kvActiveAnswer *answer)
{
    std::unique_ptr<kvActiveAnswer> owned(answer);
    if (owned && owned->records) {
        kv_active_map &map = maps[tool];
        kv_merge_result<activeObject> merged = kv_merge_by_key(map, *owned->records);
        kv_dispose_value(rows.apply(map, std::move(merged)));
        kv_dispose(std::move(owned));
    }
    // a failed query (reported) keeps the rows until a good answer arrives
    host.pageStateChanged();
}

activeObject *targetPanel::selectedActive() const
{
    return rows.selected();
}

std::vector<activeObject *> targetPanel::actives() const
{
    return rows.shown();
}

activeObject *targetPanel::findActive(const std::string &key) const
{
    for (const kv_active_map &map : {std::cref(maps[kvToolAce]), std::cref(maps[kvToolExa])}) {
        auto found = map.find(key);
        if (found != map.end())
            return found->second.get();
    }
    return nullptr;
}

bool targetPanel::isAce(const activeObject &active) const
{
    return maps[kvToolAce].count(active.key) != 0;
}

