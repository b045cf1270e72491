// The upper notebook: the Deploy, Subjects, Targets, Tacticals and Images
// pages, each with its 16x16 icon. A page that works only while shown (a
// shownPage: the Images page's poll) is told when it is shown and hidden.
#ifndef LISTNOTEBOOK_H
#define LISTNOTEBOOK_H

#include <wx/notebook.h>

class deployPanel;
class subjectPanel;
class targetPanel;
class tacticalPanel;
class imagePanel;
class pageHost;

class listNotebook : public wxNotebook {
public:
    // host: what the pages may ask of the window that holds them.
    listNotebook(wxWindow *parent, pageHost &host);
    ~listNotebook() override;

    deployPanel *getDeploy() const { return deploy; }
    subjectPanel *getSubjects() const { return subjects; }
    targetPanel *getTargets() const { return targets; }
    tacticalPanel *getTacticals() const { return tacticals; }
    imagePanel *getImages() const { return images; }

private:
    void onPageChanged(wxBookCtrlEvent &event);

    deployPanel *deploy = nullptr;
    subjectPanel *subjects = nullptr;
    targetPanel *targets = nullptr;
    tacticalPanel *tacticals = nullptr;
    imagePanel *images = nullptr;
};

#endif
