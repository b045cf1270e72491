// The menu bar of the main frame: File, Console, Deploy, Subject, Target,
// Tactical and Image, with the fixed item ids the frame's event table uses.
// Accelerators: Ctrl+Q Quit, F5 Refresh, Ctrl+S Save (the Output text).
#ifndef EXAMINERMENU_H
#define EXAMINERMENU_H

#include <wx/menu.h>

enum examinerMenuId {
    idRefresh = 6001, idAbout, idQuit,
    idSaveOutput, idClearOutput,
    idImportUsers = 6008, idExportUsers, idAddUser, idEditUser, idRemoveUser,
    idAddHost, idRemoveHost, idDeploySubject, idUndeploySubject, idRefreshHost,
    idAddSubject, idRemoveSubject, idStopSubject, idImageTarget, idMountTarget, idUnmountTarget,
    idUnmountActive,
    idScanTactical, idConnectTactical, idStopTactical,
    idStopImage, idRestartImage, idRemoveImage,
    idRefreshTimer,  // 6031
    idImageTimer,    // 6032
    // Image > Acquisition Report..., Export CASE Record...
    idAcquisitionReport = 6101, idExportCaseRecord,
};

class examinerMenu : public wxMenuBar {
public:
    examinerMenu();
    ~examinerMenu() override;
};

#endif
