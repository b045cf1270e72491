// The search field of a list page. Enter and the search button refresh the
// page (once, even when one key press brings both events); an edit refreshes
// it only when the text has become empty, so clearing the field lists
// everything again while other edits wait for Enter.
#ifndef LISTSEARCH_H
#define LISTSEARCH_H

#include <functional>

#include <wx/srchctrl.h>

class listSearch : public wxSearchCtrl {
public:
    listSearch(wxWindow *parent, wxWindowID id, std::function<void()> refresh);

private:
    void onSearch(wxCommandEvent &event);
    void onText(wxCommandEvent &event);

    std::function<void()> refresh;
    bool pending = false;
};

#endif
