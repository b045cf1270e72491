#include "selectDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "kv_log.h"

selectDialog::selectDialog(wxWindow *parent, wxWindowID id, const wxString &title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER, "dialog")
{
    Maximize(true);
    left = new wxListCtrl(this, idLeftList, wxDefaultPosition, wxDefaultSize, wxLC_REPORT, wxDefaultValidator,
                          "listCtrl");
    right = new wxListCtrl(this, idRightList, wxDefaultPosition, wxDefaultSize, wxLC_REPORT, wxDefaultValidator,
                           "listCtrl");
    auto button = [this](int id, const char *label) {
        return new wxButton(this, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    };
    moveAllLeft = button(idMoveAllLeft, "<<");
    moveLeft = button(idMoveLeft, "<");
    moveRight = button(idMoveRight, ">");
    moveAllRight = button(idMoveAllRight, ">>");

    buttonColumn = new wxBoxSizer(wxVERTICAL);
    for (wxButton *b : {moveAllLeft, moveLeft, moveRight, moveAllRight})
        buttonColumn->Add(b, 0, wxTOP | wxBOTTOM, 3);
    // A list's best size grows with its columns; a fixed minimum lets the two
    // lists share the width equally whatever they hold.
    for (wxListCtrl *list : {left, right})
        list->SetMinSize(wxSize(240, 160));
    listsRow = new wxBoxSizer(wxHORIZONTAL);
    listsRow->Add(left, 1, wxEXPAND);
    listsRow->Add(buttonColumn, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 3);
    listsRow->Add(right, 1, wxEXPAND);

    select = new wxButton(this, idSelect, "Select");
    cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->Add(select, 0, wxRIGHT, 3);
    buttonRow->Add(cancel, 0);

    dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(listsRow, 1, wxEXPAND | wxALL, 3);
    dialogSizer->Add(buttonRow, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 3);
    SetSizerAndFit(dialogSizer);
    // Without a window manager the maximise request alone does nothing and a
    // dialog of fitted size may stand partly off the screen: take the work
    // area of the parent's display, as a maximised dialog would.
    const int display = wxDisplay::GetFromWindow(parent ? parent : this);
    SetSize(wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea());
    Maximize(true);

    for (wxButton *b : {moveAllLeft, moveLeft, moveRight, moveAllRight})
        b->Bind(wxEVT_BUTTON, &selectDialog::onMove, this);
    select->Bind(wxEVT_BUTTON, &selectDialog::onSelect, this);
    for (wxListCtrl *list : {left, right}) {
        list->Bind(wxEVT_LIST_ITEM_SELECTED, &selectDialog::onListSelection, this);
        list->Bind(wxEVT_LIST_ITEM_DESELECTED, &selectDialog::onListSelection, this);
        list->Bind(wxEVT_SIZE, &selectDialog::onListSize, this);
    }
}

void selectDialog::onListSize(wxSizeEvent &event)
{
    event.Skip();
    if (auto *list = dynamic_cast<wxListCtrl *>(event.GetEventObject()))
        fillLastColumn(list);
}

void selectDialog::fillLastColumn(wxListCtrl *list)
{
    const int last = list->GetColumnCount() - 1;
    if (last < 0)
        return;
    int used = 0;
    for (int c = 0; c < last; c++)
        used += list->GetColumnWidth(c);
    const auto need = lastColumnNeeds.find(list);
    const int needed = need != lastColumnNeeds.end() ? need->second : list->GetColumnWidth(last);
    const int width = std::max(needed, list->GetClientSize().GetWidth() - used);
    if (width != list->GetColumnWidth(last))
        list->SetColumnWidth(last, width);
}

void selectDialog::fitColumns(wxListCtrl *list)
{
    for (int c = 0; c < list->GetColumnCount(); c++)
        list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
    if (list->GetColumnCount() > 0)
        lastColumnNeeds[list] = list->GetColumnWidth(list->GetColumnCount() - 1);
    fillLastColumn(list);
}

void selectDialog::startChosen(const void *object)
{
    for (long row = 0; row < left->GetItemCount(); row++) {
        if (reinterpret_cast<const void *>(left->GetItemData(row)) != object)
            continue;
        addChosenRow(reinterpret_cast<void *>(left->GetItemData(row)));
        left->DeleteItem(row);
        for (long r = 0; r < left->GetItemCount(); r++)
            left->SetItemState(r, 0, wxLIST_STATE_SELECTED);
        fitColumns(right);
        updateButtons();
        return;
    }
}

void selectDialog::populate(const std::vector<wxString> &headings, const wxArrayPtrVoid &candidates)
{
    for (wxListCtrl *list : {left, right})
        for (size_t c = 0; c < headings.size(); c++)
            list->AppendColumn(headings[c], wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    left->Freeze();
    for (void *object : candidates)
        addCandidateRow(object);
    // widths fit the rows (or the heading, when wider)
    for (wxListCtrl *list : {left, right})
        fitColumns(list);
    left->Thaw();
    updateButtons();
}

void selectDialog::addRow(wxListCtrl *list, void *object)
{
    // A row's texts are read from its object once, while the page that
    // lists it is known to hold it; moves use the copy, since answers that
    // arrive while the dialog is open may free the object.
    auto known = texts.find(object);
    if (known == texts.end())
        known = texts.emplace(object, rowTexts(object)).first;
    const std::vector<wxString> &cells = known->second;
    const long row = list->InsertItem(list->GetItemCount(), cells.empty() ? wxString() : cells[0]);
    for (size_t c = 1; c < cells.size(); c++)
        list->SetItem(row, static_cast<int>(c), cells[c]);
    list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(object));
}

void selectDialog::addChosenRow(void *object)
{
    addRow(right, object);
}

void selectDialog::addCandidateRow(void *object)
{
    addRow(left, object);
}

void selectDialog::getChosen(wxArrayPtrVoid &chosen) const
{
    for (int row = 0; row < right->GetItemCount(); row++)
        chosen.Add(reinterpret_cast<void *>(right->GetItemData(row)));
}

void selectDialog::move(int buttonId)
{
    const bool toRight = buttonId == idMoveRight || buttonId == idMoveAllRight;
    const bool all = buttonId == idMoveAllRight || buttonId == idMoveAllLeft;
    wxListCtrl *source = toRight ? left : right;
    wxListCtrl *target = toRight ? right : left;
    // Same result as taking the first passing row from the top, one at a
    // time, but linear: collect the rows top to bottom, append them, then
    // delete them from the bottom up.
    std::vector<long> rows;
    for (long row = 0; row < source->GetItemCount(); row++)
        if (all || source->GetItemState(row, wxLIST_STATE_SELECTED))
            rows.push_back(row);
    target->Freeze();
    source->Freeze();
    for (long row : rows) {
        void *object = reinterpret_cast<void *>(source->GetItemData(row));
        if (toRight)
            addChosenRow(object);
        else
            addCandidateRow(object);
    }
    if (all)
        source->DeleteAllItems();
    else
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            source->DeleteItem(*row);
    // every selected row has gone; the list control would otherwise carry the
    // selection over to a neighbour of a deleted row
    for (long row = 0; row < source->GetItemCount(); row++)
        source->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    source->Thaw();
    target->Thaw();
    if (target->GetColumnCount() > 0)
        target->SetColumnWidth(0, wxLIST_AUTOSIZE);
    updateButtons();
}

// Asks every row: the list's own selected count can lag behind deletions.
static bool anySelected(const wxListCtrl *list)
{
    for (long row = 0; row < list->GetItemCount(); row++)
        if (list->GetItemState(row, wxLIST_STATE_SELECTED))
            return true;
    return false;
}

void selectDialog::updateButtons()
{
    moveRight->Enable(anySelected(left));
    moveAllRight->Enable(left->GetItemCount() > 0);
    moveLeft->Enable(anySelected(right));
    moveAllLeft->Enable(right->GetItemCount() > 0);
}

void selectDialog::onMove(wxCommandEvent &event)
{
    move(event.GetId());
}

int selectDialog::selectResult() const
{
    return right->GetItemCount() > 0 ? wxID_OK : wxID_CANCEL;
}

void selectDialog::onSelect(wxCommandEvent &)
{
    EndModal(selectResult());
}

void selectDialog::onListSelection(wxListEvent &event)
{
    event.Skip();
    updateButtons();
}

std::vector<std::string> kv_choose_keys(const std::vector<void *> &candidates, const std::vector<std::string> &keys,
                                        const char *func, const char *emptyMessage,
                                        const std::function<std::unique_ptr<selectDialog>(const wxArrayPtrVoid &)> &makeDialog)
{
    std::vector<std::string> chosen;
    if (candidates.empty()) {
        syserr_report(__FILE__, func, __LINE__, "%s", emptyMessage);
        return chosen;
    }
    // The pointers only identify rows from here on: after the dialog they are
    // turned into the keys taken now, never read.
    std::unordered_map<const void *, std::string> keyOf;
    wxArrayPtrVoid objects;
    for (size_t i = 0; i < candidates.size(); i++) {
        objects.Add(candidates[i]);
        keyOf.emplace(candidates[i], keys[i]);
    }
    std::unique_ptr<selectDialog> dialog = makeDialog(objects);
    if (dialog->ShowModal() != wxID_OK)
        return chosen;
    objects.Clear();
    dialog->getChosen(objects);
    for (void *object : objects)
        chosen.push_back(keyOf[object]);
    return chosen;
}

void kv_report_vanished(const char *func, const char *what, const std::string &key)
{
    syserr_report(__FILE__, func, __LINE__, "%s no longer listed, skipped -- %s", what, key.c_str());
}
