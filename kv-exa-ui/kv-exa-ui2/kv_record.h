// The examiner's record: a dated, append-only account of one console run.
//
// One file per run, named by the run's UTC start time ("20260301T140509Z.jsonl";
// "-2", "-3", ... before the extension when a file of that name exists), in
// the record folder: ${XDG_DATA_HOME:-~/.local/share}/korvane/sessions unless
// the examiner names another with --record-dir. Missing folders are created
// with mode 0700; the file is created with mode 0600 (O_EXCL: a record is
// never overwritten) and the console never deletes one.
//
// Each event is one JSON line (compact, sorted keys) with "time" (UTC, ISO
// 8601 with milliseconds) and "kind":
//   startup        version, tools {name: path or null}
//   queued         seq, command
//   started        seq, command
//   ended          seq, command, ran, cancelled, status (raw wait status;
//                  null for a command that never ran), result (its text, or
//                  why it never ran), duration_ms, output; an output longer
//                  than kv_record_output_limit keeps its first bytes and adds
//                  output_truncated (true) and output_bytes (its whole size)
//   report         text (a diagnostics report as the Output page shows it)
//   image-start    command, document (the image configuration document)
//   beacon-start   device, command
//   beacon-end     device, state, ending
//   deploy-status  host, command, read, installed, started, result
//   image-state    name, state (the tool's status; "removed" once the image
//                  is no longer listed), previous (the state before; empty
//                  for an image not listed before), percent, offset and
//                  length (decimal texts, as the tool gives them), info (its
//                  image_info), hashes ([{"algorithm", "hex"}] in the order
//                  info gives them), reason (why it stopped, when the tool
//                  says; else empty): one line per change of an image's state
//                  between two status answers
//   shutdown       (no fields)
// Commands are recorded in their display form only (credentials shown as
// "********") and tool output with the command's credential values masked
// as on the Output page (kv_mask_secrets): no secret is ever written.
//
// Writing: each line is encoded outside the lock, then given its time and
// written with one write(2) on an O_APPEND descriptor under the record's
// lock, so lines of the GUI thread and the worker never interleave, their
// times follow the file's order, and a crash loses at most the line being
// written. Any thread may write. A record that is not open (or
// has failed) writes nothing; the first failed write closes it and calls the
// failure hook once, outside the lock, with the message to report.
#ifndef KV_RECORD_H
#define KV_RECORD_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

struct kv_json_obj;

// An image's state as an "image-state" line holds it.
struct kv_record_image_state {
    wxString name, state, previous, info, reason;
    int percent = 0;
    uint64_t offset = 0, length = 0;
    std::vector<std::pair<std::string, std::string>> hashes;  // (algorithm, hex), in the tool's order
};

class kv_record {
public:
    kv_record() = default;
    ~kv_record();
    kv_record(const kv_record &) = delete;
    kv_record &operator=(const kv_record &) = delete;

    // Creates the folder (and its missing parents, mode 0700) and a new
    // record file in it named by start (seconds since the epoch, UTC). 0 on
    // success; 1 with *error set to one readable sentence naming the folder
    // and the reason (nothing reported: the caller reports it once the
    // Output page can show it). An open record is closed first.
    int open(const std::string &folder, int64_t start, std::string *error);
    // Closes the file (the record stays on disk).
    void close();
    bool isOpen() const;
    // The file's path while open (or after a failure), else empty.
    std::string path() const;
    // The time source of the lines ("YYYY-MM-DDTHH:MM:SS.mmmZ"), called
    // under the lock as each line is written; kv_record_time_now when empty.
    void setClock(std::function<std::string()> now);
    // Called once, from the thread whose write failed, outside the lock.
    void setFailureHook(std::function<void(const std::string &message)> hook);

    // The line kinds. The command texts are display forms.
    void startup(const wxString &version, const std::vector<std::pair<std::string, wxString>> &tools);
    void queued(uint64_t seq, const wxString &command);
    void started(uint64_t seq, const wxString &command);
    // duration_ms: from started to ended; ran false for a command that never
    // ran (cancelled while waiting, skipped behind a failed one, or one whose
    // shell could not be started): its status is then left out. output is
    // the captured buffer as the runner gives it (kv_output_bytes), masked
    // with secrets (the command's credential values).
    void ended(uint64_t seq, const wxString &command, bool ran, bool cancelled, int status, int64_t durationMs,
               const char *output, size_t length, const std::vector<std::string> &secrets);
    void report(const wxString &text);
    void imageStart(const wxString &command, kv_json_obj *document);
    void beaconStart(const wxString &device, const wxString &command);
    void beaconEnd(const wxString &device, const wxString &state, const wxString &ending);
    void deployStatus(const wxString &host, const wxString &command, int status, bool read, bool installed,
                      bool started);
    void imageState(const kv_record_image_state &image);
    void shutdown();

    // Writes one encoded line (no newline) as it is; the kinds above use it.
    // 0 when written.
    int writeLine(const std::string &line);

private:
    mutable std::mutex lock;
    int fd = -1;
    std::string file;
    std::function<void(const std::string &)> failed;
    std::function<std::string()> clock;
};

// The longest output an "ended" line keeps. The periodic queries answer with
// whole subject and image lists (megabytes with thousands of subjects, every
// few seconds while the Images page is shown); their first bytes, size and
// status are kept so that a long session's record stays a readable size.
constexpr size_t kv_record_output_limit = 64 * 1024;
// Cuts output to at most kv_record_output_limit bytes, at a UTF-8 character
// boundary; true when it was cut.
bool kv_record_cut_output(std::string &output);

// The record of this console run (opened by the application at start).
kv_record &kv_record_session();

// ${XDG_DATA_HOME:-~/.local/share}/korvane/sessions (XDG_DATA_HOME counts
// only when it is an absolute path; HOME, else the password database, gives
// the home folder).
std::string kv_record_default_folder();
// The file name of a record started at start: "YYYYMMDDTHHMMSSZ.jsonl".
std::string kv_record_file_name(int64_t start);
// A file path as the examiner reads it: its UTF-8 text, each byte that is
// not part of valid UTF-8 written as \xNN (so a path in another encoding is
// still shown, and told apart from its neighbours).
wxString kv_record_path_text(const std::string &path);
// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string kv_record_time_now();

// One record line as readable text: "<time> <event>", one line, every
// control character of any field (C0, DEL, C1) and the backslash written as
// \n, \t, \\, \xNN or \uNNNN, so a crafted record can neither drive the
// terminal nor forge a line. false (and *text explains) when the line is not
// a record line.
bool kv_record_line_text(const std::string &line, std::string *text);
// The longest line kv_record_show reads (an "ended" line with its whole
// escaped output and an image document stay far below it).
constexpr size_t kv_record_line_limit = 4 * 1024 * 1024;
// Prints the record at path to out, one readable line per event. Only a
// regular file is read. A line that is not a record line (or is longer than
// kv_record_line_limit) shows as "line N: ..." in its place; a last line cut
// short (what a failed write leaves) is reported on err after every whole
// line and does not count as a failure. 0 when every whole line was shown;
// 1 otherwise, or when the file cannot be read (the reason goes to err).
int kv_record_show(const std::string &path, FILE *out, FILE *err);

// The queued or started line of a command (kind "queued" or "started"),
// its time still to be written in: exactly what the line builder would give.
std::string kv_record_command_line(const char *kind, uint64_t seq, const wxString &command);

#endif
