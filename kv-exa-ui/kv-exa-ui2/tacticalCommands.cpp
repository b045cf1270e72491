// Connect and Cancel: every device of the page is a candidate; the chosen
// ones are found again by hardware id once the dialog has closed (its event
// loop may have let a scan answer free them).
#include "tacticalCommands.h"

#include "pageHost.h"
#include "selectTacticalDialog.h"
#include "tacticalPanel.h"

namespace {

std::vector<tacticalObject *> chooseTacticals(const consolePages &pages, const char *func)
{
    tacticalPanel *page = pages.tacticals;
    return kv_choose(
               page->tacticals(), [](const tacticalObject &t) { return t.key; },
               [page](const std::string &key) { return page->findTactical(key); }, func,
               "failed on empty tactical list", "tactical device",
               [&](const wxArrayPtrVoid &objects) {
                   return std::make_unique<selectTacticalDialog>(pages.parent, wxID_ANY, objects);
               })
        .live();
}

}  // namespace

namespace tacticalCommands {

void onScanTactical(pageHost &, const consolePages &pages)
{
    pages.tacticals->scan();
}

void onConnectTactical(pageHost &host, const consolePages &pages)
{
    tacticalPanel *page = pages.tacticals;
    for (tacticalObject *tactical : chooseTacticals(pages, "onConnectTactical"))
        page->connect(*tactical);
    host.pageStateChanged();
}

void onStopTactical(pageHost &, const consolePages &pages)
{
    for (tacticalObject *tactical : chooseTacticals(pages, "onStopTactical"))
        tactical->cancelThread();
}

}  // namespace tacticalCommands
