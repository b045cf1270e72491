// An image as kv_img last reported it: one row of the Images page. Its name
// (the member key of the status answer) is its key everywhere: the page's
// map, the selection dialog, the stop, restart and remove command lines.
//
// Display-free: the record, the loader of the status answer, the texts of
// the row's cells, which action each state allows, the command lines of
// kv_img, and preparing a start: the configuration document written and the
// command that starts it (the image verb queues it).
#ifndef IMAGEOBJECT_H
#define IMAGEOBJECT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "kv_aux.h"
#include "kv_work.h"

struct kv_json_obj;

class imageObject {
public:
    wxString name;       // the member's key
    wxString info;    // "image_info" of the last answer
    wxString status;  // "status"
    wxString reason;  // "reason": why a stopped image stopped, when the tool says
    uint64_t offset = 0;   // "offset": bytes read so far
    uint64_t length = 0;   // "length": bytes to read in all
    uint64_t readBps = 0;  // "read_bps": bytes per second

    // The console's own clock (seconds, monotonic) for "elapsed": the last
    // answer, when the image was first seen running (-1: never), and when it
    // was then first seen no longer running (-1: still running).
    double seenAt = -1;
    double runningSince = -1;
    double runningUntil = -1;
};

// Image name (UTF-8 bytes, so ordered byte-wise) to record.
typedef std::map<std::string, std::unique_ptr<imageObject>> kv_image_map;

// "started" and "reconnecting": an imager owns the image.
bool kv_image_running(const wxString &status);

// offset / length * 100 in double precision, truncated toward zero; 0 when
// length is 0. Not clamped at 100 (an offset beyond the length gives more);
// values beyond the int range give INT_MAX.
int kv_image_percent(const imageObject &image);
// "%d%%" of the percent, or "100%" when the status is "completed".
wxString kv_image_percent_text(const imageObject &image);
// The progress bar: the percent, or 100 when completed (over 100: a full bar).
int kv_image_progress(const imageObject &image);
// A stopped image never finished: what it holds is not the whole target.
bool kv_image_incomplete(const imageObject &image);
// The "status" cell: the status, "stopped (incomplete)" for a stopped image.
wxString kv_image_status_text(const imageObject &image);
// The details line of the selected image: "<name> -- <status cell>: <info>";
// for a stopped image "<name> -- stopped (incomplete): stopped at <offset>
// of <length> bytes[, <reason>][ -- <info>]".
wxString kv_image_details_text(const imageObject &image);
// "%llu %s/s": GB at 2^30 and more, MB at 2^20, B below 1024, else KB; the
// value divided by the unit and truncated.
wxString kv_read_rate_text(uint64_t bytesPerSecond);
// The read rate text, empty when completed.
wxString kv_image_download_text(const imageObject &image);
// "h:mm:ss" (hours not limited).
wxString kv_duration_text(uint64_t seconds);
// Time the image has run since this console first saw it running (up to
// when it was first seen stopped or completed); empty when never seen running.
wxString kv_image_elapsed_text(const imageObject &image);
// (length - offset) / read_bps as h:mm:ss; empty when completed, when the
// rate is 0 or the offset is past the length.
wxString kv_image_remaining_text(const imageObject &image);

// A new record (its row is about to be added) as seen at now.
void kv_image_first_seen(imageObject &image, double now);
// The merge's keep hook: the kept record takes fresh's info, status, reason,
// offset, length and read rate (never its name) and is seen at now. True
// when anything its row or details show changed.
bool kv_image_keep(imageObject &kept, const imageObject *fresh, double now);

// ---- the image's life: a change of its state between two status answers

struct kvImageChange {
    wxString name;
    wxString previous;  // the state before; empty for an image not listed before
    wxString state;     // the status now; "removed" once no longer listed
    wxString info, reason;
    int percent = 0;  // the progress: 100 once completed
    uint64_t offset = 0, length = 0;
    std::vector<std::pair<std::string, std::string>> hashes;  // of info: (algorithm, hex), in its order
};
// The change of image (as it is now) from the state previous; removed: the
// image is no longer listed.
kvImageChange kv_image_change(const imageObject &image, const wxString &previous, bool removed = false);
// The change as the Output page tells it:
//   "image <name> completed -- md5 <hex>, sha1 <hex>" (the hashes as the tool
//     gave them; without hashes its info, if any),
//   "image <name> stopped -- <reason>" (the tool's reason, else its info,
//     else "no reason given"),
//   "image <name> reconnecting", "image <name> removed", and
//   "image <name> <state>" for any other state ("started", "staged").
// Control characters of the tool's texts are shown as U+FFFD: one change is
// one line.
wxString kv_image_change_text(const kvImageChange &change);

