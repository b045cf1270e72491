#include "kvListModel.h"

#include <algorithm>

namespace {

// Above this many row changes one reset is cheaper than per-row signals
// (each is a GTK row-inserted/deleted emission).
const size_t kStepwiseLimit = 256;

}  // namespace

kvListModel::kvListModel(unsigned columns, textFn text, iconFn icon, std::vector<bool> iconColumns)
    : wxDataViewVirtualListModel(0),
      columns(columns),
      text(std::move(text)),
      icon(std::move(icon)),
      iconColumns(std::move(iconColumns))
{
}

void kvListModel::addColumns(wxDataViewCtrl *view, const std::vector<wxString> &titles,
                             const std::vector<int> &widths)
{
    for (unsigned c = 0; c < titles.size(); c++) {
        const bool withIcon = hasIcon(c);
        wxDataViewRenderer *renderer = withIcon ? static_cast<wxDataViewRenderer *>(new wxDataViewIconTextRenderer())
                                                : new wxDataViewTextRenderer();
        // Widths are explicit (a default width makes GTK measure every row),
        // but never narrower than the heading with room for the sort arrow.
        const int width = std::max(widths[c], view->GetTextExtent(titles[c]).x + 40);
        auto *column = new wxDataViewColumn(titles[c], renderer, c, width, wxALIGN_LEFT,
                                            wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
        view->AppendColumn(column);
    }
}

bool kvListModel::hasIcon(unsigned column) const
{
    return icon && column < iconColumns.size() && iconColumns[column];
}

wxString kvListModel::GetColumnType(unsigned int column) const
{
    return hasIcon(column) ? wxString("wxDataViewIconText") : wxString("string");
}

const void *kvListModel::recordAt(unsigned viewRow) const
{
    if (viewRow >= rows.size())
        return nullptr;
    return sortColumn < 0 ? rows[viewRow] : rows[order[viewRow]];
}

const void *kvListModel::recordOf(const wxDataViewItem &item) const
{
    return item.IsOk() ? recordAt(GetRow(item)) : nullptr;
}

wxDataViewItem kvListModel::itemOf(const void *record) const
{
    if (!record)
        return wxDataViewItem();
    for (unsigned r = 0; r < rows.size(); r++)
        if (recordAt(r) == record)
            return GetItem(r);
    return wxDataViewItem();
}

const void *kvListModel::selected(const wxDataViewCtrl *view) const
{
    return recordOf(view->GetSelection());
}

void kvListModel::select(wxDataViewCtrl *view, const void *record)
{
    wxDataViewItem item = itemOf(record);
    if (item.IsOk())
        view->Select(item);
    else
        view->UnselectAll();
}

void kvListModel::GetValueByRow(wxVariant &variant, unsigned int row, unsigned int column) const
{
    const void *record = recordAt(row);
    if (!record) {
        variant = wxString();
        return;
    }
    if (hasIcon(column)) {
        const int index = icon(record, column);
        wxDataViewIconText value(text(record, column));
        if (index >= 0 && static_cast<size_t>(index) < icons.size())
            value.SetBitmapBundle(icons[index]);
        variant << value;
    } else {
        variant = text(record, column);
    }
}

void kvListModel::rebuildOrder()
{
    order.resize(rows.size());
    for (unsigned i = 0; i < order.size(); i++)
        order[i] = i;
}

void kvListModel::resort()
{
    rebuildOrder();
    if (sortColumn < 0)
        return;
    const unsigned column = static_cast<unsigned>(sortColumn);
    // stable: equal cells keep arrival order
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        int cmp = text(rows[a], column).Cmp(text(rows[b], column));
        return ascending ? cmp < 0 : cmp > 0;
    });
}

void kvListModel::change(wxDataViewCtrl *view, const std::unordered_set<const void *> &gone,
                         const std::vector<const void *> &added)
{
    if (gone.empty() && added.empty())
        return;
    const void *keep = view ? selected(view) : nullptr;
    if (gone.count(keep))
        keep = nullptr;
    const bool stepwise = sortColumn < 0 && gone.size() + added.size() <= kStepwiseLimit;
    wxArrayInt deleted;
    if (stepwise && !gone.empty())
        for (unsigned r = 0; r < rows.size(); r++)
            if (gone.count(rows[r]))
                deleted.push_back(static_cast<int>(r));
    if (!gone.empty())
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const void *r) { return gone.count(r) != 0; }),
                   rows.end());
    rows.insert(rows.end(), added.begin(), added.end());
    if (sortColumn >= 0)
        resort();
    if (stepwise) {
        if (!deleted.empty())
            RowsDeleted(deleted);
        for (size_t i = 0; i < added.size(); i++)
            RowAppended();
    } else {
        Reset(size());
    }
    if (view && keep && view->GetSelection() != itemOf(keep))
        select(view, keep);
}

void kvListModel::clear(wxDataViewCtrl *view)
{
    if (rows.empty())
        return;
    std::unordered_set<const void *> gone(rows.begin(), rows.end());
    change(view, gone, {});
}

void kvListModel::sortBy(wxDataViewCtrl *view)
{
    const void *keep = selected(view);
    wxDataViewColumn *column = view->GetSortingColumn();
    sortColumn = column ? static_cast<int>(column->GetModelColumn()) : -1;
    ascending = column ? column->IsSortOrderAscending() : true;
    resort();
    Reset(size());
    if (keep)
        select(view, keep);
}
