/*
 * Holds the imager tool's view of its images and turns it into what the console shows and runs.
 * kv_image_status_load turns the tool's status JSON into imageObject records keyed by name.
 * kv_image_first_seen and kv_image_keep merge each later answer into the kept records and move a
 * running clock from which the elapsed and remaining cells are derived. The formatting helpers
 * build cells, details and one-line Output texts, and the command builders give the tool's stop,
 * restart, remove, status and start lines. For a start, kv_image_start_problem checks the cache
 * folders, kv_img_start checks again and writes the configuration document through kv_fcache, and
 * kv_img_start_withdraw removes that document when the start is never queued.
 */
#include "imageObject.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>

#include "acquisitionRecord.h"
#include "kv_fcache.h"
#include "kv_json.h"
#include "kv_json_walk.h"
#include "kv_log.h"
#include "targetObject.h"

namespace {

const wxString kCompleted("completed");
const wxString kStopped("stopped");

// Truncates toward zero and clamps zero or negative spans to 0, so a clock seen going backwards
// gives 0 rather than a huge unsigned value: 12.9 gives 12 and -3.0 gives 0.
uint64_t wholeSeconds(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace

// The same two states that kvImageAction::stop accepts in kv_image_allows.
bool kv_image_running(const wxString &status)
{
    return status == "started" || status == "reconnecting";
}

// ---- cells

int kv_image_percent(const imageObject &image)
{
    // A zero length would divide by zero, so an image of unknown size shows 0%.
    if (image.length == 0)
        return 0;
    // Offset 512 of length 2048 gives 25.0, and 25. The cast truncates, so 99.9 shows as 99 until
    // the status turns to completed.
    const double percent = static_cast<double>(image.offset) / static_cast<double>(image.length) * 100.0;
    // an offset far past the length must not overflow the conversion
    if (!(percent < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(percent);
}

wxString kv_image_percent_text(const imageObject &image)
{
    // A completed image shows 100% whatever its offset and length say.
    if (image.status == kCompleted)
        return "100%";
    return wxString::Format("%d%%", kv_image_percent(image));
}

// The value for the progress bar, with the same completed override as the percent text.
int kv_image_progress(const imageObject &image)
{
    return image.status == kCompleted ? 100 : kv_image_percent(image);
}

// Only "stopped" counts as incomplete. A completed or staged image does not.
bool kv_image_incomplete(const imageObject &image)
{
    return image.status == kStopped;
}

wxString kv_image_status_text(const imageObject &image)
{
    return kv_image_incomplete(image) ? image.status + " (incomplete)" : image.status;
}

// A stopped image reads, for example, "img1 -- stopped (incomplete): stopped at 1024 of 4096
// bytes, <reason> -- <info>". The reason and info parts are dropped when they are empty.
wxString kv_image_details_text(const imageObject &image)
{
    wxString text = image.name + " -- " + kv_image_status_text(image) + ": ";
    if (!kv_image_incomplete(image))
        return text + image.info;
    text += wxString::Format("stopped at %llu of %llu bytes", static_cast<unsigned long long>(image.offset),
                             static_cast<unsigned long long>(image.length));
    if (!image.reason.empty())
        text += ", " + image.reason;
    if (!image.info.empty())
        text += " -- " + image.info;
    return text;
}

// Binary units, truncated by the shifts: 1572864 (1.5 MiB) shows "1 MB/s", 2048 shows "2 KB/s" and
// 1023 shows "1023 B/s". The tests run from the largest unit down, so KB stays only for 1024 up to
// 1048575.
wxString kv_read_rate_text(uint64_t v)
{
    const char *unit = "KB";
    uint64_t shown = v >> 10;
    if (v >= (uint64_t(1) << 30)) {
        unit = "GB";
        shown = v >> 30;
    } else if (v >= (uint64_t(1) << 20)) {
        unit = "MB";
        shown = v >> 20;
    } else if (v < 1024) {
        unit = "B";
        shown = v;
    }
    return wxString::Format("%llu %s/s", static_cast<unsigned long long>(shown), unit);
}

wxString kv_image_download_text(const imageObject &image)
{
    // A completed image shows no rate.
    return image.status == kCompleted ? wxString() : kv_read_rate_text(image.readBps);
}

// Hours do not wrap at a day: 90061 seconds gives "25:01:01".
wxString kv_duration_text(uint64_t seconds)
{
    return wxString::Format("%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
}

namespace {

// Whole seconds of elapsed time, -1 when never seen running.
int64_t elapsedSeconds(const imageObject &image)
{
    // A negative runningSince means the image was never seen running, so the elapsed cell stays
    // empty.
    if (image.runningSince < 0)
        return -1;
    // A closed clock stops at runningUntil, and an open one runs to the last answer's time.
    const double until = image.runningUntil >= 0 ? image.runningUntil : image.seenAt;
    return static_cast<int64_t>(wholeSeconds(until - image.runningSince));
}

}  // namespace

wxString kv_image_elapsed_text(const imageObject &image)
{
    const int64_t seconds = elapsedSeconds(image);
    return seconds < 0 ? wxString() : kv_duration_text(static_cast<uint64_t>(seconds));
}

wxString kv_image_remaining_text(const imageObject &image)
{
    // Empty for a completed image, a zero rate (which would divide by zero) and an offset past the
    // length (which would wrap the unsigned difference). For example, 10 GiB long at 4 GiB and 100
    // MiB/s leaves 6442450944 / 104857600 = 61 seconds, shown as "0:01:01".
    if (image.status == kCompleted || image.readBps == 0 || image.offset > image.length)
        return wxString();
    return kv_duration_text((image.length - image.offset) / image.readBps);
}

// ---- merging

namespace {

// Moves the running clock on from the state seen before (not running for a
// new record) to the record's status now.
void clockAt(imageObject &image, bool wasRunning, double now)
{
    // seenAt moves on every answer, so an open clock's elapsed time grows with each refresh.
    image.seenAt = now;
    if (kv_image_running(image.status)) {
        // seen running for the first time, or running again after a stop
        // (a restart images from the first byte)
        if (image.runningSince < 0 || !wasRunning)
            image.runningSince = now;
        // -1 marks the clock as open.
        image.runningUntil = -1;
    } else if (image.runningSince >= 0 && image.runningUntil < 0) {
        // Only the first answer that is not running closes the clock, and later ones leave it
        // alone. For example, running since 100 and seen stopped at 160 gives 60 seconds even when
        // seen again at 300.
        image.runningUntil = now;
    }
}

}  // namespace

void kv_image_first_seen(imageObject &image, double now)
{
    // A new record counts as not running before, so one first seen running starts its clock now.
    // One first seen in any other state keeps runningSince unset and shows no elapsed time.
    clockAt(image, false, now);
}

// Returns true when any shown field changed or the whole-second elapsed time moved, so a running
// row is redrawn as its clock advances. With a null fresh record only the clock moves.
bool kv_image_keep(imageObject &kept, const imageObject *fresh, double now)
{
    // called for every kept image of every answer on the GUI thread: numbers
    // are compared, no text is formatted
    const int64_t elapsed = elapsedSeconds(kept);
    const bool wasRunning = kv_image_running(kept.status);
    bool changed = false;
    if (fresh) {
        changed = kept.info != fresh->info || kept.status != fresh->status || kept.reason != fresh->reason ||
                  kept.offset != fresh->offset || kept.length != fresh->length || kept.readBps != fresh->readBps;
        // equal texts are not copied again
        if (kept.info != fresh->info)
            kept.info = fresh->info;
        if (kept.status != fresh->status)
            kept.status = fresh->status;
        if (kept.reason != fresh->reason)
            kept.reason = fresh->reason;
        // The numbers are assigned without comparing, since copying them costs no more than the
        // test.
        kept.offset = fresh->offset;
        kept.length = fresh->length;
        kept.readBps = fresh->readBps;
    }
    clockAt(kept, wasRunning, now);
    return changed || elapsedSeconds(kept) != elapsed;
}

// ---- loading

int kv_image_status_load(kv_json_obj *doc, kv_image_map &out)
{
    // One record per member of the document, named by its key. A member that is not an object is
    // reported and skipped, so the other images still load.
    return KV_JSON_EACH_MEMBER(doc, [&](const std::string &key) {
        kv_json_obj *member = nullptr;
        if (kv_json_obj_get_object(doc, key.c_str(), &member)) {
            syserr_report(__FILE__, "kv_image_status_load", __LINE__, "failed to get object -- %s", key.c_str());
            return;
        }
        // The name comes from the key only; the member carries no name field of its own.
        auto image = std::make_unique<imageObject>();
        image->name = wxString::FromUTF8(key);
        image->info = kv_json_text(member, "image_info");
        image->status = kv_json_text(member, "status");
        // not every imager says why an image stopped
        image->reason = kv_json_text(member, "reason");
        // a missing or malformed number is reported by the reader and stays 0
        if (kv_json_obj_get_number_string(member, "offset", &image->offset))
            image->offset = 0;
        if (kv_json_obj_get_number_string(member, "length", &image->length))
            image->length = 0;
        if (kv_json_obj_get_number_string(member, "read_bps", &image->readBps))
            image->readBps = 0;
        kv_json_obj_free(&member);
        out.emplace(key, std::move(image));
    });
}

// ---- the image's life

kvImageChange kv_image_change(const imageObject &image, const wxString &previous, bool removed)
{
    // A snapshot for the image's history. A removed image records "removed" in place of its last
    // status. The percent comes from kv_image_progress, so a completed image counts as 100, and
    // the hashes are read out of the info text.
    kvImageChange change;
    change.name = image.name;
    change.previous = previous;
    change.state = removed ? wxString("removed") : image.status;
    change.info = image.info;
    change.reason = image.reason;
    change.percent = kv_image_progress(image);
    change.offset = image.offset;
    change.length = image.length;
    change.hashes = kv_acquisition_hashes(image.info.utf8_string());
    return change;
}

namespace {

// A text of the tool on one Output line: no control character may break it
// or drive the terminal of a saved output.
wxString oneLine(const wxString &text)
{
    // Each character maps to exactly one: tab (0x09), ESC (0x1b), DEL (0x7f) and the 0x80–0x9f
    // range become U+FFFD, and everything else is kept.
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        out += v < 0x20 || (v >= 0x7f && v < 0xa0) ? wxUniChar(0xfffd) : c;
    }
    return out;
}

}  // namespace

wxString kv_image_change_text(const kvImageChange &change)
{
    // The name is flattened like every other tool text here, so a control character in an image
    // name cannot split the line.
    const wxString head = "image " + oneLine(change.name) + " ";
    if (change.state == kCompleted) {
        wxString hashes;
        // Pairs are joined as "<first> <second>" with ", " between them. When no pair was found,
        // the flattened info text stands in.
        for (const auto &hash : change.hashes)
            hashes += (hashes.empty() ? "" : ", ") + wxString::FromUTF8(hash.first) + " " + wxString::FromUTF8(hash.second);
        if (hashes.empty())
            hashes = oneLine(change.info);
        return hashes.empty() ? head + kCompleted : head + kCompleted + " -- " + hashes;
    }
    if (change.state == kStopped) {
        // The tool's reason is preferred over the info text, and "no reason given" is used when
        // both are empty.
        const wxString &why = !change.reason.empty() ? change.reason : change.info;
        return head + kStopped + " -- " + (why.empty() ? wxString("no reason given") : oneLine(why));
    }
    // Any status other than completed or stopped, including one this code does not know, is shown
    // as it came.
    if (change.state.empty())
        return head + "has no state";
    return head + oneLine(change.state);
}

// Cells in column order: name, info, status.
std::vector<wxString> kv_image_row(const imageObject *image)
{
    return {image->name, image->info, image->status};
}

// ---- actions and command lines

bool kv_image_allows(kvImageAction action, const wxString &status)
{
    // Stop needs a running image, restart a stopped one, and remove one that is staged, stopped or
    // completed. actOnImages filters by this both before the dialog and again after it.
    switch (action) {
    case kvImageAction::stop: return status == "started" || status == "reconnecting";
    case kvImageAction::restart: return status == "stopped";
    case kvImageAction::remove: return status == "staged" || status == "stopped" || status == kCompleted;
    }
    return false;
}

// Gives "<tool> status --json".
kv_command kv_img_status_command(const wxString &tool)
{
    return kv_command(tool).word("status").word("--json");
}

kv_command kv_img_stop_command(const wxString &tool, const wxString &name)
{
    return kv_command(tool).word("stop").word("-n").value(name);
}

kv_command kv_img_restart_command(const wxString &tool, const wxString &name)
{
    return kv_command(tool).word("restart").word("-n").value(name).word("-d").word("-v");
}

kv_command kv_img_remove_command(const wxString &tool, const wxString &name)
{
    return kv_command(tool).word("remove").word("-n").value(name);
}

kv_command kv_img_action_command(kvImageAction action, const wxString &tool, const wxString &name)
{
    switch (action) {
    case kvImageAction::stop: return kv_img_stop_command(tool, name);
    case kvImageAction::restart: return kv_img_restart_command(tool, name);
    // Every action other than stop and restart builds a remove command.
    default: return kv_img_remove_command(tool, name);
    }
}

kv_command kv_img_start_command(const wxString &tool, const wxString &document, bool autoRecover)
{
    kv_command command = kv_command(tool).word("start").word("-c").value(document).word("-d").word("-v");
    if (autoRecover)
        command.word("-r");
    return command;
}

// ---- the image configuration document

namespace {

// The macro yields syserr_report's result, which the callers below return as their own.
#define GETOBJECT_REPORT(...) syserr_report(__FILE__, "getObject", __LINE__, __VA_ARGS__)

struct member {
    const char *key;
    // A pointer into the caller's fields; the text is converted to UTF-8 only when it is written.
    const wxString *value;
};

// One section: 0 when it was added to top.
int addSection(kv_json_obj *top, const char *name, std::initializer_list<member> members)
{
    kv_json_obj *section = nullptr;
    if (kv_json_obj_init(&section))
        return GETOBJECT_REPORT("failed to create object");
    int rc = 0;
    // The first member that fails to write stops the loop, and the section is then not added to
    // top.
    for (const member &m : members) {
        const wxScopedCharBuffer text = m.value->utf8_str();
        if (kv_json_obj_string(section, m.key, text.data(), text.length())) {
            rc = GETOBJECT_REPORT("failed to write object");
            break;
        }
    }
    if (rc == 0 && kv_json_obj_object(top, name, section))
        rc = GETOBJECT_REPORT("failed to add object");
    // The section is freed on every path, whether or not it was added.
    kv_json_obj_free(&section);
    return rc;
}

}  // namespace

int kv_image_document(const kvImageFields &f, kv_json_obj **out)
{
    // *out must start null, so an existing document pointer is never overwritten.
    if (!out || *out)
        return GETOBJECT_REPORT("failed to create object");
    kv_json_obj *top = nullptr;
    if (kv_json_obj_init(&top))
        return GETOBJECT_REPORT("failed to create object");
    int failed = 0;
    // All three sections (ewf, korvane, imager) are attempted even after a failure. Any failure
    // frees top and leaves *out untouched.
    failed |= addSection(top, "ewf",
                         {{"case_number", &f.caseNumber},
                          {"evidence_number", &f.evidenceNumber},
                          {"examiner_name", &f.examinerName},
                          {"unique_description", &f.uniqueDescription},
                          {"notes", &f.notes}});
    failed |= addSection(top, "korvane", {{"subject", &f.subject}, {"target", &f.target}});
    failed |= addSection(top, "imager", {{"hash", &f.hash}, {"image_name", &f.imageName}, {"image_path", &f.imagePath}});
    if (failed) {
        kv_json_obj_free(&top);
        return 1;
    }
    *out = top;
    return 0;
}

std::string kv_image_cache_root()
{
    // A set but empty variable falls back to the default root, like an unset one.
    const char *root = getenv(KV_CACHE_ROOT_VARIABLE);
    return root && *root ? root : KV_CACHE_ROOT_DEFAULT;
}

bool kv_image_name_valid(const wxString &name)
{
    // Exactly one path component: "case/1", "..", "." and "" are refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == wxString::npos &&
           name.find(wxUniChar(0)) == wxString::npos;
}

std::string kv_image_document_path(const wxString &name)
{
    // Gives "<root>/image/<name>/json", the same path that kv_img_start's cache writes as "json"
    // inside the name folder.
    return kv_image_cache_root() + "/image/" + name.utf8_string() + "/json";
}

namespace {

#define START_REPORT(...) syserr_report(__FILE__, "kv_img_start", __LINE__, __VA_ARGS__)

// A name folder the console makes: the examiner's alone to write, readable
// by the group that shares the cache.
const mode_t kNameFolderMode = 0750;

// "<what> -- <path>[: <reason>]"; paths stay the bytes they are.
std::string printed(const char *what, const std::string &path, const char *reason = nullptr)
{
    // For example, "image name already exist -- /cache/image/a", or with a reason, "image cache
    // root unusable -- /cache: Permission denied".
    const std::string text = std::string(what) + " -- " + path;
    return reason ? text + ": " + reason : text;
}

// A folder that other users may write: without the sticky bit any of them
// may rename or remove what another examiner keeps there.
bool sharedButNotSticky(const struct stat &st)
{
    // Mode 0777 gives true, while 01777 and 0755 give false.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX);
}

// What is wrong with a folder that exists where the start needs one.
const char *notAFolder(const struct stat &st)
{
    // Callers use lstat, so a symbolic link is reported here rather than followed.
    if (S_ISLNK(st.st_mode))
        return "a symbolic link, not a directory";
    return S_ISDIR(st.st_mode) ? nullptr : "not a directory";
}

std::string rootProblem(const std::string &root)
{
    const char *kUnusable = "image cache root unusable";
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return printed(kUnusable, root, strerror(errno));
        // the start creates it; its parent must be a folder we may write
        const size_t slash = root.find_last_of('/');
        // The parent of a missing root: "cache" gives ".", "/cache" gives "/" and "/var/cache/kv"
        // gives "/var/cache". Unlike the other checks, stat here follows links.
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
        struct stat up;
        if (stat(parent.c_str(), &up) != 0)
            return printed(kUnusable, root, strerror(errno));
        if (!S_ISDIR(up.st_mode))
            return printed(kUnusable, root, strerror(ENOTDIR));
        // The start creates the root with mkdir, which needs write and search permission on the
        // parent.
        if (access(parent.c_str(), W_OK | X_OK) != 0)
            return printed(kUnusable, root, strerror(errno));
        return std::string();
    }
    if (const char *what = notAFolder(st))
        return printed(kUnusable, root, what);
    if (access(root.c_str(), W_OK | X_OK) != 0)
        return printed(kUnusable, root, strerror(errno));
    return std::string();
}

std::string imageFolderProblem(const std::string &folder)
{
    const char *kUnusable = "image folder unusable";
    struct stat st;
    // A missing image folder is no problem, because kv_img_start creates it.
    if (lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : printed(kUnusable, folder, strerror(errno));
    if (const char *what = notAFolder(st))
        return printed(kUnusable, folder, what);
    if (sharedButNotSticky(st))
        return printed(kUnusable, folder, "other users may write it but it is not sticky");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return printed(kUnusable, folder, strerror(errno));
    return std::string();
}

std::string nameFolderProblem(const std::string &folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : printed("image name folder unusable", folder, strerror(errno));
    if (const char *what = notAFolder(st))
        return printed("image name folder unusable", folder, what);
    // The name folder must belong to the effective user and must not be writable by group or
    // others. The start makes it 0750, which passes both checks.
    if (st.st_uid != geteuid())
        return printed("image name folder belongs to another user", folder);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return printed("image name folder is writable by other users", folder);
    return std::string();
}

std::string documentProblem(const std::string &document)
{
    struct stat st;
    // lstat treats any entry as taken, a dangling link included.
    if (lstat(document.c_str(), &st) == 0)
        return printed("image name already exist", document);
    if (errno != ENOENT)
        return printed("failed to look for the image document", document, strerror(errno));
    return std::string();
}

}  // namespace

// The checks run in order (name, length, root, image folder, name folder, document) and the first
// problem is returned. An empty result means the start may go ahead. imageTarget calls this after
// a failed start to tell the examiner why.
std::string kv_image_start_problem(const wxString &name)
{
    const std::string component = name.utf8_string();
    if (!kv_image_name_valid(name) || component.empty())
        return "image name is not a single path component -- '" + component + "'";
    // longer names make every look-up below fail with "File name too long"
    if (component.size() > NAME_MAX)
        return wxString::Format("image name is too long -- %zu bytes, at most %d", component.size(), NAME_MAX)
            .utf8_string();
    const std::string root = kv_image_cache_root();
    std::string problem = rootProblem(root);
    if (problem.empty())
        problem = imageFolderProblem(root + "/image");
    if (problem.empty())
        problem = nameFolderProblem(root + "/image/" + component);
    if (problem.empty())
        problem = documentProblem(kv_image_document_path(name));
    return problem;
}

namespace {

// The root exists (created when missing; its parent must exist). Otherwise
// one report naming the path and the reason.
int makeRoot(const std::string &root, struct stat *st)
{
    if (lstat(root.c_str(), st) != 0) {
        // A missing root is made with mode 0755, and its parent is not created. EEXIST is accepted
        // when another process made it between the two calls, and the second lstat fills st for
        // the image folder's mode.
        if (errno != ENOENT || (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) || lstat(root.c_str(), st) != 0)
            return START_REPORT("image cache root unusable -- %s: %s", root.c_str(), strerror(errno));
    }
    // Refuses a root that is a symbolic link, even when mkdir was skipped because the entry
    // exists.
    if (const char *what = notAFolder(*st))
        return START_REPORT("image cache root unusable -- %s: %s", root.c_str(), what);
    return 0;
}

// Inside the name directory: the document's path, the taken-name check, the
// document; then the start is ready.
int writeDocument(const wxString &tool, kv_fcache *cache, kv_json_obj *doc, bool autoRecover, kvImageStart *out,
                  const std::function<void()> &written)
{
    counted_text path = {nullptr, 0};
    if (kv_fcache_filename_str(cache, "json", &path))
        return START_REPORT("failed to get path");
    int rc = 0;
    struct stat st;
    // The taken-name test is repeated inside the pushed folders, after kv_image_start_problem, so
    // a document that appeared in between is not overwritten.
    if (lstat(path.text, &st) == 0) {
        rc = START_REPORT("image name already exist -- %s", path.text);
    } else if (errno != ENOENT) {
        rc = START_REPORT("failed to look for the image document -- %s: %s", path.text, strerror(errno));
    } else if (kv_json_obj_encode_file(doc, path.text)) {
        rc = START_REPORT("failed to encode object");
    } else {
        // out and the written hook are touched only after the document is on disk. On any failure,
        // out keeps the default state that kv_img_start set.
        out->document.assign(path.text, path.length);
        out->command = kv_img_start_command(tool, wxString::FromUTF8(path.text, path.length), autoRecover);
        if (written)
            written();
    }
    // The path buffer is freed on every path.
    mem_free(&path.text);
    return rc;
}

}  // namespace

int kv_img_start(const wxString &tool, kv_json_obj *doc, const wxString &, const wxString &name, bool autoRecover,
                 kvImageStart *out, const std::function<void()> &written)
{
    if (!out)
        return START_REPORT("invalid argument");
    *out = kvImageStart();
    // what the dialog checked may have changed since: everything is looked
    // at again, and once more on the locked folders themselves
    const std::string problem = kv_image_start_problem(name);
    if (!problem.empty())
        return START_REPORT("%s", problem.c_str());
    const std::string component = name.utf8_string();
    const std::string root = kv_image_cache_root();
    struct stat rootStat;
    if (makeRoot(root, &rootStat))
        return 1;
    kv_fcache *cache = nullptr;
    if (kv_fcache_init_str(&cache, root.c_str()))
        return START_REPORT("failed to create fcache object");
    // a missing image folder is made like the root; one that other users may
    // write is sticky, so that no examiner can move another's folder away
    mode_t imageMode = rootStat.st_mode & 0777;
    if (imageMode & (S_IWGRP | S_IWOTH))
        imageMode |= S_ISVTX;
    if (kv_fcache_push_dir_mode(cache, "image", imageMode, 0)) {
        kv_fcache_free(&cache);
        return START_REPORT("failed to push image directory");
    }
    int rc = 0;
    if (kv_fcache_push_dir_mode(cache, component.c_str(), kNameFolderMode, KV_FCACHE_OWN)) {
        rc = START_REPORT("failed to push name directory");
    } else {
        rc = writeDocument(tool, cache, doc, autoRecover, out, written);
        // an empty name directory (nothing written) goes again
        if (kv_fcache_pop_dir_(cache, 1))
            rc = START_REPORT("failed to pop name directory");
    }
    // the image folder stays, empty or not: the other examiners share it
    if (kv_fcache_pop_dir_(cache, 0))
        rc = START_REPORT("failed to pop image directory");
    kv_fcache_free(&cache);
    return rc;
}

void kv_img_start_withdraw(const kvImageStart &start)
{
    // Only a ready start has a document to undo.
    if (!start.ready())
        return;
    unlink(start.document.c_str());
    // only an empty folder goes: one the examiner filled meanwhile stays
    const size_t slash = start.document.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        rmdir(start.document.substr(0, slash).c_str());
}

// Read beside the writer of the document (kv_image_document), so the
// two agree on where the subject stands.
wxString kv_image_document_subject(const wxString &name)
{
    // Empty when the document is missing, cannot be decoded, or has no korvane.subject string.
    const std::string path = kv_image_document_path(name);
    if (!wxFileExists(wxString::FromUTF8(path)))
        return wxString();
    kv_json_obj *doc = nullptr;
    if (kv_json_obj_decode_file(&doc, path.c_str()))
        return wxString();
    wxString url;
    kv_json_obj *section = nullptr;
    if (kv_json_obj_get_object(doc, "korvane", &section) == 0) {
        const char *text = nullptr;
        size_t length = 0;
        if (kv_json_obj_get_string(section, "subject", &text, &length) == 0 && text)
            url = wxString::FromUTF8(text, length);
        kv_json_obj_free(&section);
    }
    kv_json_obj_free(&doc);
    return url;
}