// Fills out (a new map) from an image status document, one record per member
// whose value is an object; missing texts are empty, missing numbers 0 (the
// number reader reports them). One odd member costs only itself: a member
// named "" ("failed to get key -- <index>") or whose value is no object
// ("failed to get object -- <name>") is reported once and skipped. A
// document that is no object (a JSON array) reports "failed to get array --
// the answer is not a JSON object" and gives 1. Reports name
// kv_image_status_load.
int kv_image_status_load(kv_json_obj *doc, kv_image_map &out);

// The selection dialog's row: name, info, status.
std::vector<wxString> kv_image_row(const imageObject *image);

// Which images each Image menu action offers (exact, case-sensitive):
// stop "started", "reconnecting"; restart "stopped"; remove "staged",
// "stopped", "completed".
enum class kvImageAction { stop, restart, remove };
bool kv_image_allows(kvImageAction action, const wxString &status);

// Command lines of kv_img (tool: its stored, quoted path).
kv_command kv_img_status_command(const wxString &tool);                      // "%s status --json"
kv_command kv_img_stop_command(const wxString &tool, const wxString &name);     // "%s stop -n %s"
kv_command kv_img_restart_command(const wxString &tool, const wxString &name);  // "%s restart -n %s -d -v"
kv_command kv_img_remove_command(const wxString &tool, const wxString &name);   // "%s remove -n %s"
kv_command kv_img_action_command(kvImageAction action, const wxString &tool, const wxString &name);
// "%s start -c %s -d -v", and " -r" when autoRecover.
kv_command kv_img_start_command(const wxString &tool, const wxString &document, bool autoRecover);

// ---- image configuration document

// The fields of the Image Target dialog, as typed.
struct kvImageFields {
    wxString caseNumber, evidenceNumber, examinerName, uniqueDescription, notes;  // "ewf"
    wxString subject, target;                                                    // "korvane"
    wxString hash, imageName, imagePath;                                         // "imager"
};

// Builds the document: sections "ewf", "korvane", "imager", every value a
// string. A section that cannot be built is reported ("failed to create
// object", "failed to write object", "failed to add object") and the others
// are still tried; then 1 and nothing is handed out. 0: *out holds the new
// document (the caller frees it). Reports name getObject.
int kv_image_document(const kvImageFields &fields, kv_json_obj **out);

// The variable that moves the cache root away from /var/lib/korvane (tests,
// examiners who do not run as root).
#define KV_CACHE_ROOT_VARIABLE "KORVANE_CACHE_ROOT"
#define KV_CACHE_ROOT_DEFAULT "/var/lib/korvane"
// $KORVANE_CACHE_ROOT when set and not empty, else /var/lib/korvane.
std::string kv_image_cache_root();
// One path component: not empty, no "/", not "." or "..".
bool kv_image_name_valid(const wxString &name);
// <root>/image/<name>/json: where the document of an image name goes.
std::string kv_image_document_path(const wxString &name);
// The subject (url) in the configuration document of the image name
// ("korvane"/"subject"); empty when the document is missing or unreadable
// (an image started elsewhere).
wxString kv_image_document_subject(const wxString &name);
// Why a start of this image name would fail now, or empty: a name that is
// not one path component or is longer than a folder name may be, a root
// that cannot be created or written, an image folder or name folder that is
// a link or not a folder, an image folder that other users may write but
// whose entries they may also rename (no sticky bit), a name folder that is
// not the examiner's own or that others may write, a taken name. Only looks;
// nothing is created. The texts are the reports of kv_img_start.
std::string kv_image_start_problem(const wxString &name);

// A start prepared for the image verb: the document written and the kv_img
// start command for it. Empty (not ready) when nothing was written.
struct kvImageStart {
    std::string document;            // <root>/image/<name>/json
    kv_command command{wxString()};  // "%s start -c %s -d -v", and " -r"
    bool ready() const { return !document.empty(); }
};

// Prepares an image start: writes doc as <root>/image/<name>/json
// (atomically) and gives its path and the kv_img start command (tool: its
// stored path) in *out. Queues nothing: the verb records the case and queues
// the command. Refused (reported, nothing written, *out left not ready):
// everything kv_image_start_problem finds (one report; a name whose document
// exists: "image name already exist -- <path>", the document stays
// untouched), and the same found again on the locked folders.
// A missing image folder is made like the root (sticky when the root is
// shared); a missing name folder is made the examiner's alone (0750, the
// image folder's group). The image folder is never removed; the name folder
// only when nothing was written into it. directory is not used: it travels
// in the document.
// Once the document is written *out is ready, even when only leaving the
// directories failed afterwards (1 is returned then): the start may still go
// ahead. written (when given) runs once the document is in place, while its
// folders are still held. Reports name kv_img_start.
int kv_img_start(const wxString &tool, kv_json_obj *doc, const wxString &directory, const wxString &name,
                 bool autoRecover, kvImageStart *out, const std::function<void()> &written = nullptr);
// A prepared start whose command could not be queued: its document goes, and
// its name folder with it when that is then empty, so the name is free again.
void kv_img_start_withdraw(const kvImageStart &start);

#endif
