#include "targetPanel.h"


#include <wx/dataview.h>
#include <wx/sizer.h>

#include "examinerApp.h"
#include "examinerFrame.h"
#include "kvListModel.h"
#include "listSearch.h"
#include "kv_events.h"
#include "kv_filter.h"
#include "kv_json.h"
#include "kv_merge.h"
#include "subjectCommandLines.h"
#include "subjectPanel.h"

namespace {

const wxString &activeText(const void *record, unsigned column)
{
    const auto *a = static_cast<const activeObject *>(record);
    switch (column) {
    case 0: return a->subject.hostName;
    case 1: return a->subject.hostUrl;
    case 2: return a->target.name;
    case 3: return a->target.size;
    case 4: return a->target.mountPid;
    default: return a->target.mountPath;
    }
}

}  // namespace

targetPanel::targetPanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel")
{
    search = new listSearch(this, idTargetSearch, [this] { refreshActive(); });
    view = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_ROW_LINES);
    model = new kvListModel(6, activeText);
    view->AssociateModel(model);
    model->DecRef();
    model->addColumns(view, {"host name", "host url", "device name", "device size", "mount pid", "mount path"},
                      {160, 200, 160, 110, 90, 260});

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(search, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 3);
    sizer->Add(view, 1, wxEXPAND | wxALL, 3);
    SetSizer(sizer);

    view->Bind(wxEVT_DATAVIEW_COLUMN_SORTED, &targetPanel::onSorted, this);
}

targetPanel::~targetPanel()
{
    model->clear(nullptr);
}

void targetPanel::refreshActive()
{
    examinerApp &app = wxGetApp();
    kv_subject_enqueue(kv_active_command(app.exaPath), kv_exa_cache_active_cb);
    kv_subject_enqueue(kv_active_command(app.acePath), kv_ace_cache_active_cb);
}

void targetPanel::applyActiveCache(kvTool tool, kv_json_obj *doc)
{
    kv_active_map &map = maps[tool];
    kv_merge_result<activeObject> result = kv_merge_answer(map, doc != nullptr, [&](kv_active_map &fresh) {
        kv_filter filter(search->GetValue().utf8_string());
        kv_active_cache_load(doc, &filter, fresh, &map);
    });
    kv_json_obj_free(&doc);
    model->show(view, result);
    if (examinerFrame *frame = wxGetApp().frame.load())
        if (frame->GetMenuBar())
            examinerFrame::enableActiveItems(frame->GetMenuBar(), model->size() > 0);
}

std::vector<activeObject *> targetPanel::actives() const
{
    std::vector<activeObject *> out;
    for (unsigned r = 0; r < model->size(); r++)
        out.push_back(const_cast<activeObject *>(static_cast<const activeObject *>(model->recordAt(r))));
    return out;
}

bool targetPanel::isAce(const activeObject &active) const
{
    return maps[kvToolAce].count(active.key) != 0;
}

void targetPanel::onSorted(wxDataViewEvent &)
{
    model->sortBy(view);
}

void kv_exa_cache_active_cb(kv_work *, int status, dyn_buffer *output)
{
    kv_cache_post(status, output, EVT_EXA_CACHE_ACTIVE, "failed to decode target list");
}

void kv_ace_cache_active_cb(kv_work *, int status, dyn_buffer *output)
{
    kv_cache_post(status, output, EVT_ACE_CACHE_ACTIVE, "failed to decode target list");
}
