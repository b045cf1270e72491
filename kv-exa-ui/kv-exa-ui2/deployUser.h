// A deployment user: the credentials and options with which kv_ssh or kv_win
// reach remote hosts, and the user's hosts. Display-free: the Deploy page
// shows these records, the command builders read them, the user files hold
// them.
//
// Every credential (password, key password, root password) goes into a
// command line as a secret: quoted as one shell word in the line, shown as
// "********" wherever the command is shown. The print callback of the
// user's commands also masks each credential value in the tool's own output
// (kv_mask_secrets), since a tool may echo its arguments in an error.
#ifndef DEPLOYUSER_H
#define DEPLOYUSER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "deployHost.h"
#include "kvTool.h"
#include "lockObject.h"

struct kv_json_obj;

// The choice values, shared by the dialog, the command builders and the cells.
extern const wxString kDeploySsh;          // "ssh"
extern const wxString kDeployWindows;      // "windows"
extern const wxString kAuthPassword;       // "password"
extern const wxString kAuthKey;            // "key"
extern const wxString kAdminRoot;          // "root"
extern const wxString kAdminSudo;          // "sudo"
extern const wxString kAdminSu;           // "su"
extern const wxString kAdminDomain;        // "domain"
extern const wxString kAdminLocal;         // "local"

// Hosts by their text (UTF-8 bytes, so ordered byte-wise); a text at most once.
typedef std::map<std::string, std::unique_ptr<deployHost>> kv_host_map;

class deployUser : public lockObject {
public:
    deployUser();

    wxString deployment;       // "ssh" or "windows"
    wxString authentication;   // "password" or "key"
    wxString administrator;    // "root", "sudo", "su"; "domain", "local"
    wxString keyPath;
    wxString keyPassword;
    wxString domain;
    wxString username;
    wxString password;
    wxString rootPassword;
    wxString infiniteSubject;  // "yes" or "no" (imported records: as the file holds)
    kv_host_map hosts;         // owned

    // Adds a host with this text; null when the text is empty or already
    // listed (nothing is added then).
    deployHost *addHost(const wxString &text);
    deployHost *findHost(const wxString &text) const;
    // Deletes the host with this text; false when there is none.
    bool removeHost(const wxString &text);
    // The hosts in map order.
    std::vector<deployHost *> hostList() const;

    bool windows() const { return deployment == kDeployWindows; }
    bool infinite() const { return infiniteSubject == "yes"; }
    // The tool that reaches the user's hosts: kv_win for "windows", else kv_ssh.
    kvTool tool() const { return windows() ? kvToolWin : kvToolSsh; }
    // The "username" cell: domain\username for a "domain" user, else username.
    wxString usernameCell() const;
    // The credential values to mask in the output of the user's commands
    // (UTF-8; every one that is not empty).
    std::vector<std::string> secrets() const;
    // Copies every field but the hosts and the busy mark from other.
    void assignFields(const deployUser &other);

    // Every user record has its own serial number for the life of the
    // process; the lock key names it, so an unlock queued before the user
    // was removed finds nothing instead of freed memory.
    unsigned long serial() const { return number; }
    wxString lockKey() const override;

private:
    unsigned long number;
};

// The serial number a lock key names; false for any other text.
bool kv_user_lock_key_parse(const wxString &key, unsigned long &serial);

// The first check of Add User that user fails, as its message ("invalid
// deployment type", ... "invalid domain"), or null when it passes them all.
// The checks look at the values as stored: a deployment, authentication and
// administrator that the dialog offers together; a key path ("key"), a
// username and a domain ("domain") that are not empty and cannot be taken
// for an option (no leading "-", no control character); a password (unless
// "key" with "root" or "su") and a root password ("su") that are not blanks
// only. Import Users holds imported users to the same checks.
const char *kv_user_invalid(const deployUser &user);
// Whether two users are the same entry: same deployment, domain, username
// and authentication.
bool kv_user_same(const deployUser &a, const deployUser &b);


// ---- user files

// Loads the users of a user file document into out (appended), each with its
// hosts (empty host texts skipped, a text listed twice added once). Reports as
// Import Users describes: "failed to get the user array", "failed to get
// array size", "failed to empty array" (then 1 and nothing loaded); "failed to
// get user object -- <index>" (that element skipped); "failed to load value
// -- <member>" for a member that is missing or not a string (null is the
// empty text without a report); "failed to get the host array", "failed to
// empty array", "failed to get host object -- <index>" for the hosts.
// unreadable (when given) marks the bytes of the file that were not UTF-8: a
// user with such a text is left out ("failed to get user object -- <index>:
// not UTF-8"), and so is a host text with it ("failed to get host object --
// <index>: not UTF-8"); a credential with one byte replaced would only fail
// later, far from its cause.
int kv_user_file_load(kv_json_obj *doc, std::vector<std::unique_ptr<deployUser>> &out,
                      const char *unreadable = nullptr);
// Import's choice among loaded users (in file order): a user that fails
// kv_user_invalid ("<message>, user skipped -- <user>") or equals one of
// listed or an earlier kept one ("user already listed, skipped -- <user>")
// is removed with that one report; a kept user loses each host text that is
// no host of its kind ("invalid host, skipped -- <host>: <reason>"). The
// number of users removed.
size_t kv_user_import_filter(std::vector<std::unique_ptr<deployUser>> &loaded,
                             const std::vector<const deployUser *> &listed);
// Decodes the file at path and loads it; "failed to load user file" when it
// does not decode. Bytes that are not UTF-8 cost only the user (or host)
// whose text holds them, not the whole file.
int kv_user_file_read(const wxString &path, std::vector<std::unique_ptr<deployUser>> &out);
// The user file document of users ({"users": [...]}, empty fields as null,
// "hosts" as an array of the host texts). A user whose object cannot be built
// is left out (reported); 1 (reported) when the document itself cannot be.
int kv_user_file_build(const std::vector<const deployUser *> &users, kv_json_obj **doc);

#endif
