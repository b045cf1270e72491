# Sources of the Subjects and Targets pages, their dialogs and operations.
set(KV_SUBJECT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/subjectPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targetPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subjectCommands.cpp
)
