/*
 * A search control that calls the page's refresh callback when a search is asked for, or when its
 * text is cleared.
 */
#include "listSearch.h"

listSearch::listSearch(wxWindow *parent, wxWindowID id, std::function<void()> refresh)
    : wxSearchCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                   wxDefaultValidator, "searchCtrl"),
      refresh(std::move(refresh))
{
    ShowSearchButton(true);
    Bind(wxEVT_SEARCH, &listSearch::onSearch, this);
    Bind(wxEVT_TEXT_ENTER, &listSearch::onSearch, this);
    Bind(wxEVT_TEXT, &listSearch::onText, this);
}

void listSearch::onSearch(wxCommandEvent &)
{
    if (pending)
        return;
    // The flag stays set until the deferred call runs, so a second event in the same turn adds no
    // second refresh.
    pending = true;
    CallAfter([this] {
        pending = false;
        refresh();
    });
}

void listSearch::onText(wxCommandEvent &event)
{
    event.Skip();
    if (GetValue().empty())
        refresh();
}
