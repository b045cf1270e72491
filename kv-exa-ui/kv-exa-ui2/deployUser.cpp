/*
 * Holds a deployment user's record and hosts, checks a user's fields, and reads and writes the
 * users file as JSON. Each record gets a serial from a process-wide counter; its lock key is that
 * serial behind a fixed prefix, and kv_user_lock_key_parse reverses it. Hosts live in a map keyed
 * by their UTF-8 text, which refuses empty and repeated texts. Loading runs from
 * kv_user_file_read, which marks bytes that are not UTF-8, through kv_user_file_load to
 * kv_user_import_filter, which drops invalid or already listed users and invalid hosts. Saving
 * runs through kv_user_file_build and createObject, field by field through the kFields table.
 */
#include "deployUser.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jansson.h>
#include <wx/wxcrt.h>

#include "kv_answer.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_misc.h"
#include "kv_socket.h"

const wxString kDeploySsh("ssh");
const wxString kDeployWindows("windows");
const wxString kAuthPassword("password");
const wxString kAuthKey("key");
const wxString kAdminRoot("root");
const wxString kAdminSudo("sudo");
const wxString kAdminSu("su");
const wxString kAdminDomain("domain");
const wxString kAdminLocal("local");

namespace {

// The counter is atomic so records made on any thread get distinct serials; it starts at 1, so no
// record holds serial 0, which kv_user_lock_key_parse refuses.
std::atomic<unsigned long> nextSerial{1};

const char kLockPrefix[] = "deploy user ";

std::string utf8(const wxString &text)
{
    return text.utf8_string();
}

}  // namespace

deployUser::deployUser() : number(nextSerial++) {}

deployHost *deployUser::addHost(const wxString &text)
{
    if (text.empty())
        return nullptr;
    // Emplacing null first reserves the key; a text that is already present leaves the map
    // unchanged and returns null, so the existing host keeps its state and marks.
    auto inserted = hosts.emplace(utf8(text), nullptr);
    if (!inserted.second)
        return nullptr;
    // Only a new key gets a record; the record keeps the text as given, while the key is its UTF-8
    // form.
    inserted.first->second = std::make_unique<deployHost>();
    inserted.first->second->host = text;
    return inserted.first->second.get();
}

deployHost *deployUser::findHost(const wxString &text) const
{
    auto found = hosts.find(utf8(text));
    return found == hosts.end() ? nullptr : found->second.get();
}

bool deployUser::removeHost(const wxString &text)
{
    // Erasing destroys the host record, so any row that points at it must be dropped before this
    // call.
    return hosts.erase(utf8(text)) != 0;
}

std::vector<deployHost *> deployUser::hostList() const
{
    std::vector<deployHost *> out;
    out.reserve(hosts.size());
    for (auto &entry : hosts)
        out.push_back(entry.second.get());
    return out;
}

wxString deployUser::usernameCell() const
{
    if (administrator == kAdminDomain)
        return domain + "\\" + username;
    return username;
}

std::vector<std::string> deployUser::secrets() const
{
    std::vector<std::string> out;
    // Empty fields are left out, so a user with only a password set gives one secret and a user
    // with all three set gives three.
    for (const wxString *value : {&password, &keyPassword, &rootPassword})
        if (!value->empty())
            out.push_back(utf8(*value));
    return out;
}

void deployUser::assignFields(const deployUser &other)
{
    // Every stored field is copied except the hosts and the serial, so the record keeps its
    // identity, its lock key and its host list.
    deployment = other.deployment;
    authentication = other.authentication;
    administrator = other.administrator;
    keyPath = other.keyPath;
    keyPassword = other.keyPassword;
    domain = other.domain;
    username = other.username;
    password = other.password;
    rootPassword = other.rootPassword;
    infiniteSubject = other.infiniteSubject;
}

wxString deployUser::lockKey() const
{
    // Serial 7, for example, gives "deploy user 7".
    return wxString::Format("%s%lu", kLockPrefix, number);
}

bool kv_user_lock_key_parse(const wxString &key, unsigned long &serial)
{
    wxString rest;
    // rest must be a whole unsigned number other than 0: "deploy user 7" gives 7, while "deploy
    // user ", "deploy user 0" and "deploy user x" are refused.
    return key.StartsWith(kLockPrefix, &rest) && !rest.empty() && rest.ToULong(&serial) && serial != 0;
}

