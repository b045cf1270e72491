/*
 * Turns one kvAcquisition into report sections and renders them twice, once as an HTML page and
 * once as plain text. kv_report_sections chooses every label, value and table cell, and it passes
 * each value through kv_report_shown. The two renderers then only lay out what it returns, and the
 * HTML one also runs kv_report_html_escape on every title, label and cell. Each renderer calls
 * kv_report_sections itself, so a row changed there shows up in both outputs.
 */
#include "acquisitionReport.h"

#include <cinttypes>
#include <cstdio>

#include "kv_answer.h"

namespace {

std::string yesNo(bool on)
{
    return on ? "yes" : "no";
}

// "U+2400 + c" as UTF-8: the visible picture of a C0 control character.
std::string picture(unsigned code)
{
    // Every point from U+2400 to U+2421 lies in the three-byte range of UTF-8, so the fixed
    // three-byte form holds. Example: ESC (0x1b) gives U+241B, which is the bytes E2 90 9B.
    const unsigned point = 0x2400 + code;
    std::string out;
    out += char(0xe0 | (point >> 12));
    out += char(0x80 | ((point >> 6) & 0x3f));
    out += char(0x80 | (point & 0x3f));
    return out;
}

std::string rateText(uint64_t bytes, int64_t ms)
{
    // A zero or negative span leaves the rate empty instead of dividing by it or showing a
    // negative rate.
    if (ms <= 0)
        return std::string();
    // Example: 1073741824 bytes over 10000 ms give 107374182.4 bytes/s, shown as "102.40 MiB/s
    // (107374182 bytes/s)".
    const double perSecond = double(bytes) * 1000.0 / double(ms);
    char text[96];
    snprintf(text, sizeof text, "%.2f MiB/s (%.0f bytes/s)", perSecond / 1048576.0, perSecond);
    return text;
}

std::string timeRows(const std::string &utc)
{
    // Passes the record time through unchanged, so an empty time, such as the end of a running
    // acquisition, stays an empty value.
    return utc.empty() ? std::string() : utc;
}

kvReportSection titled(const std::string &title)
{
    kvReportSection section;
    section.title = title;
    return section;
}

void add(kvReportSection &section, const std::string &label, const std::string &value)
{
    // Only the value is made shown text here; labels are fixed texts of this file.
    section.rows.push_back({label, kv_report_shown(value)});
}

std::vector<std::string> shownCells(std::vector<std::string> cells)
{
    // Table cells get the same treatment as row values, because tables do not go through add.
    for (std::string &cell : cells)
        cell = kv_report_shown(cell);
    return cells;
}

}  // namespace

std::string kv_report_shown(const std::string &text)
{
    // Works on a repaired copy, so the byte tests below can rely on the multi-byte sequences being
    // valid UTF-8.
    std::string valid = text;
    kv_utf8_repair(valid);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        // CR LF counts as one break: the LF after a CR is skipped so it does not add a second,
        // empty line, and a lone CR also becomes LF.
        if (c == '\r') {
            out += '\n';
            if (i + 1 < valid.size() && valid[i + 1] == '\n')
                ++i;
        } else if (c == '\n' || c == '\t') {
            out += char(c);
        } else if (c < 0x20) {
            // Example: 0x07 becomes U+2407, so the character can neither act on a terminal nor
            // vanish from the page.
            out += picture(c);
        } else if (c == 0x7f) {
            // 0x21 selects U+2421, the picture of DEL.
            out += picture(0x21);
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
            // a C1 control character (U+0080..U+009F), which some terminals obey
            out += "\xEF\xBF\xBD";
            // Skips the second byte, so the whole two-byte character is replaced once. In valid
            // UTF-8, a 0xc2 lead byte is followed by a continuation byte 0x80..0xbf, so the test
            // for at most 0x9f picks exactly U+0080..U+009F.
            ++i;
        } else {
            // Bytes of other multi-byte characters are copied one at a time, unchanged.
            out += char(c);
        }
    }
    return out;
}

