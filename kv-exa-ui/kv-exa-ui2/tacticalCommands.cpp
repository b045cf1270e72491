// Connect and Cancel: every device of the page is a candidate; the chosen
// ones are found again by hardware id once the dialog has closed (its event
// loop may have let a scan answer free them).
#include "tacticalCommands.h"

#include "examinerFrame.h"
#include "listNotebook.h"
#include "selectTacticalDialog.h"
#include "tacticalPanel.h"

namespace {

std::vector<tacticalObject *> chooseTacticals(examinerFrame &frame, const char *func)
{
    tacticalPanel *page = frame.getListNotebook()->getTacticals();
    std::vector<std::string> keys = kv_choose(
        page->tacticals(), [](const tacticalObject &t) { return t.key; }, func, "failed on empty tactical list",
        [&](const wxArrayPtrVoid &objects) { return std::make_unique<selectTacticalDialog>(&frame, wxID_ANY, objects); });
    return kv_resolve(
        keys, [&](const std::string &key) { return page->findTactical(key); }, func, "tactical device");
}

}  // namespace

namespace tacticalCommands {

void onScanTactical(examinerFrame &frame)
{
    frame.getListNotebook()->getTacticals()->scan();
}

void onConnectTactical(examinerFrame &frame)
{
    tacticalPanel *page = frame.getListNotebook()->getTacticals();
    for (tacticalObject *tactical : chooseTacticals(frame, "onConnectTactical"))
        page->connect(*tactical);
    frame.pageStateChanged();
}

void onStopTactical(examinerFrame &frame)
{
    for (tacticalObject *tactical : chooseTacticals(frame, "onStopTactical"))
        tactical->cancelThread();
}

}  // namespace tacticalCommands