namespace {

bool blank(const wxString &text)
{
    // A text made only of white space, or an empty one, counts as blank.
    for (wxUniChar c : text)
        if (!wxIsspace(static_cast<wxChar>(c)))
            return false;
    return true;
}

// Empty, or a value a tool would take for an option or that holds a control
// character.
bool unusableName(const wxString &text)
{
    return text.empty() || kv_text_option_like(text.utf8_str());
}

}  // namespace

const char *kv_user_invalid(const deployUser &user)
{
    // The checks run in a fixed order and the first failure is returned, so each message names a
    // single field.
    const wxString &d = user.deployment, &u = user.authentication, &a = user.administrator;
    if (d != kDeploySsh && d != kDeployWindows)
        return "invalid deployment type";
    // ssh allows password or key authentication; windows allows password only.
    if (d == kDeploySsh ? u != kAuthPassword && u != kAuthKey : u != kAuthPassword)
        return "invalid authentication type";
    // ssh takes root, sudo or su as administrator; windows takes domain or local.
    if (d == kDeploySsh ? a != kAdminRoot && a != kAdminSudo && a != kAdminSu : a != kAdminDomain && a != kAdminLocal)
        return "invalid administrator type";
    if (u == kAuthKey && unusableName(user.keyPath))
        return "invalid private key path";
    if (unusableName(user.username))
        return "invalid username";
    // A password is required except with key authentication under root or su: ssh with key and
    // sudo still needs one, ssh with key and root does not.
    if (!(u == kAuthKey && (a == kAdminRoot || a == kAdminSu)) && blank(user.password))
        return "invalid password";
    // su also needs the root password, whatever the authentication.
    if (a == kAdminSu && blank(user.rootPassword))
        return "invalid root password";
    if (a == kAdminDomain && unusableName(user.domain))
        return "invalid domain";
    return nullptr;
}

bool kv_user_same(const deployUser &a, const deployUser &b)
{
    // The administrator, key path, passwords and infinite subject do not count, so two users
    // differing only in those are the same user.
    return a.deployment == b.deployment && a.domain == b.domain && a.username == b.username &&
           a.authentication == b.authentication;
}

// ---- user files

