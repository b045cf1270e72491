// The model behind the list pages' data-view controls: a virtual list over a
// vector of borrowed record pointers, so that tens of thousands of rows cost
// one vector and no per-row widget data (GTK then only asks for the rows it
// draws). The page owns the records and tells the model when they come, go
// or change; the model never frees them.
//
// A page declares its columns once, as a table (kvColumn: title, width, and
// how a record gives the cell: text, icon and text, or a progress bar), and
// uses the typed model kvList<Record>.
//
// Rows are kept in arrival order (new rows at the end, earlier rows keep
// their place). Each record holds an arrival number that never changes, so
// finding a record's row is a binary search and dropping the oldest rows
// (a queue draining) costs no renumbering of the others. Clicking a column header sorts the view by that column's
// text; the order is kept across changes until the sort is removed.
//
// Selection: a row deleted under the selection (or under GTK's cursor) never
// hands the selection to a neighbour row, and GTK never sees the selection
// of a row that is already gone (GTK emits its selection signal while rows
// are deleted; the toolkit then reads the selection through the model).
// While the model changes rows, changing() is true: selection events seen
// then are not the examiner's.
#ifndef KVLISTMODEL_H
#define KVLISTMODEL_H

#include <functional>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/dataview.h>

enum class kvCellKind { text, iconText, progress };

class kvListModel : public wxDataViewVirtualListModel {
public:
    // One column: its title and width, its kind, and the cell of a record:
    // text (every kind: the shown text, the sort key and what screen readers
    // read), icon (iconText: index in the icon list, -1 for none) and
    // progress (progress: 0..100; larger values draw a full bar).
    struct column {
        wxString title;
        int width;
        kvCellKind kind;
        std::function<wxString(const void *record)> text;
        std::function<int(const void *record)> icon;
        std::function<int(const void *record)> progress;
    };

    explicit kvListModel(std::vector<column> columns);

    // Call before addColumns.
    void setIcons(const std::vector<wxBitmapBundle> &list) { icons = list; }
    // Adds a view column for every model column, in order. Widths are
    // explicit (a column of default width makes GTK measure every row), but
    // never narrower than the heading. Icon-and-text cells are read by
    // screen readers as their text (kvIconTextCell.h).
    void addColumns(wxDataViewCtrl *view);

    // Batch change: drops the records in gone, then appends added (in order).
    // Keeps the selection of view when its record stays (and nothing is
    // selected when it goes) and, when the view is unsorted and the change is
    // small, the scroll position.
    void change(wxDataViewCtrl *view, const std::unordered_set<const void *> &gone,
                const std::vector<const void *> &added);
    void clear(wxDataViewCtrl *view);
    // The rows of these records show new values: the view redraws them and
    // screen readers are told (a sorted view is sorted again).
    void changed(wxDataViewCtrl *view, const std::vector<const void *> &records);
    bool changing() const { return inChange; }

    unsigned size() const { return static_cast<unsigned>(rows.size()); }
    // Records in arrival order.
    const std::deque<const void *> &records() const { return rows; }
    // The record shown at a view row; null when out of range.
    const void *recordAt(unsigned viewRow) const;
    const void *recordOf(const wxDataViewItem &item) const;
    wxDataViewItem itemOf(const void *record) const;
    const void *selected(const wxDataViewCtrl *view) const;
    void select(wxDataViewCtrl *view, const void *record);
    bool contains(const void *record) const { return index.count(record) != 0; }

    // Call from the view's wxEVT_DATAVIEW_COLUMN_SORTED handler.
    void sortBy(wxDataViewCtrl *view);

    // wxDataViewVirtualListModel
    unsigned int GetColumnCount() const override { return static_cast<unsigned>(columns.size()); }
    wxString GetColumnType(unsigned int column) const override;
    void GetValueByRow(wxVariant &variant, unsigned int row, unsigned int column) const override;
    bool SetValueByRow(const wxVariant &, unsigned int, unsigned int) override { return false; }
    // The view order is the model's own; GTK must not sort it again.
    bool HasDefaultCompare() const override { return false; }

private:
    void resort();
    // The arrival index of a listed record; -1 when it is not listed.
    long arrivalOf(const void *record) const;
    // Drops the rows at these arrival indices (ascending).
    void drop(const std::vector<unsigned> &at);
    // The view row of arrival index i.
    unsigned viewRow(unsigned i) const { return sortColumn < 0 ? i : rowOf[i]; }
    // Runs f with changing() true, with the view's selection taken away
    // first when f may delete it; reselects keep (when still listed).
    void reset(wxDataViewCtrl *view, const void *keep);

    std::vector<column> columns;
    std::vector<wxBitmapBundle> icons;
    std::deque<const void *> rows;    // arrival order
    std::deque<uint64_t> numbers;     // the arrival number of each row, ascending
    std::unordered_map<const void *, uint64_t> index;  // record -> arrival number
    uint64_t nextNumber = 0;
    std::vector<unsigned> order;      // view row -> arrival index (when sorted)
    std::vector<unsigned> rowOf;      // arrival index -> view row (when sorted)
    int sortColumn = -1;
    bool ascending = true;
    bool inChange = false;
};

// A column of a typed list: cells are given as functions of the record.
template <class Record>
struct kvColumn {
    wxString title;
    int width;
    std::function<wxString(const Record &)> text;
    std::function<int(const Record &)> icon = nullptr;      // set: icon and text
    std::function<int(const Record &)> progress = nullptr;  // set: progress bar
};

// The typed face of the model: a page lists records of one type.
template <class Record>
class kvList : public kvListModel {
public:
    explicit kvList(const std::vector<kvColumn<Record>> &table) : kvListModel(untyped(table)) {}

    Record *recordAt(unsigned viewRow) const { return cast(kvListModel::recordAt(viewRow)); }
    Record *selected(const wxDataViewCtrl *view) const { return cast(kvListModel::selected(view)); }
    // Records in row order (the order the examiner sees).
    std::vector<Record *> shown() const
    {
        std::vector<Record *> out;
        out.reserve(size());
        for (unsigned r = 0; r < size(); r++)
            out.push_back(recordAt(r));
        return out;
    }
    void change(wxDataViewCtrl *view, const std::unordered_set<const void *> &gone,
                const std::vector<Record *> &added)
    {
        kvListModel::change(view, gone, std::vector<const void *>(added.begin(), added.end()));
    }
    void changed(wxDataViewCtrl *view, const std::vector<Record *> &records)
    {
        kvListModel::changed(view, std::vector<const void *>(records.begin(), records.end()));
    }

private:
    static Record *cast(const void *record) { return const_cast<Record *>(static_cast<const Record *>(record)); }
    static std::vector<column> untyped(const std::vector<kvColumn<Record>> &table)
    {
        std::vector<column> out;
        for (const kvColumn<Record> &c : table) {
            column u{c.title, c.width, kvCellKind::text, nullptr, nullptr, nullptr};
            auto text = c.text;
            u.text = [text](const void *r) { return text(*static_cast<const Record *>(r)); };
            if (c.icon) {
                auto icon = c.icon;
                u.kind = kvCellKind::iconText;
                u.icon = [icon](const void *r) { return icon(*static_cast<const Record *>(r)); };
            } else if (c.progress) {
                auto progress = c.progress;
                u.kind = kvCellKind::progress;
                u.progress = [progress](const void *r) { return progress(*static_cast<const Record *>(r)); };
            }
            out.push_back(std::move(u));
        }
        return out;
    }
};

#endif
