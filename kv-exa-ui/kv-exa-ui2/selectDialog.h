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
#include <string>
#include <unordered_map>
#include <map>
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
    // Moves the candidate row of object (the object selected on the page)
    // to the chosen side before the dialog is shown; no candidate, no move.
    void startChosen(const void *object);

protected:
    // Called by the subclass constructor: headings of both lists, then the
    // candidates in array order, then the button states.
    void populate(const std::vector<wxString> &headings, const wxArrayPtrVoid &candidates);
    // The texts of the row that shows object, in column order.
    virtual std::vector<wxString> rowTexts(const void *object) const = 0;

private:
    void addRow(wxListCtrl *list, void *object);
    void fitColumns(wxListCtrl *list);
    // The last column reaches the list's right edge, so that a click
    // anywhere in a row (past the texts too) selects it, whatever size the
    // window manager gives the dialog.
    void fillLastColumn(wxListCtrl *list);
    void onListSize(wxSizeEvent &event);
    void updateButtons();
    void onMove(wxCommandEvent &event);
    void onSelect(wxCommandEvent &event);
    void onListSelection(wxListEvent &event);
    // Each list's last column as its texts need it (fillLastColumn widens it).
    std::map<const wxListCtrl *, int> lastColumnNeeds;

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
    // the texts of every row shown so far, by object
    std::unordered_map<const void *, std::vector<wxString>> texts;
};

// The shape every multi-object command shares ("candidates -> dialog ->
// act"): report emptyMessage (as func would) and open nothing when there are
// no candidates; otherwise let the examiner choose in the dialog that
// makeDialog builds over the candidates, and give back the keys (keys[i] is
// the key of candidates[i]) of the chosen ones, in list order; empty after a
// cancel.
//
// A modal dialog runs its own event loop: worker answers and timers are
// handled while it is open and may free the very records it shows. So the
// choice is returned as keys, and the caller finds each record again in the
// live page (kv_resolve) right before it acts, after every dialog of the
// operation has closed.
std::vector<std::string> kv_choose_keys(const std::vector<void *> &candidates, const std::vector<std::string> &keys,
                                        const char *func, const char *emptyMessage,
                                        const std::function<std::unique_ptr<selectDialog>(const wxArrayPtrVoid &)> &makeDialog);

// Typed form: keyOf(record) gives a candidate's key.
template <class T, class KeyOf, class Make>
std::vector<std::string> kv_choose(const std::vector<T *> &candidates, KeyOf keyOf, const char *func,
                                   const char *emptyMessage, Make make)
{
    std::vector<void *> in;
    std::vector<std::string> keys;
    for (T *candidate : candidates) {
        in.push_back(candidate);
        keys.push_back(keyOf(*candidate));
    }
    return kv_choose_keys(in, keys, func, emptyMessage, make);
}

// Reports a chosen object that is no longer listed: "<what> no longer listed,
// skipped -- <key>", as func would.
void kv_report_vanished(const char *func, const char *what, const std::string &key);

// The records that keys name now: find(key) gives the live record or null;
// a key no longer listed is reported (named by name(key)) and skipped. Order
// is kept.
template <class Find, class Name>
auto kv_resolve(const std::vector<std::string> &keys, Find find, const char *func, const char *what, Name name)
    -> std::vector<decltype(find(std::string()))>
{
    std::vector<decltype(find(std::string()))> out;
    for (const std::string &key : keys) {
        auto record = find(key);
        if (record)
            out.push_back(record);
        else
            kv_report_vanished(func, what, name(key));
    }
    return out;
}

template <class Find>
auto kv_resolve(const std::vector<std::string> &keys, Find find, const char *func, const char *what)
{
    return kv_resolve(keys, find, func, what, [](const std::string &key) { return key; });
}

#endif
