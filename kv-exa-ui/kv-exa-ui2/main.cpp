// korvane-console: the program entry hands over to the toolkit, which creates
// examinerApp and runs its start-up.
#include "examinerApp.h"

wxIMPLEMENT_APP(examinerApp);
