// The upper notebook: the Deploy, Subjects, Targets, Tacticals and Images
// pages, each with its 16x16 icon, and the image-poll timer (id 6032).
#ifndef LISTNOTEBOOK_H
#define LISTNOTEBOOK_H

#include <wx/notebook.h>
#include <wx/timer.h>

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
    wxTimer &getTimer() { return timer; }

    // The period of the image poll.
    static const int imagePollMs = 3000;

private:
    void onPageChanged(wxBookCtrlEvent &event);
    void onImageTimer(wxTimerEvent &event);

    deployPanel *deploy = nullptr;
    subjectPanel *subjects = nullptr;
    targetPanel *targets = nullptr;
    tacticalPanel *tacticals = nullptr;
    imagePanel *images = nullptr;
    wxTimer timer;
};

#endif