namespace {

// Each entry pairs a JSON member name with the deployUser field it loads and saves, so loading,
// saving and the marking check all walk one list.
struct field {
    const char *name;
    wxString deployUser::*member;
};

const field kFields[] = {
    {"deployment", &deployUser::deployment},
    {"authentication", &deployUser::authentication},
    {"administrator", &deployUser::administrator},
    {"key_path", &deployUser::keyPath},
    {"key_password", &deployUser::keyPassword},
    {"domain", &deployUser::domain},
    {"username", &deployUser::username},
    {"password", &deployUser::password},
    {"root_password", &deployUser::rootPassword},
    {"infinite_subject", &deployUser::infiniteSubject},
};

// null gives the empty text silently; a missing member or one that is not a
// string gives it after a report.
wxString loadField(kv_json_obj *object, const char *name)
{
    const char *text = nullptr;
    size_t length = 0;
    // A member that is present but not a string yields no text and falls through to the null test
    // below.
    if (kv_json_obj_get_string(object, name, &text, &length) == 0 && text)
        return wxString::FromUTF8(text, length);
    // Only a missing member or one of another type is reported; createObject writes empty fields
    // as null, and null comes back empty without a report.
    if (kv_json_obj_is_null(object, name) != 0)
        syserr_report(__FILE__, "loadField", __LINE__, "failed to load value -- %s", name);
    return wxString();
}

// Whether the text holds the mark of bytes that were not UTF-8.
bool marked(const char *text, size_t length, const char *unreadable)
{
    // The text is copied with its length, so the search covers exactly length bytes even if they
    // hold a NUL.
    return unreadable && std::string(text, length).find(unreadable) != std::string::npos;
}

void onImportHosts(kv_json_obj *object, deployUser &user, const char *unreadable)
{
    kv_json_arr *hosts = nullptr;
    // A user without a hosts array is reported and keeps no hosts; the user itself still loads.
    if (kv_json_obj_get_array(object, "hosts", &hosts)) {
        syserr_report(__FILE__, "onImportHosts", __LINE__, "failed to get the host array");
        return;
    }
    size_t count = 0;
    if (kv_json_arr_size(hosts, &count)) {
        syserr_report(__FILE__, "onImportHosts", __LINE__, "failed to get array size");
    } else if (count == 0) {
        syserr_report(__FILE__, "onImportHosts", __LINE__, "failed to empty array");
    }
    // count stays 0 when the size could not be read, and the loop then does nothing.
    for (size_t i = 0; i < count; i++) {
        const char *text = nullptr;
        size_t length = 0;
        if (kv_json_arr_get_string(hosts, &text, &length, i) || !text) {
            syserr_report(__FILE__, "onImportHostsArray", __LINE__, "failed to get host object -- %zu", i);
            continue;
        }
        // A host holding the mark is dropped alone; the user's other hosts still load.
        if (marked(text, length, unreadable)) {
            syserr_report(__FILE__, "onImportHostsArray", __LINE__, "failed to get host object -- %zu: not UTF-8", i);
            continue;
        }
        user.addHost(wxString::FromUTF8(text, length));  // empty and repeated texts add nothing
    }
    kv_json_arr_free(&hosts);
}

// Whether any text member of the user holds the mark (hosts are looked at one
// by one when they are loaded).
bool userMarked(kv_json_obj *object, const char *unreadable)
{
    if (!unreadable)
        return false;
    // Only the kFields members are searched here; onImportHosts checks the host texts.
    for (const field &f : kFields) {
        const char *text = nullptr;
        size_t length = 0;
        if (kv_json_obj_get_string(object, f.name, &text, &length) == 0 && text && marked(text, length, unreadable))
            return true;
    }
    return false;
}

// "added_subjects": the hosts whose infinite subject this console's
// deployment added (see deployHost::subjectAdded). Optional: a file written
// before it existed marks nothing, and a text that names no host of the user
// is ignored.
void onImportAddedSubjects(kv_json_obj *object, deployUser &user)
{
    kv_json_arr *added = nullptr;
    // A missing or non-array member simply returns, with nothing reported.
    if (kv_json_obj_get_array(object, "added_subjects", &added))
        return;
    size_t count = 0;
    if (kv_json_arr_size(added, &count))
        count = 0;
    for (size_t i = 0; i < count; i++) {
        const char *text = nullptr;
        size_t length = 0;
        if (kv_json_arr_get_string(added, &text, &length, i) || !text)
            continue;
        // This runs after onImportHosts, so a text whose host was dropped there marks nothing.
        if (deployHost *host = user.findHost(wxString::FromUTF8(text, length)))
            host->subjectAdded = true;
    }
    kv_json_arr_free(&added);
}

// Writes "added_subjects" when a host carries the mark; 0 or 1 (reported).
int writeAddedSubjects(kv_json_obj *object, const deployUser &user)
{
    kv_json_arr *added = nullptr;
    int rc = 0;
    for (auto &entry : user.hosts) {
        // Empty keys are skipped as in the hosts array, so every text written here is also in
        // "hosts" and is found again on load.
        if (entry.first.empty() || !entry.second->subjectAdded)
            continue;
        // The array is created at the first marked host only, so a user with none gets no
        // added_subjects member.
        if ((!added && kv_json_arr_init(&added)) || kv_json_arr_string(added, entry.first.data(), entry.first.size())) {
            rc = 1;
            break;
        }
    }
    // The array is put into the object only after every text is appended; the local reference is
    // freed on either outcome.
    if (rc == 0 && added && kv_json_obj_array(object, "added_subjects", added))
        rc = 1;
    if (added)
        kv_json_arr_free(&added);
    if (rc)
        syserr_report(__FILE__, "createObject", __LINE__, "failed to write array");
    return rc;
}

}  // namespace

