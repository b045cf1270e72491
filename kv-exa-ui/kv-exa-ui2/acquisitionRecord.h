// One image's acquisition, gathered from the session records: the case it
// was started for, every command the console ran for it, the states the
// imaging tool reported (with each reconnect and the hashes), and which
// record files told it, each with its SHA-256.
//
// An image's life may span several console runs, so every record file of
// the folder is read, in the order of their names (the UTC start time of
// their run). The acquisition begins at the last "image-start" line of the
// image's name: an earlier image of the same name (removed, then started
// again) is another acquisition and is left out. A last line cut short
// (what a crash or a full disk leaves) is skipped and its file marked torn.
//
// Everything here is display-free and carries only what the record holds:
// command texts are their display forms (credentials already "********").
// Texts are UTF-8 bytes as the record holds them; the builders repair what
// is not valid UTF-8.
#ifndef ACQUISITIONRECORD_H
#define ACQUISITIONRECORD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct kvAcquisitionCommand {
    std::string record;      // the record file's name that holds it
    uint64_t seq = 0;        // its number in that run
    std::string queuedAt;    // record time of the "queued" line
    std::string command;     // display form
    std::string startedAt;   // record time of "started", empty when it never started
    bool ended = false;      // an "ended" line was found
    std::string result;      // its result text ("exit 0", "cancelled before it started", ...)
    int64_t durationMs = -1; // -1: not known
};

// A state change of the image as the status answers showed it, or as the
// console's "image-state" lines tell it (records of older consoles have only
// the answers; lines of answers cut short, only the image-state lines).
struct kvAcquisitionState {
    std::string at;      // record time of the answer (or line) that showed it first
    std::string status;  // "started", "reconnecting", "completed", ... ("removed": no longer listed)
    std::string info;    // "image_info" of that answer
    std::string reason = std::string();  // why it stopped, when the tool said (image-state lines only)
};

struct kvAcquisitionRecordFile {
    std::string path;
    std::string sha256;   // lower-case hex of the whole file as read
    bool torn = false;    // its last line was cut short and skipped
    std::string version;  // console version of its start-up line
    std::vector<std::pair<std::string, std::string>> tools;  // name, path ("" when not found)
};

struct kvAcquisition {
    std::string imageName;

    // The case as the Image Target dialog took it (the image configuration
    // document): filled from the image-start line unless given already.
    bool haveDocument = false;
    std::string caseNumber, evidenceNumber, examiner, description, notes;
    std::string subjectUrl, target;
    std::string hash, imagePath;

    // The subject and target as the console lists them (passed in by the
    // caller; the record does not hold them).
    std::string hostName, platform, agentVersion;
    std::string targetSize;

    // What the imaging tool reported. The last status answer of the record
    // unless the caller passes a newer one (haveStatus).
    bool haveStatus = false;
    std::string status, info;
    uint64_t offset = 0, length = 0;
    std::string reason;  // why the last state came, when the tool said (a stop's cause)

    std::string startCommand;  // display form of the start command
    bool autoRecover = false;  // the start command carries -r
    std::string startTime;     // UTC "YYYY-MM-DDTHH:MM:SS.mmmZ": when the start command ran
    std::string endTime;       // when it was first seen completed or stopped for good; empty while running
    std::vector<kvAcquisitionState> states;      // each change, in order
    std::vector<kvAcquisitionState> reconnects;  // each time it was seen reconnecting
    std::vector<kvAcquisitionCommand> commands;  // in the order they were queued
    std::vector<kvAcquisitionRecordFile> records;  // the files that mention the image, in order
};

// Fills acq (whose imageName is set; fields the caller filled are kept)
// from every "*.jsonl" record file in folder. 0 when the folder was read
// and an image-start line of the name was found; 1 with *error set
// otherwise (a folder that cannot be read, a file that cannot be read, no
// acquisition of that name).
// The order of record files: by their run's start ("<start>.jsonl"), then
// by the number a run started in the same second carries ("<start>-2.jsonl"
// after "<start>.jsonl").
bool kv_acquisition_record_before(const std::string &a, const std::string &b);

int kv_acquisition_read(const std::string &folder, kvAcquisition &acq, std::string *error);

// The hashes in the tool's image_info text ("md5 <hex>, sha1 <hex>"), as
// (algorithm, hex) in the order given; only words of hexadecimal digits of
// even length count.
std::vector<std::pair<std::string, std::string>> kv_acquisition_hashes(const std::string &info);

// The words of a command's display form, its shell quoting taken away
// ('...', "...", backslashes).
std::vector<std::string> kv_acquisition_words(const std::string &display);

// Milliseconds since the epoch of a record time ("YYYY-MM-DDTHH:MM:SS[.mmm]Z");
// false when the text is not one.
bool kv_acquisition_time_ms(const std::string &utc, int64_t *ms);
// The record time in local time with its offset: "YYYY-MM-DD HH:MM:SS +HH:MM"
// (the TZ of the process); empty when utc is not a record time.
std::string kv_acquisition_local_time(const std::string &utc);
// "h:mm:ss.mmm" of a span in milliseconds.
std::string kv_acquisition_duration_text(int64_t ms);
// Lower-case hex SHA-256 of bytes.
std::string kv_acquisition_sha256(const char *data, size_t size);

#endif
