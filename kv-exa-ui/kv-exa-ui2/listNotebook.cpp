#include "listNotebook.h"

#include <wx/imaglist.h>

#include "deployPanel.h"
#include "examinerMenu.h"
#include "imagePanel.h"
#include "kvPictures.h"
#include "subjectPanel.h"
#include "tacticalPanel.h"
#include "targetPanel.h"

listNotebook::listNotebook(wxWindow *parent, pageHost &host)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook"), timer(this, idImageTimer)
{
    auto *icons = new wxImageList(16, 16, true, 5);
    for (const char *name : {"deploy", "subjects", "targets", "tacticals", "images"})
        icons->Add(kvPictures::pageIcon(name));
    AssignImageList(icons);

    deploy = new deployPanel(this);
    subjects = new subjectPanel(this, host);
    targets = new targetPanel(this, host);
    tacticals = new tacticalPanel(this);
    images = new imagePanel(this);
    AddPage(deploy, "Deploy", true, 0);
    AddPage(subjects, "Subjects", false, 1);
    AddPage(targets, "Targets", false, 2);
    AddPage(tacticals, "Tacticals", false, 3);
    AddPage(images, "Images", false, 4);
}

listNotebook::~listNotebook()
{
    timer.Stop();
}
