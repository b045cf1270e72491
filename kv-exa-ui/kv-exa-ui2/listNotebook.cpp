/*
 * Builds the upper notebook's five pages, each with its icon, and routes the toolkit's page-change
 * event to the pages that implement shownPage. On each change every page other than the current
 * one is told it is hidden before the current one is told it is shown.
 */
#include "listNotebook.h"

#include <wx/imaglist.h>

#include "deployPanel.h"
#include "imagePanel.h"
#include "kvPictures.h"
#include "subjectPanel.h"
#include "tacticalPanel.h"
#include "targetPanel.h"

listNotebook::listNotebook(wxWindow *parent, pageHost &host)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook")
{
    auto *icons = new wxImageList(16, 16, true, 5);
    // The icons are added in the same order as the pages below, so image indices 0 to 4 in AddPage
    // pick each page's own icon.
    for (const char *name : {"deploy", "subjects", "targets", "tacticals", "images"})
        icons->Add(kvPictures::pageIcon(name));
    AssignImageList(icons);

    deploy = new deployPanel(this, host);
    subjects = new subjectPanel(this, host);
    targets = new targetPanel(this, host);
    tacticals = new tacticalPanel(this, host);
    images = new imagePanel(this, host);
    AddPage(deploy, "Deploy", true, 0);
    AddPage(subjects, "Subjects", false, 1);
    AddPage(targets, "Targets", false, 2);
    AddPage(tacticals, "Tacticals", false, 3);
    AddPage(images, "Images", false, 4);

    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &listNotebook::onPageChanged, this);
}

// The pages hidden now are told so first, then the page shown.
void listNotebook::onPageChanged(wxBookCtrlEvent &event)
{
    event.Skip();
    // Page-change events from a notebook inside one of the pages travel up to this one as well;
    // only this notebook's own changes are answered.
    if (event.GetEventObject() != this)
        return;
    wxWindow *current = GetCurrentPage();
    for (size_t i = 0; i < GetPageCount(); i++)
        if (auto *page = dynamic_cast<shownPage *>(GetPage(i)); page && GetPage(i) != current)
            page->pageShown(false);
    if (auto *page = dynamic_cast<shownPage *>(current))
        page->pageShown(true);
}

listNotebook::~listNotebook()
{
    // removing the pages as the notebook goes must not start a poll
    Unbind(wxEVT_NOTEBOOK_PAGE_CHANGED, &listNotebook::onPageChanged, this);
}
