// The acquisition report of one image: a self-contained HTML page (no
// script, nothing loaded from elsewhere, a print style sheet) and its
// plain-text twin, both built from one list of sections so that they say
// the same.
//
// Every text is shown exactly as typed or recorded: line breaks are kept,
// bytes that are not valid UTF-8 show as U+FFFD, other control characters
// as their visible control pictures (U+2400...), and in HTML every
// character that markup could take (& < > " ') is written as an entity.
#ifndef ACQUISITIONREPORT_H
#define ACQUISITIONREPORT_H

#include <string>
#include <vector>

#include "acquisitionRecord.h"

struct kvReportRow {
    std::string label;
    std::string value;  // shown text (see kv_report_shown), may span lines
};

struct kvReportSection {
    std::string title;
    std::vector<kvReportRow> rows;               // label: value
    std::vector<std::string> columns;            // a table instead, when not empty
    std::vector<std::vector<std::string>> cells; // its rows
};

// The text as shown: valid UTF-8, CR LF and lone CR as LF, every other
// control character but LF and TAB as its control picture (DEL as U+2421,
// C1 characters as U+FFFD).
std::string kv_report_shown(const std::string &text);

// The sections of the report in order: Case, Subject, Target, Destination,
// Hashes, Acquisition (state, times UTC and local, duration, average rate,
// auto-recover, reconnects), Commands (time, command, status, duration),
// Console (version and tool paths of each run), Session records (file,
// SHA-256). generatedAt: the record time of the report itself.
std::vector<kvReportSection> kv_report_sections(const kvAcquisition &acq, const std::string &generatedAt);

// The whole page / text of one image's report.
std::string kv_acquisition_report_html(const kvAcquisition &acq, const std::string &generatedAt);
std::string kv_acquisition_report_text(const kvAcquisition &acq, const std::string &generatedAt);

// The HTML text of shown text: & < > " ' as entities (line breaks kept;
// the page shows them with white-space: pre-wrap).
std::string kv_report_html_escape(const std::string &shown);

#endif