int kv_user_file_load(kv_json_obj *doc, std::vector<std::unique_ptr<deployUser>> &out, const char *unreadable)
{
    kv_json_arr *users = nullptr;
    // A missing document or users array fails the whole load with the reported code; entries
    // already in out stay there.
    if (!doc || kv_json_obj_get_array(doc, "users", &users))
        return syserr_report(__FILE__, "onImportUsers", __LINE__, "failed to get the user array");
    size_t count = 0;
    if (kv_json_arr_size(users, &count)) {
        kv_json_arr_free(&users);
        return syserr_report(__FILE__, "onImportUsers", __LINE__, "failed to get array size");
    }
    // An empty users array also counts as a failure.
    if (count == 0) {
        kv_json_arr_free(&users);
        return syserr_report(__FILE__, "onImportUsers", __LINE__, "failed to empty array");
    }
    // out is appended to, not replaced.
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; i++) {
        kv_json_obj *object = nullptr;
        if (kv_json_arr_get_object(users, &object, i)) {
            syserr_report(__FILE__, "onImportUsersArray", __LINE__, "failed to get user object -- %zu", i);
            continue;
        }
        // A user with any marked field is skipped as a whole and reported; the remaining users
        // still load.
        if (userMarked(object, unreadable)) {
            syserr_report(__FILE__, "onImportUsersArray", __LINE__, "failed to get user object -- %zu: not UTF-8", i);
            kv_json_obj_free(&object);
            continue;
        }
        auto user = std::make_unique<deployUser>();
        for (const field &f : kFields)
            (*user).*f.member = loadField(object, f.name);
        onImportHosts(object, *user, unreadable);
        // This comes after the hosts, so the marks can find them.
        onImportAddedSubjects(object, *user);
        kv_json_obj_free(&object);
        out.push_back(std::move(user));
    }
    kv_json_arr_free(&users);
    return 0;
}

namespace {

// A noncharacter that the text does not hold, neither as bytes nor as an
// escape, to stand for the bytes that are not UTF-8; empty when the text
// holds every candidate.
std::string unusedMark(const std::string &text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (unsigned i = 0; i < 32; i++) {
        // U+FDD0 + i
        const std::string mark = {'\xEF', '\xB7', static_cast<char>(0x90 + i)};
        const std::string escaped = wxString::Format("\\ufd%02x", 0xd0 + i).ToStdString();
        if (text.find(mark) == std::string::npos && lower.find(escaped) == std::string::npos)
            return mark;
    }
    return std::string();
}

}  // namespace

size_t kv_user_import_filter(std::vector<std::unique_ptr<deployUser>> &loaded,
                             const std::vector<const deployUser *> &listed)
{
    // known starts with the users already listed and grows with each kept user, so a file that
    // lists the same user twice keeps only the first.
    std::vector<const deployUser *> known(listed);
    std::vector<std::unique_ptr<deployUser>> kept;
    size_t skipped = 0;
    for (auto &user : loaded) {
        const std::string who = utf8(user->usernameCell());
        // Invalid users are dropped and counted before any duplicate is looked for.
        if (const char *message = kv_user_invalid(*user)) {
            syserr_report(__FILE__, "onImportUsersArray", __LINE__, "%s, user skipped -- %s", message, who.c_str());
            skipped++;
            continue;
        }
        const bool listedAlready = std::any_of(known.begin(), known.end(),
                                               [&](const deployUser *other) { return kv_user_same(*other, *user); });
        if (listedAlready) {
            syserr_report(__FILE__, "onImportUsersArray", __LINE__, "user already listed, skipped -- %s", who.c_str());
            skipped++;
            continue;
        }
        // hostList returns a separate vector of pointers, so erasing from the user's map inside
        // the loop leaves that vector intact; each pointer is used once, before its own erase.
        for (deployHost *host : user->hostList()) {
            wxString why;
            // The check follows the user's deployment, so "host" without a port is kept for a
            // windows user and dropped for an ssh user.
            if (kv_host_text_valid(host->host, user->windows(), why))
                continue;
            syserr_report(__FILE__, "onImportHostsArray", __LINE__, "invalid host, skipped -- %s: %s",
                          utf8(host->host).c_str(), utf8(why).c_str());
            user->removeHost(host->host);
        }
        known.push_back(user.get());
        kept.push_back(std::move(user));
    }
    loaded = std::move(kept);
    // The count covers users only; dropped hosts are reported but not counted.
    return skipped;
}

