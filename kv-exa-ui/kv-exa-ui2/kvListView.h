// A list page's table: the data-view control and its virtual model
// (kvListModel.h) as one object. It
// - builds the view with the page's column table and binds the header's
//   sorting to the model,
// - applies a merge result (kv_merge.h) by one rule: the removed records
//   that were shown leave the view, the added ones are appended, the
//   updated ones that are shown are redrawn; the removed records come back
//   to the caller to free once the view has let go of them,
// - lets go of every record when it goes (before the window tree, and so
//   the view, is torn down: the view never reads a freed record).
//
// kvSearchedListView is the table of a page that keeps every record of a
// tool's answer but shows only those its search field keeps: after a merge
// the kept records that no longer match leave the view too, and the records
// that match but are not shown yet are appended, in key order.
//
// The page owns the records; the view only borrows them.
#ifndef KVLISTVIEW_H
#define KVLISTVIEW_H

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/dataview.h>
#include <wx/srchctrl.h>

#include "kvListModel.h"
#include "kv_filter.h"
#include "kv_merge.h"
#include "kv_shown.h"

template <class Record>
class kvListView {
public:
    kvListView() = default;
    kvListView(const kvListView &) = delete;
    kvListView &operator=(const kvListView &) = delete;
    // Lets go of every record: the view may outlive this object (it goes
    // with the window tree) but shows nothing any more.
    ~kvListView()
    {
        if (rows)
            rows->clear(nullptr);
    }

    // Builds the view in parent with the page's columns (icons for its
    // icon-and-text columns). Call once, from the page's constructor.
    wxDataViewCtrl *create(wxWindow *parent, const std::vector<kvColumn<Record>> &columns,
                           const std::vector<wxBitmapBundle> &icons = {}, wxWindowID id = wxID_ANY,
                           long style = wxDV_SINGLE | wxDV_ROW_LINES, const wxSize &size = wxDefaultSize)
    {
        ctrl = new wxDataViewCtrl(parent, id, wxDefaultPosition, size, style);
        rows = new kvList<Record>(columns);
        rows->setIcons(icons);
        ctrl->AssociateModel(rows);
        rows->DecRef();  // the view holds the model
        rows->addColumns(ctrl);
        ctrl->Bind(wxEVT_DATAVIEW_COLUMN_SORTED, [this](wxDataViewEvent &) { rows->sortBy(ctrl); });
        return ctrl;
    }

    wxDataViewCtrl *view() const { return ctrl; }
    kvList<Record> &model() const { return *rows; }

    unsigned size() const { return rows->size(); }
    bool contains(const Record *record) const { return rows->contains(record); }
    // True while the model changes rows: selection events seen then are not
    // the examiner's.
    bool changing() const { return rows->changing(); }
    Record *selected() const { return rows->selected(ctrl); }
    void select(const Record *record) { rows->select(ctrl, record); }
    // Records in row order (the order the examiner sees).
    std::vector<Record *> shown() const { return rows->shown(); }

    void append(const std::vector<Record *> &records) { rows->change(ctrl, {}, records); }
    void remove(const std::unordered_set<const void *> &records) { rows->change(ctrl, records, {}); }
    void clear() { rows->clear(ctrl); }
    // These records show new values; records not listed are skipped.
    void redraw(const std::vector<Record *> &records)
    {
        std::vector<Record *> listed;
        for (Record *record : records)
            if (rows->contains(record))
                listed.push_back(record);
        rows->changed(ctrl, listed);
    }

    // Applies a merge of the page's records; the removed ones come back,
    // no longer shown, for the caller to free.
    std::vector<std::unique_ptr<Record>> apply(kv_merge_result<Record> &&merged)
    {
        kv_view_change<Record> change;
        for (auto &record : merged.removed)
            if (rows->contains(record.get()))
                change.gone.insert(record.get());
        change.freed = std::move(merged.removed);
        change.added = std::move(merged.added);
        change.updated = std::move(merged.updated);
        return show(std::move(change));
    }

protected:
    std::vector<std::unique_ptr<Record>> show(kv_view_change<Record> &&change)
    {
        rows->change(ctrl, change.gone, change.added);
        redraw(change.updated);
        return std::move(change.freed);
    }

    wxDataViewCtrl *ctrl = nullptr;
    kvList<Record> *rows = nullptr;  // reference held by the view
};

template <class Record>
class kvSearchedListView : public kvListView<Record> {
public:
    // Whether the search filter keeps a record.
    using searchFn = std::function<bool(const kv_filter &, const Record &)>;

    // search: the page's search field, whose text is read at every merge.
    void searchWith(const wxSearchCtrl *field, searchFn fn)
    {
        search = field;
        searched = std::move(fn);
    }

    // Applies a merge into all (the page's map after the merge): the same
    // rule as the plain view, and the search decides again for every
    // record of all.
    template <class Key, class Compare>
    std::vector<std::unique_ptr<Record>> apply(const std::map<Key, std::unique_ptr<Record>, Compare> &all,
                                               kv_merge_result<Record> &&merged)
    {
        const kv_filter filter(search ? search->GetValue().utf8_string() : std::string());
        auto isShown = [this](const Record *record) { return this->rows->contains(record); };
        auto match = [&](const Record &record) { return !searched || searched(filter, record); };
        return this->show(kv_view_after_merge(all, std::move(merged), isShown, match));
    }

private:
    const wxSearchCtrl *search = nullptr;
    searchFn searched;
};

#endif
