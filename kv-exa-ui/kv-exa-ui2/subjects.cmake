# Sources of the Subjects and Targets pages, their dialogs and operations.
# KV_SUBJECT_CORE_SOURCES need no display (records, loaders, filter, command
# lines); the unit tests and the benchmark build them on their own.
set(KV_SUBJECT_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/kv_filter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targetObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subjectObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/activeObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subjectCommandLines.cpp
)
set(KV_SUBJECT_SOURCES
    ${KV_SUBJECT_CORE_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/kvListModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kvSubjectIcons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/listSearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subjectPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targetPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectSubjectDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectTargetDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectActiveDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectImageDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectTacticalDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/selectHostDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/addSubjectDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subjectCommands.cpp
)