int kv_user_file_read(const wxString &path, std::vector<std::unique_ptr<deployUser>> &out)
{
    std::ifstream file(path.utf8_string(), std::ios::binary);
    std::string text;
    // A missing or unreadable file leaves text empty.
    if (file)
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // There is no mark for a failed or empty read, or when every candidate already occurs in the
    // text; the file is then decoded straight from disk.
    const std::string mark = file.bad() || text.empty() ? std::string() : unusedMark(text);
    kv_json_obj *doc = nullptr;
    bool repaired = false;
    if (mark.empty()) {
        // unreadable or empty here: the decoder says why
        if (kv_json_obj_decode_file(&doc, path.utf8_str()))
            return syserr_report(__FILE__, "onImportUsers", __LINE__, "failed to load user file");
    } else {
        // one user's text that is not UTF-8 must not cost the whole file:
        // its bytes are marked, and the loader leaves out what holds them
        repaired = kv_utf8_repair(text, mark.c_str()) != 0;
        // The repaired text is decoded from memory, with its terminating NUL included through
        // size() + 1.
        if (kv_json_obj_decode(&doc, text.c_str(), text.size() + 1))
            return syserr_report(__FILE__, "onImportUsers", __LINE__, "failed to load user file");
    }
    // The mark is handed on only when kv_utf8_repair returned non-zero; otherwise the loader
    // searches for no mark.
    const int rc = kv_user_file_load(doc, out, repaired ? mark.c_str() : nullptr);
    kv_json_obj_free(&doc);
    return rc;
}

namespace {

// One user's object, or null (reported).
kv_json_obj *createObject(const deployUser &user)
{
    kv_json_obj *object = nullptr;
    if (kv_json_obj_init(&object)) {
        syserr_report(__FILE__, "createObject", __LINE__, "failed to create object");
        return nullptr;
    }
    for (const field &f : kFields) {
        const wxString &value = user.*f.member;
        const wxScopedCharBuffer text = value.utf8_str();
        // Empty fields are written as JSON null, which loadField reads back as empty without a
        // report.
        const int rc = value.empty() ? kv_json_obj_null(object, f.name)
                                     : kv_json_obj_string(object, f.name, text.data(), text.length());
        if (rc) {
            syserr_report(__FILE__, "createObject", __LINE__, "failed to write object");
            kv_json_obj_free(&object);
            return nullptr;
        }
    }
    kv_json_arr *hosts = nullptr;
    if (kv_json_arr_init(&hosts)) {
        syserr_report(__FILE__, "createObject", __LINE__, "failed to create array");
        kv_json_obj_free(&object);
        return nullptr;
    }
    bool ok = true;
    for (auto &entry : user.hosts) {
        // An empty host text is never written, neither here nor in added_subjects.
        if (entry.first.empty())
            continue;
        if (kv_json_arr_string(hosts, entry.first.data(), entry.first.size())) {
            syserr_report(__FILE__, "createObject", __LINE__, "failed to write array");
            ok = false;
            break;
        }
    }
    if (ok && kv_json_obj_array(object, "hosts", hosts)) {
        syserr_report(__FILE__, "createObject", __LINE__, "failed to write array into object");
        ok = false;
    }
    // The local array reference is released on every path once the object holds it or the build
    // has failed.
    kv_json_arr_free(&hosts);
    if (ok && writeAddedSubjects(object, user))
        ok = false;
    if (!ok)
        kv_json_obj_free(&object);
    return object;
}

}  // namespace

int kv_user_file_build(const std::vector<const deployUser *> &users, kv_json_obj **doc)
{
    kv_json_obj *top = nullptr;
    if (kv_json_obj_init(&top))
        return syserr_report(__FILE__, "onExportUsers", __LINE__, "failed to create object");
    kv_json_arr *array = nullptr;
    if (kv_json_arr_init(&array)) {
        kv_json_obj_free(&top);
        return syserr_report(__FILE__, "onExportUsers", __LINE__, "failed to create array");
    }
    int rc = 0;
    for (const deployUser *user : users) {
        kv_json_obj *object = createObject(*user);
        if (!object)
            continue;  // reported; the export goes on without this user
        rc = kv_json_arr_object(array, object);
        // The local reference is released right after the append, whether or not the append
        // succeeded.
        kv_json_obj_free(&object);
        if (rc) {
            rc = syserr_report(__FILE__, "onExportUsers", __LINE__, "failed to write user into array");
            break;
        }
    }
    // the array is put into the document once it is complete ("put" adds a
    // reference, so later appends would show as well)
    if (rc == 0 && kv_json_obj_array(top, "users", array))
        rc = syserr_report(__FILE__, "onExportUsers", __LINE__, "failed to write array into object");
    kv_json_arr_free(&array);
    // On any failure the caller's doc is left untouched and 1 is returned.
    if (rc) {
        kv_json_obj_free(&top);
        return 1;
    }
    *doc = top;
    return 0;
}
