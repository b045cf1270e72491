/*
 * Serves a wxDataViewCtrl from records held as opaque pointers, each text, icon and progress value
 * obtained through the column definitions. rows keeps the records in arrival order, numbers holds
 * each row's arrival number in increasing order, and index maps a record to its number, so a
 * record's position is found by binary search. When a column is sorted, order maps view rows to
 * positions and rowOf maps back. change, changed and clear edit the rows and tell the view either
 * row by row or with one reset, with inChange set throughout and the selection kept by record.
 */
#include "kvListModel.h"

#include <algorithm>

#include "kvIconTextCell.h"

namespace {

// Above this many row changes one reset is cheaper than per-row signals
// (each is a GTK row-inserted/deleted/changed emission).
const size_t kStepwiseLimit = 256;

// Sets a flag for the life of a scope.
class flagScope {
public:
    // The previous value is restored rather than false, so a nested scope (change calling reset,
    // reset calling select) leaves the flag true until the outermost scope ends.
    explicit flagScope(bool &flag) : flag(flag), before(flag) { flag = true; }
    ~flagScope() { flag = before; }

private:
    bool &flag;
    bool before;
};

}  // namespace

kvListModel::kvListModel(std::vector<column> columns)
    : wxDataViewVirtualListModel(0), columns(std::move(columns))
{
}

void kvListModel::addColumns(wxDataViewCtrl *view)
{
    for (unsigned c = 0; c < columns.size(); c++) {
        const column &def = columns[c];
        wxDataViewRenderer *renderer = nullptr;
        switch (def.kind) {
        case kvCellKind::iconText: renderer = new wxDataViewIconTextRenderer(); break;
        case kvCellKind::progress: renderer = new wxDataViewProgressRenderer(); break;
        default: renderer = new wxDataViewTextRenderer(); break;
        }
        // Widths are explicit (a default width makes GTK measure every row),
        // but never narrower than the heading with room for the sort arrow.
        const int width = std::max(def.width, view->GetTextExtent(def.title).x + 40);
        auto *column = new wxDataViewColumn(def.title, renderer, c, width, wxALIGN_LEFT,
                                            wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
        view->AppendColumn(column);
        if (def.kind == kvCellKind::iconText)
            kvUseIconTextCell(column, icons, [this, c](unsigned row, wxString &text, int &icon) {
                const void *record = recordAt(row);
                text = record ? columns[c].text(record) : wxString();
                icon = record ? columns[c].icon(record) : -1;
            });
    }
}

wxString kvListModel::GetColumnType(unsigned int column) const
{
    // A column number past the definitions is reported as text.
    switch (column < columns.size() ? columns[column].kind : kvCellKind::text) {
    case kvCellKind::iconText: return "wxDataViewIconText";
    case kvCellKind::progress: return "long";
    default: return "string";
    }
}

const void *kvListModel::recordAt(unsigned viewRow) const
{
    if (viewRow >= rows.size())
        return nullptr;
    // Without a sort column a view row is the arrival position itself.
    return sortColumn < 0 ? rows[viewRow] : rows[order[viewRow]];
}

const void *kvListModel::recordOf(const wxDataViewItem &item) const
{
    return item.IsOk() ? recordAt(GetRow(item)) : nullptr;
}

wxDataViewItem kvListModel::itemOf(const void *record) const
{
    const long i = arrivalOf(record);
    if (i < 0)
        return wxDataViewItem();
    return GetItem(viewRow(static_cast<unsigned>(i)));
}

long kvListModel::arrivalOf(const void *record) const
{
    // A null record is treated as not listed.
    auto found = record ? index.find(record) : index.end();
    if (found == index.end())
        return -1;
    // numbers only grows (nextNumber increments on each append and drop keeps the order), so
    // lower_bound finds the position: numbers {3, 7, 9} and a record numbered 7 give 1.
    auto at = std::lower_bound(numbers.begin(), numbers.end(), found->second);
    return static_cast<long>(at - numbers.begin());
}

const void *kvListModel::selected(const wxDataViewCtrl *view) const
{
    return view ? recordOf(view->GetSelection()) : nullptr;
}

void kvListModel::select(wxDataViewCtrl *view, const void *record)
{
    // The selection signal this causes arrives while inChange is true.
    flagScope scope(inChange);
    wxDataViewItem item = itemOf(record);
    if (item.IsOk())
        view->Select(item);
    else
        view->UnselectAll();
}

void kvListModel::GetValueByRow(wxVariant &variant, unsigned int row, unsigned int c) const
{
    const void *record = recordAt(row);
    // A row past the end or an unknown column shows an empty string.
    if (!record || c >= columns.size()) {
        variant = wxString();
        return;
    }
    const column &def = columns[c];
    switch (def.kind) {
    case kvCellKind::iconText: {
        const int i = def.icon(record);
        wxDataViewIconText value(def.text(record));
        if (i >= 0 && static_cast<size_t>(i) < icons.size())
            value.SetBitmapBundle(icons[i]);
        variant << value;
        break;
    }
    case kvCellKind::progress:
        // Clamped to 0..100: 130 shows 100 and -5 shows 0.
        variant = static_cast<long>(std::min(std::max(def.progress(record), 0), 100));
        break;
    default: variant = def.text(record); break;
    }
}

// at must be sorted ascending and without repeats, as change gives it; the index entries go before
// the rows shift.
void kvListModel::drop(const std::vector<unsigned> &at)
{
    if (at.empty())
        return;
    for (unsigned i : at)
        index.erase(rows[i]);
    // the oldest rows going (a queue draining) leave from the front
    if (at.back() + 1 == at.size()) {
        rows.erase(rows.begin(), rows.begin() + at.size());
        numbers.erase(numbers.begin(), numbers.begin() + at.size());
        return;
    }
    // Compacts from the first dropped row: rows a b c d e with at {1, 3} become a c e.
    size_t to = at.front(), next = 0;
    for (size_t from = at.front(); from < rows.size(); from++) {
        if (next < at.size() && at[next] == from) {
            next++;
            continue;
        }
        rows[to] = rows[from];
        numbers[to] = numbers[from];
        to++;
    }
    rows.resize(to);
    numbers.resize(to);
}

void kvListModel::resort()
{
    order.resize(rows.size());
    for (unsigned i = 0; i < order.size(); i++)
        order[i] = i;
    if (sortColumn >= 0) {
        const column &def = columns[static_cast<unsigned>(sortColumn)];
        // one text per row, then a stable sort (equal cells keep arrival order)
        std::vector<wxString> keys;
        keys.reserve(rows.size());
        for (const void *r : rows)
            keys.push_back(def.text(r));
        std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
            int cmp = keys[a].Cmp(keys[b]);
            return ascending ? cmp < 0 : cmp > 0;
        });
    }
    // rowOf inverts order: order {2, 0, 1} gives rowOf {1, 2, 0}.
    rowOf.resize(rows.size());
    for (unsigned v = 0; v < order.size(); v++)
        rowOf[order[v]] = v;
}

