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

#include "kv_log.h"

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

// A choice made in a dialog. A modal dialog runs its own event loop: worker
// answers and timers are handled while it is open and may free the very
// records it shows, and so may every later dialog or question of the same
// operation. So the choice is held as keys, and live() finds the records
// again in the page that lists them at the moment it is called: the caller
// asks right before it acts, after the last dialog. A key no longer listed
// is reported ("<what> no longer listed, skipped -- <name>") and skipped.
template <class T>
class kv_chosen {
public:
    using finder = std::function<T *(const std::string &)>;
    using namer = std::function<std::string(const std::string &)>;

    kv_chosen() = default;
    kv_chosen(std::vector<std::string> keys, finder find, const char *func, const char *what, namer name)
        : chosenKeys(std::move(keys)), find(std::move(find)), func(func), what(what), name(std::move(name))
    {
    }

    // Nothing chosen (cancelled, no candidates, or every key dropped).
    bool empty() const { return chosenKeys.empty(); }
    const std::vector<std::string> &keys() const { return chosenKeys; }
    // Keeps only the keys that pass (a question answered "No" drops one).
    template <class Pred>
    void keepIf(Pred keep)
    {
        std::vector<std::string> kept;
        for (const std::string &key : chosenKeys)
            if (keep(key))
                kept.push_back(key);
        chosenKeys = std::move(kept);
    }
    // The chosen records listed now, in the order chosen.
    std::vector<T *> live() const { return kv_resolve(chosenKeys, find, func, what, name); }

private:
    std::vector<std::string> chosenKeys;
    finder find;
    const char *func = "";
    const char *what = "";
    namer name;
};

// The shape every multi-object command shares ("candidates -> dialog ->
// act"): report emptyMessage (as func would) and open nothing when there are
// no candidates; otherwise let the examiner choose in the dialog that
// makeDialog builds over the candidates, and give back the keys (keys[i] is
// the key of candidates[i]) of the chosen ones, in list order; empty after a
// cancel.
std::vector<std::string> kv_choose_keys(const std::vector<void *> &candidates, const std::vector<std::string> &keys,
                                        const char *func, const char *emptyMessage,
                                        const std::function<std::unique_ptr<selectDialog>(const wxArrayPtrVoid &)> &makeDialog);

// Typed form: keyOf(record) gives a candidate's key, find(key) the record
// listed now under that key (or null); what and name(key) say in a report
// which chosen object is no longer listed. The choice comes back as a
// kv_chosen whose live() gives the records found again.
template <class T, class KeyOf, class Find, class Make, class Name>
kv_chosen<T> kv_choose(const std::vector<T *> &candidates, KeyOf keyOf, Find find, const char *func,
                       const char *emptyMessage, const char *what, Name name, Make make)
{
    std::vector<void *> in;
    std::vector<std::string> keys;
    for (T *candidate : candidates) {
        in.push_back(candidate);
        keys.push_back(keyOf(*candidate));
    }
    return kv_chosen<T>(kv_choose_keys(in, keys, func, emptyMessage, make), find, func, what, name);
}

template <class T, class KeyOf, class Find, class Make>
kv_chosen<T> kv_choose(const std::vector<T *> &candidates, KeyOf keyOf, Find find, const char *func,
                       const char *emptyMessage, const char *what, Make make)
{
    return kv_choose(candidates, keyOf, find, func, emptyMessage, what,
                     [](const std::string &key) { return key; }, make);
}

// One object held across an operation's dialogs: take() accepts the object
// selected on the page only while it is idle, again() finds it once more by
// the key taken then, after every dialog (a refresh handled by a dialog's
// event loop may have freed it, or a command made it busy). Both report as
// func: "failed to get <what> object", "<what> object is busy",
// "<what> no longer listed, skipped -- <name>".
template <class T>
class kv_held {
public:
    using finder = std::function<T *(const std::string &)>;
    using namer = std::function<std::string(const std::string &)>;

    kv_held(const char *what, const char *func, finder find, namer name = nullptr)
        : what(what), func(func), find(std::move(find)), name(std::move(name))
    {
    }

    // The selected object when it may take the operation (its key is kept);
    // null, reported, otherwise.
    T *take(T *selected)
    {
        key.clear();
        if (!selected) {
            syserr_report(__FILE__, func, __LINE__, "failed to get %s object", what);
            return nullptr;
        }
        if (selected->busy) {
            syserr_report(__FILE__, func, __LINE__, "%s object is busy", what);
            return nullptr;
        }
        key = selected->lockKey().utf8_string();
        return selected;
    }
    // The object taken, listed now and still idle; null, reported, otherwise.
    T *again() const
    {
        T *record = find(key);
        if (!record) {
            kv_report_vanished(func, what, name ? name(key) : key);
            return nullptr;
        }
        if (record->busy) {
            syserr_report(__FILE__, func, __LINE__, "%s object is busy", what);
            return nullptr;
        }
        return record;
    }
    const std::string &heldKey() const { return key; }

private:
    const char *what;
    const char *func;
    finder find;
    namer name;
    std::string key;
};

#endif
