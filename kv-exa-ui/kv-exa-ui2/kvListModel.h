// The model behind the list pages' data-view controls: a virtual list over a
// vector of borrowed record pointers, so that tens of thousands of rows cost
// one vector and no per-row widget data (GTK then only asks for the rows it
// draws). The page owns the records and tells the model when they come and
// go; the model never frees them.
//
// Rows are kept in arrival order (new rows at the end, earlier rows keep
// their place). Clicking a column header sorts the view by that column's
// text; the order is kept across changes until the sort is removed.
#ifndef KVLISTMODEL_H
#define KVLISTMODEL_H

#include <functional>
#include <unordered_set>
#include <vector>

#include <wx/dataview.h>

class kvListModel : public wxDataViewVirtualListModel {
public:
    // The text of a cell, and the index of its icon in the icon list (-1 for
    // a plain text cell).
    typedef std::function<const wxString &(const void *record, unsigned column)> textFn;
    typedef std::function<int(const void *record, unsigned column)> iconFn;

    // iconColumns[c]: column c shows an icon beside its text.
    kvListModel(unsigned columns, textFn text, iconFn icon = iconFn(), std::vector<bool> iconColumns = {});

    void setIcons(const std::vector<wxBitmapBundle> &list) { icons = list; }

    // Adds columns to view: one per model column, titles in order; icon
    // columns get an icon-and-text renderer. Widths are explicit: a
    // column of default width makes GTK measure every row.
    void addColumns(wxDataViewCtrl *view, const std::vector<wxString> &titles, const std::vector<int> &widths);

    // Batch change: drops the records in gone, then appends added (in order).
    // Keeps the selection of view (when its record stays) and, when the view
    // is unsorted and the change is small, the scroll position.
    void change(wxDataViewCtrl *view, const std::unordered_set<const void *> &gone,
                const std::vector<const void *> &added);
    void clear(wxDataViewCtrl *view);
    // Shows a merge result (kv_merge.h): the rows of its removed records go,
    // rows for its added records are appended.
    template <class Result>
    void show(wxDataViewCtrl *view, const Result &result)
    {
        if (!result.changed())
            return;
        std::unordered_set<const void *> gone;
        for (auto &record : result.removed)
            gone.insert(record.get());
        change(view, gone, {result.added.begin(), result.added.end()});
    }

    unsigned size() const { return static_cast<unsigned>(rows.size()); }
    // Records in arrival order.
    const std::vector<const void *> &records() const { return rows; }
    // The record shown at a view row; null when out of range.
    const void *recordAt(unsigned viewRow) const;
    const void *recordOf(const wxDataViewItem &item) const;
    wxDataViewItem itemOf(const void *record) const;
    const void *selected(const wxDataViewCtrl *view) const;
    void select(wxDataViewCtrl *view, const void *record);

    // Call from the view's wxEVT_DATAVIEW_COLUMN_SORTED handler.
    void sortBy(wxDataViewCtrl *view);

    // wxDataViewVirtualListModel
    unsigned int GetColumnCount() const override { return columns; }
    wxString GetColumnType(unsigned int column) const override;
    void GetValueByRow(wxVariant &variant, unsigned int row, unsigned int column) const override;
    bool SetValueByRow(const wxVariant &, unsigned int, unsigned int) override { return false; }
    // The view order is the model's own; GTK must not sort it again.
    bool HasDefaultCompare() const override { return false; }

private:
    bool hasIcon(unsigned column) const;
    void resort();
    void rebuildOrder();

    unsigned columns;
    textFn text;
    iconFn icon;
    std::vector<bool> iconColumns;
    std::vector<wxBitmapBundle> icons;
    std::vector<const void *> rows;   // arrival order
    std::vector<unsigned> order;      // view row -> index in rows (when sorted)
    int sortColumn = -1;
    bool ascending = true;
};

#endif