std::string kv_report_html_escape(const std::string &shown)
{
    std::string out;
    // Reserves an eighth more room for entities; a longer result just grows the string.
    out.reserve(shown.size() + shown.size() / 8);
    for (char c : shown) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Escaping both kinds of quote lets the output stand inside a quoted attribute value as
        // well as in element text.
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<kvReportSection> kv_report_sections(const kvAcquisition &acq, const std::string &generatedAt)
{
    std::vector<kvReportSection> sections;

    kvReportSection caseData = titled("Case");
    add(caseData, "Case number", acq.caseNumber);
    add(caseData, "Evidence number", acq.evidenceNumber);
    add(caseData, "Examiner", acq.examiner);
    add(caseData, "Description", acq.description);
    add(caseData, "Notes", acq.notes);
    sections.push_back(caseData);

    kvReportSection subject = titled("Subject");
    add(subject, "Host name", acq.hostName);
    add(subject, "URL", acq.subjectUrl);
    add(subject, "Platform", acq.platform);
    add(subject, "Agent version", acq.agentVersion);
    sections.push_back(subject);

    kvReportSection target = titled("Target");
    add(target, "Device name", acq.target);
    add(target, "Size", acq.targetSize);
    sections.push_back(target);

    kvReportSection destination = titled("Destination");
    add(destination, "Image directory", acq.imagePath);
    add(destination, "Image name", acq.imageName);
    sections.push_back(destination);

    kvReportSection hashes = titled("Hashes");
    add(hashes, "Hash algorithm", acq.hash);
    // Hash rows are parsed from the tool's info only once it reported completed. In any other
    // state no hash rows are added, and the info row reads "(not completed)".
    const bool completed = acq.status == "completed";
    for (const auto &hash : kv_acquisition_hashes(completed ? acq.info : std::string()))
        add(hashes, hash.first, hash.second);
    add(hashes, "As reported", completed ? acq.info : std::string("(not completed)"));
    sections.push_back(hashes);

    kvReportSection run = titled("Acquisition");
    add(run, "Final state", acq.status);
    add(run, "Start (UTC)", timeRows(acq.startTime));
    add(run, "Start (local)", kv_acquisition_local_time(acq.startTime));
    add(run, "End (UTC)", timeRows(acq.endTime));
    add(run, "End (local)", kv_acquisition_local_time(acq.endTime));
    int64_t startMs = 0, endMs = 0;
    // Duration and rate need both times to parse, so an empty end time (still running) or a
    // malformed time leaves both rows empty.
    const bool span = kv_acquisition_time_ms(acq.startTime, &startMs) && kv_acquisition_time_ms(acq.endTime, &endMs);
    add(run, "Duration", span ? kv_acquisition_duration_text(endMs - startMs) : std::string());
    // The rate uses the full length for a completed image and the offset reached otherwise. The
    // Bytes read row always shows the offset and length as reported, for example "1048576 of
    // 4194304".
    const uint64_t bytes = completed ? acq.length : acq.offset;
    char read[64];
    snprintf(read, sizeof read, "%" PRIu64 " of %" PRIu64, acq.offset, acq.length);
    add(run, "Bytes read", read);
    add(run, "Average rate", span ? rateText(bytes, endMs - startMs) : std::string());
    add(run, "Auto-recover", yesNo(acq.autoRecover));
    add(run, "Reconnects", std::to_string(acq.reconnects.size()));
    // Reconnects are numbered from 1, and each shows its record time and the info the tool gave at
    // that time.
    for (size_t i = 0; i < acq.reconnects.size(); ++i)
        add(run, "Reconnect " + std::to_string(i + 1), acq.reconnects[i].at + " " + acq.reconnects[i].info);
    add(run, "Start command", acq.startCommand);
    sections.push_back(run);

    kvReportSection commands = titled("Commands");
    commands.columns = {"Time (UTC)", "Command", "Status", "Duration"};
    for (const kvAcquisitionCommand &command : acq.commands) {
        // An ended command shows its result, one never started shows "not run", and one started
        // without an ended line shows "no end recorded". A duration of -1 (not known) leaves its
        // cell empty.
        std::string status = command.ended ? command.result : command.startedAt.empty() ? "not run" : "no end recorded";
        commands.cells.push_back(shownCells(
            {command.queuedAt, command.command, status,
             command.durationMs >= 0 ? kv_acquisition_duration_text(command.durationMs) : std::string()}));
    }
    sections.push_back(commands);

    kvReportSection console = titled("Console");
    console.columns = {"Session record", "Console version", "Tool", "Path"};
    for (const kvAcquisitionRecordFile &record : acq.records) {
        // A run that listed no tools still gets one row, so every record file appears in this
        // table. Otherwise it gets one row per tool, and an empty path reads "not found".
        if (record.tools.empty())
            console.cells.push_back(shownCells({record.path, record.version, "", ""}));
        for (const auto &tool : record.tools)
            console.cells.push_back(
                shownCells({record.path, record.version, tool.first, tool.second.empty() ? "not found" : tool.second}));
    }
    sections.push_back(console);

    kvReportSection files = titled("Session records");
    files.columns = {"File", "SHA-256", "Note"};
    // Each hash covers the whole file as read, its cut-short last line included; the note marks
    // those files.
    for (const kvAcquisitionRecordFile &record : acq.records)
        files.cells.push_back(
            shownCells({record.path, record.sha256, record.torn ? "last line cut short (skipped)" : ""}));
    sections.push_back(files);

    kvReportSection report = titled("Report");
    add(report, "Written (UTC)", generatedAt);
    // generatedAt is shown as given, and the local row stays empty when it is not a record time.
    add(report, "Written (local)", kv_acquisition_local_time(generatedAt));
    sections.push_back(report);
    return sections;
}

std::string kv_acquisition_report_html(const kvAcquisition &acq, const std::string &generatedAt)
{
    // The title is made shown text before escaping, just as kv_report_sections does for every
    // value.
    const std::string title = kv_report_html_escape(kv_report_shown("Acquisition report: " + acq.imageName));
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // nothing runs and nothing is fetched, whatever the texts hold
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>" + title + "</title>\n"
        "<style>\n"
        "body { font-family: sans-serif; margin: 2em; color: #000; background: #fff; }\n"
        "table { border-collapse: collapse; width: 100%; margin-bottom: 1.5em; }\n"
        "th, td { border: 1px solid #999; padding: 0.25em 0.5em; text-align: left; vertical-align: top; }\n"
        "td { white-space: pre-wrap; overflow-wrap: anywhere; }\n"
        "th.label { width: 14em; background: #eee; }\n"
        "thead th { background: #ddd; }\n"
        "@media print {\n"
        "  body { margin: 0; font-size: 9pt; }\n"
        "  h2 { page-break-after: avoid; }\n"
        "  table { page-break-inside: auto; }\n"
        "  tr { page-break-inside: avoid; }\n"
        "  thead { display: table-header-group; }\n"
        "}\n"
        "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    for (const kvReportSection &section : kv_report_sections(acq, generatedAt)) {
        page += "<h2>" + kv_report_html_escape(section.title) + "</h2>\n<table>\n";
        // Sections without columns become label and value rows with row headers. The others become
        // tables whose thead the print style repeats on each page.
        if (section.columns.empty()) {
            for (const kvReportRow &row : section.rows)
                page += "<tr><th class=\"label\" scope=\"row\">" + kv_report_html_escape(row.label) + "</th><td>" +
                        kv_report_html_escape(row.value) + "</td></tr>\n";
        } else {
            page += "<thead><tr>";
            for (const std::string &column : section.columns)
                page += "<th scope=\"col\">" + kv_report_html_escape(column) + "</th>";
            page += "</tr></thead>\n<tbody>\n";
            for (const std::vector<std::string> &cells : section.cells) {
                page += "<tr>";
                for (const std::string &cell : cells)
                    page += "<td>" + kv_report_html_escape(cell) + "</td>";
                page += "</tr>\n";
            }
            page += "</tbody>\n";
        }
        page += "</table>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

namespace {

// A value in the text twin: its first line after the label, every further
// line indented, so that no typed text can pass for a label of its own.
std::string indented(const std::string &value, const std::string &indent)
{
    // Example: "a\nb" with four spaces gives "a\n    b". A trailing LF also gets the indent, which
    // leaves a line of spaces.
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '\n')
            out += indent;
    }
    return out;
}

}  // namespace

std::string kv_acquisition_report_text(const kvAcquisition &acq, const std::string &generatedAt)
{
    // The title is the only text shown here outside kv_report_sections; everything else arrives
    // already shown, and only labels, prefixes and indents are added.
    std::string text = kv_report_shown("Acquisition report: " + acq.imageName) + "\n";
    for (const kvReportSection &section : kv_report_sections(acq, generatedAt)) {
        text += "\n== " + section.title + "\n";
        if (section.columns.empty()) {
            for (const kvReportRow &row : section.rows)
                text += row.label + ": " + indented(row.value, "    ") + "\n";
            continue;
        }
        // one block per table row, "column: cell" lines
        if (section.cells.empty())
            text += "(none)\n";
        for (size_t r = 0; r < section.cells.size(); ++r) {
            // Stops at the shorter of the columns and the row's cells. The first column starts
            // with "- " and the others with two spaces, and continuation lines are indented six so
            // they sit past either prefix.
            for (size_t c = 0; c < section.columns.size() && c < section.cells[r].size(); ++c)
                text += (c == 0 ? "- " : "  ") + section.columns[c] + ": " + indented(section.cells[r][c], "      ") +
                        "\n";
        }
    }
    return text;
}
