// The pages a verb (a menu operation) works on, and the window its dialogs
// belong to. The frame hands one to every verb with the page host; a test
// builds one over pages it hosts itself.
#ifndef CONSOLEPAGES_H
#define CONSOLEPAGES_H

class wxWindow;
class deployPanel;
class subjectPanel;
class targetPanel;
class tacticalPanel;
class imagePanel;

struct consolePages {
    wxWindow *parent = nullptr;  // of the verbs' dialogs
    subjectPanel *subjects = nullptr;
    targetPanel *targets = nullptr;
    tacticalPanel *tacticals = nullptr;
    imagePanel *images = nullptr;
    deployPanel *deploy = nullptr;
};

#endif
