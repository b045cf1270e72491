// What the examiner hands over about images: Image > Acquisition Report...
// (one HTML page and its plain-text twin per image) and Image > Export CASE
// Record... (one JSON-LD graph for every chosen image).
//
// Both act on the image selected on the Images page, or, with none selected,
// on those chosen in the image selection dialog. The session records of the
// record folder are read on a helper thread (a long day's records take a
// while) and the result comes back through the one delivery gate; there the
// subject and target as the pages list them are added, the save dialog
// offers the file, and the files are written atomically. An existing file is
// replaced only after the examiner says yes; what was written, kept or failed
// is said on the Output page.
#ifndef ACQUISITIONCOMMANDS_H
#define ACQUISITIONCOMMANDS_H

#include <string>

#include "consolePages.h"

class pageHost;

namespace acquisitionCommands {
void acquisitionReport(pageHost &host, const consolePages &pages);  // onAcquisitionReport
void exportCaseRecord(pageHost &host, const consolePages &pages);   // onExportCaseRecord
}  // namespace acquisitionCommands

// The file name a save dialog offers for a report or graph named after a
// typed text: valid UTF-8 (U+FFFD for a broken byte), every control
// character as its visible picture, "/" (which would make a folder of it) as
// "_", and at most 200 bytes of the text so that the whole name stays within
// what a folder entry may hold. suffix follows it after a space; an empty
// text gives the suffix alone.
std::string kv_acquisition_file_name(const std::string &text, const std::string &suffix);
// The plain-text twin of a report path: its ".html" or ".htm" ending
// (any case) becomes ".txt"; another path gets ".txt" added.
std::string kv_acquisition_text_path(const std::string &htmlPath);

#endif