void kvListModel::reset(wxDataViewCtrl *view, const void *keep)
{
    flagScope scope(inChange);
    Reset(size());
    if (view) {
        if (keep)
            select(view, keep);
        else
            view->UnselectAll();
    }
}

void kvListModel::change(wxDataViewCtrl *view, const std::unordered_set<const void *> &gone,
                         const std::vector<const void *> &added)
{
    if (gone.empty() && added.empty())
        return;
    flagScope scope(inChange);
    // The selection and cursor are kept as records, since row positions shift below.
    const void *keep = selected(view);
    const void *cursor = view ? recordOf(view->GetCurrentItem()) : nullptr;
    // Deleting the selected row or the cursor row makes GTK select a
    // neighbour (its selection signal comes while changing() is true, so no
    // page acts on it); the selection is put back as it was afterwards. A
    // reset instead would cost a draining Queue, whose first row is often the
    // cursor's, one rebuild of every row per command.
    const bool touchesSelection = gone.count(keep) != 0 || (cursor && gone.count(cursor) != 0);
    // A selected record that leaves has nothing to return to.
    if (gone.count(keep))
        keep = nullptr;
    // Per-row signals use arrival positions, which match view rows only when unsorted; 200 gone
    // and 100 added (300 > 256) take the reset instead.
    const bool stepwise = sortColumn < 0 && gone.size() + added.size() <= kStepwiseLimit;
    std::vector<unsigned> at;
    at.reserve(gone.size());
    for (const void *record : gone) {
        const long i = arrivalOf(record);
        // Records not in the list are skipped.
        if (i >= 0)
            at.push_back(static_cast<unsigned>(i));
    }
    std::sort(at.begin(), at.end());
    wxArrayInt deleted;
    // The deleted positions are copied before drop renumbers the rows.
    if (stepwise)
        for (unsigned i : at)
            deleted.push_back(static_cast<int>(i));
    drop(at);
    for (const void *record : added) {
        // Each new record takes the next arrival number, keeping numbers increasing.
        rows.push_back(record);
        numbers.push_back(nextNumber);
        index[record] = nextNumber++;
    }
    if (sortColumn >= 0)
        resort();
    if (!stepwise) {
        reset(view, keep);
        return;
    }
    // The view is told after the data changed: deletions at their former positions, then one
    // append per added record.
    if (!deleted.empty())
        RowsDeleted(deleted);
    for (size_t i = 0; i < added.size(); i++)
        RowAppended();
    // Returns the selection GTK moved to a neighbour, or clears it when the selected or cursor row
    // left with nothing to reselect.
    if (view && keep && view->GetSelection() != itemOf(keep))
        select(view, keep);
    else if (view && !keep && touchesSelection && view->GetSelectedItemsCount() > 0)
        view->UnselectAll();
}

void kvListModel::clear(wxDataViewCtrl *view)
{
    if (rows.empty())
        return;
    // Everything goes through change so the reset-or-stepwise choice and the selection handling
    // are the same.
    std::unordered_set<const void *> gone(rows.begin(), rows.end());
    change(view, gone, {});
}

void kvListModel::changed(wxDataViewCtrl *view, const std::vector<const void *> &records)
{
    if (records.empty())
        return;
    flagScope scope(inChange);
    // In a sorted list a changed text can move rows, so it is resorted and reset instead of
    // signalling rows.
    if (sortColumn >= 0 || records.size() > kStepwiseLimit) {
        const void *keep = selected(view);
        if (sortColumn >= 0)
            resort();
        reset(view, keep);
        return;
    }
    for (const void *record : records) {
        const long i = arrivalOf(record);
        if (i >= 0)
            RowChanged(viewRow(static_cast<unsigned>(i)));
    }
}

void kvListModel::sortBy(wxDataViewCtrl *view)
{
    const void *keep = selected(view);
    wxDataViewColumn *column = view->GetSortingColumn();
    // No sorting column means arrival order, ascending.
    sortColumn = column ? static_cast<int>(column->GetModelColumn()) : -1;
    ascending = column ? column->IsSortOrderAscending() : true;
    resort();
    reset(view, keep);
}
