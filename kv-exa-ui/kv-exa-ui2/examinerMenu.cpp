/*
 * Builds the main frame's menu bar from the constant table below. Each menuSpec gives one menu's
 * title and its items in order. The constructor walks the table once, appending a wxMenu per entry
 * with an item for each nonzero id and a separator for each zero one. The table's order is
 * therefore the order of menus and items on screen. The ids come from examinerMenuId, which the
 * frame's event table matches against.
 */
#include "examinerMenu.h"

namespace {
// One menu: its title and items; id 0 is a separator. A label may carry its
// accelerator after a tab; the label text stays the one shown.
struct menuItem {
    int id;
    const char *label;
};

struct menuSpec {
    const char *title;
    std::initializer_list<menuItem> items;
};

// Adding an item means adding its id to examinerMenuId and a row here; an id used in no row never
// shows up in the menus.
const menuSpec menus[] = {
    {"File", {{idRefresh, "Refresh\tF5"}, {idAbout, "About"}, {idQuit, "Quit\tCtrl+Q"}}},
    {"Console", {{idSaveOutput, "Save\tCtrl+S"}, {idClearOutput, "Clear"}}},
    {"Deploy",
     {{idImportUsers, "Import Users"}, {idExportUsers, "Export Users"}, {0, nullptr},
      {idAddUser, "Add User"}, {idEditUser, "Edit User"}, {idRemoveUser, "Remove User"}, {0, nullptr},
      {idAddHost, "Add Host"}, {idRemoveHost, "Remove Host"}, {idDeploySubject, "Deploy Subject"},
      {idUndeploySubject, "Undeploy Subject"}, {0, nullptr},
      {idRefreshHost, "Refresh Host Status"}}},
    {"Subject",
     {{idAddSubject, "Add Subject"}, {idRemoveSubject, "Remove Subject"}, {idStopSubject, "Stop Subject"},
      {0, nullptr}, {idImageTarget, "Image Target"}, {idMountTarget, "Mount Target"},
      {idUnmountTarget, "Unmount Target"}}},
    {"Target", {{idUnmountActive, "Unmount Target"}}},
    {"Tactical", {{idScanTactical, "Scan"}, {idConnectTactical, "Connect"}, {idStopTactical, "Cancel"}}},
    {"Image", {{idStopImage, "Stop Image"}, {idRestartImage, "Restart Image"}, {idRemoveImage, "Remove Image"},
               {0, nullptr}, {idAcquisitionReport, "Acquisition Report..."},
               {idExportCaseRecord, "Export CASE Record..."}}},
};
}  // namespace

examinerMenu::examinerMenu() : wxMenuBar(0)
{
    for (const menuSpec &entry : menus) {
        auto *menu = new wxMenu;
        for (const menuItem &item : entry.items) {
            // A zero id marks a separator, so its null label is never passed to Append.
            if (item.id)
                menu->Append(item.id, item.label, wxEmptyString);
            else
                menu->AppendSeparator();
        }
        Append(menu, entry.title);
    }
}

examinerMenu::~examinerMenu() = default;
