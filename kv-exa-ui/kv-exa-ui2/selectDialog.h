// The two-list selection dialog of every multi-object operation: candidates
// on the left, chosen objects on the right, four move buttons between them,
// "Select" and "Cancel" beneath. The dialog only shows objects (borrowed
// from the page that lists them); it never creates, changes or frees one.
//
// A subclass supplies the title, the column headings and the texts of a
// row; everything else is here. "Select" with an empty right list ends as
// a cancel, so an OK result always comes with at least one chosen object.
#ifndef SELECTDIALOG_H
#define SELECTDIALOG_H

#include <functional>
#include <memory>
#include <vector>

#include <wx/dialog.h>
#include <wx/dynarray.h>

class wxListCtrl;
class wxListEvent;
class wxButton;
class wxBoxSizer;

class selectDialog : public wxDialog {
public:
    enum {
        idLeftList = 6045,
        idRightList = 6046,
        idMoveRight = 6047,      // ">"
        idMoveAllRight = 6048,   // ">>"
        idMoveLeft = 6049,       // "<"
        idMoveAllLeft = 6050,    // "<<"
        idSelect = 6051,
    };

    selectDialog(wxWindow *parent, wxWindowID id, const wxString &title);

    // Appends a row showing object at the end of the right / left list.
    virtual void addChosenRow(void *object);
    virtual void addCandidateRow(void *object);
    // Appends the object of every right-list row, top to bottom.
    void getChosen(wxArrayPtrVoid &chosen) const;

    wxListCtrl *leftList() const { return left; }
    wxListCtrl *rightList() const { return right; }
    // Runs the procedure of one move button (one of the ids above).
    void move(int buttonId);
    // What "Select" ends the dialog with: OK with a chosen object, else cancel.
    int selectResult() const;

protected:
    // Called by the subclass constructor: headings of both lists, then the
    // candidates in array order, then the button states.
    void populate(const std::vector<wxString> &headings, const wxArrayPtrVoid &candidates);
    // The texts of the row that shows object, in column order.
    virtual std::vector<wxString> rowTexts(const void *object) const = 0;

private:
    void addRow(wxListCtrl *list, void *object);
    void updateButtons();
    void onMove(wxCommandEvent &event);
    void onSelect(wxCommandEvent &event);
    void onListSelection(wxListEvent &event);

    wxListCtrl *left = nullptr;
    wxListCtrl *right = nullptr;
    wxButton *moveAllLeft = nullptr;
    wxButton *moveLeft = nullptr;
    wxButton *moveRight = nullptr;
    wxButton *moveAllRight = nullptr;
    wxBoxSizer *buttonColumn = nullptr;
    wxBoxSizer *listsRow = nullptr;
    wxBoxSizer *buttonRow = nullptr;
    wxBoxSizer *dialogSizer = nullptr;
    wxButton *select = nullptr;
    wxButton *cancel = nullptr;
};

// The shape every multi-object command shares: report emptyMessage (as func
// would) and open nothing when there are no candidates; otherwise let the
// examiner choose in the dialog that makeDialog builds over the candidates.
// Returns the chosen objects in list order, empty after a cancel.
std::vector<void *> kv_choose_objects(const std::vector<void *> &candidates, const char *func,
                                      const char *emptyMessage,
                                      const std::function<std::unique_ptr<selectDialog>(const wxArrayPtrVoid &)> &makeDialog);

// Typed form: candidates and result as pointers to T.
template <class T, class Make>
std::vector<T *> kv_choose(const std::vector<T *> &candidates, const char *func, const char *emptyMessage, Make make)
{
    std::vector<void *> in(candidates.begin(), candidates.end());
    std::vector<T *> out;
    for (void *object : kv_choose_objects(in, func, emptyMessage, make))
        out.push_back(static_cast<T *>(object));
    return out;
}

#endif
