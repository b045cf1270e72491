// kv_exa and kv_ace: subject caches, targets, mounting, infinite subjects
// and (kv_ace) tactical devices.
#include "standin.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

// Only these members of a subject appear in the documents, and only when they are strings.
static const char *SUBJECT_MEMBERS[] = {"hostname", "address", "port", "path", "module", "version",
                                        "platform", "subject_type", "seconds", "time", "uuid"};

static json_t *tool_subjects(json_t *world)
{
    // The subjects array of the running tool under world.tools; it is null when absent, and the
    // foreach loops then see no elements.
    return json_object_get(json_object_get(json_object_get(world, "tools"), g_tool.c_str()), "subjects");
}

// Subject members of the documents: every one a JSON string.
static json_t *subject_element(json_t *subject)
{
    json_t *e = json_object();
    for (const char *m : SUBJECT_MEMBERS) {
        json_t *v = json_object_get(subject, m);
        if (json_is_string(v))
            json_object_set(e, m, v);
    }
    return e;
}

static json_t *target_element(json_t *target)
{
    json_t *e = json_object();
    // block_count is size divided by block_size, rounded down and written as a string: size
    // 16777216 with block_size 512 gives "32768".
    uint64_t bs = jnum(target, "block_size", 512);
    jset_str(e, "name", jstr(target, "name"));
    jset_str(e, "block_count", std::to_string(jnum(target, "size") / bs));
    jset_num(e, "block_size", bs);
    // pid and mount_path appear only while the mount process is alive; a stale mount record is
    // left out.
    if (target_mounted(target)) {
        json_t *m = json_object_get(target, "mount");
        jset_str(e, "pid", std::to_string(jnum(m, "pid")));
        jset_str(e, "mount_path", jstr(m, "dir"));
    }
    return e;
}

static std::string size_text(uint64_t total)
{
    const char *unit[] = {"B", "KB", "MB", "GB", "TB"};
    double v = (double)total;
    int u = 0;
    // Divides by 1024 until the value is below 1024 or TB is reached: 16777216 gives "16.00 MB",
    // 1536 gives "1.50 KB".
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    char text[64];
    snprintf(text, sizeof text, "%.2f %s", v, unit[u]);
    return text;
}

// The subject named by -s, or nullptr once reported.
static json_t *named_subject(json_t *world, const Args &a)
{
    json_t *s = find_subject(world, g_tool, a.get('s'));
    if (!s)
        fail("unknown subject -- %s", a.get('s').c_str());
    return s;
}

// The target named by -t of the subject named by -s, or nullptr once reported.
static json_t *named_target(json_t *world, const Args &a)
{
    json_t *s = named_subject(world, a);
    if (!s)
        return nullptr;
    json_t *t = find_target(s, a.get('t'));
    if (!t)
        fail("unknown target %s of subject %s", a.get('t').c_str(), a.get('s').c_str());
    return t;
}

// ---- cache, active ------------------------------------------------------------

static int cmd_cache(const Args &a)
{
    // Shared lock, since cache only reads; if world.json is missing, WorldLock switches to the
    // exclusive lock and creates the world first.
    WorldLock lock(false);
    if (!lock.ok())
        return 1;
    json_t *subjects = tool_subjects(lock.world());
    if (a.has('s')) {
        json_t *s = named_subject(lock.world(), a);
        if (!s)
            return 1;
        json_t *targets = json_array();
        size_t i;
        json_t *t;
        // The target elements are built once and serve both the JSON and the text output.
        json_array_foreach(json_object_get(s, "targets"), i, t) json_array_append_new(targets, target_element(t));
        if (a.json) {
            json_t *doc = json_object();
            json_object_set_new(doc, "targets", targets);
            print_document(doc);
            json_decref(doc);
            return 0;
        }
        // The i-th element belongs to the i-th target of s, which supplies the raw size for
        // size_text.
        json_array_foreach(targets, i, t) {
            say("%-24s %12s  %s", jstr(t, "name").c_str(),
                size_text(jnum(json_array_get(json_object_get(s, "targets"), i), "size")).c_str(),
                json_object_get(t, "pid") ? ("mounted on " + jstr(t, "mount_path")).c_str() : "not mounted");
        }
        json_decref(targets);
        return 0;
    }
    if (a.json) {
        json_t *doc = json_object();
        json_t *arr = json_array();
        size_t i;
        json_t *s;
        json_array_foreach(subjects, i, s) json_array_append_new(arr, subject_element(s));
        json_object_set_new(doc, "subjects", arr);
        print_document(doc);
        json_decref(doc);
        return 0;
    }
    size_t i;
    json_t *s;
    // One line per subject: url, hostname, type, module, version and platform, with missing
    // members printed empty.
    json_array_foreach(subjects, i, s) {
        say("%-28s %-16s %-4s %s %s (%s)", subject_url(s).c_str(), jstr(s, "hostname").c_str(),
            jstr(s, "subject_type").c_str(), jstr(s, "module").c_str(), jstr(s, "version").c_str(),
            jstr(s, "platform").c_str());
    }
    return 0;
}

static int cmd_active(const Args &a)
{
    WorldLock lock(false);
    if (!lock.ok())
        return 1;
    json_t *arr = json_array();
    size_t i;
    json_t *s;
    // Only subjects with at least one live mount are listed, each with just its mounted targets.
    json_array_foreach(tool_subjects(lock.world()), i, s) {
        json_t *targets = json_array();
        size_t j;
        json_t *t;
        json_array_foreach(json_object_get(s, "targets"), j, t) {
            if (target_mounted(t))
                json_array_append_new(targets, target_element(t));
        }
        if (json_array_size(targets) == 0) {
            json_decref(targets);
            continue;
        }
        json_t *e = subject_element(s);
        json_object_set_new(e, "targets", targets);
        json_array_append_new(arr, e);
    }
    if (a.json) {
        json_t *doc = json_object();
        json_object_set_new(doc, "subjects", arr);
        print_document(doc);
        json_decref(doc);
        return 0;
    }
    json_array_foreach(arr, i, s) {
        size_t j;
        json_t *t;
        json_array_foreach(json_object_get(s, "targets"), j, t) {
            say("%s %s mounted on %s (pid %s)", subject_url(s).c_str(), jstr(t, "name").c_str(),
                jstr(t, "mount_path").c_str(), jstr(t, "pid").c_str());
        }
    }
    json_decref(arr);
    return 0;
}

// ---- mounting -------------------------------------------------------------------

// The entry placed in the mount directory: the last component of the device
// name ("/dev/sda" -> "sda", "\\.\C:" -> "C:").
static std::string entry_name(const std::string &device)
{
    // Both slash and backslash split the name; an empty, "." or ".." last component becomes
    // "target", so the entry stays inside the mount directory.
    size_t cut = device.find_last_of("/\\");
    std::string name = cut == std::string::npos ? device : device.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        name = "target";
    return name;
}

static int copy_sparse(const std::string &from, const std::string &to)
{
    // Returns 0 or 1; on any failure after creating the destination, the partial copy is unlinked.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 1;
    // O_EXCL makes the open fail when to already exists, so an existing file is not overwritten;
    // the copy is created read-only (0444).
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (out < 0) {
        close(in);
        return 1;
    }
    struct stat st;
    // The copy is sized to the source first, so holes stay unallocated and only the data ranges
    // are copied after that.
    int rc = fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0 ? 0 : 1;
    std::vector<char> buf(1 << 20);
    off_t pos = 0;
    while (!rc && pos < st.st_size) {
        // SEEK_DATA finds the next data at or after pos, and SEEK_HOLE the end of that range: data
        // in 0 to 4 MiB followed by a hole to 16 MiB copies 4 MiB, then SEEK_DATA fails and the
        // loop ends.
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0)
            break;  // only a hole is left
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = st.st_size;
        for (off_t p = data; p < hole && !rc;) {
            // Chunks of at most 1 MiB are copied at matching offsets; a short or failed read or
            // write marks the whole copy failed.
            ssize_t n = pread(in, buf.data(), (size_t)std::min<off_t>((off_t)buf.size(), hole - p), p);
            if (n <= 0 || pwrite(out, buf.data(), (size_t)n, p) != n)
                rc = 1;
            p += n;
        }
        pos = hole;
    }
    close(in);
    // Closing the written file can report a delayed write error, so its result counts as well.
    if (close(out) != 0)
        rc = 1;
    if (rc)
        unlink(to.c_str());
    return rc;
}

// Set by SIGTERM, SIGINT or SIGHUP once catch_stop_signals has run; checked after each pause
// returns.
static volatile sig_atomic_t g_stop = 0;
static void on_stop(int) { g_stop = 1; }

static void catch_stop_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

// Places the target's bytes in the mount directory: a hard link to the
// read-only backing file, or a read-only (sparse) copy across file systems.
static int place_entry(const std::string &backing, const std::string &entry, std::string &error)
{
    // A hard link shares the backing file's inode and copies no bytes; when linking fails for a
    // reason other than an existing entry, for example across file systems, a copy is made
    // instead.
    if (link(backing.c_str(), entry.c_str()) == 0)
        return 0;
    // An existing entry is reported rather than replaced or copied over.
    if (errno == EEXIST) {
        error = "mount entry already exists -- " + entry;
        return 1;
    }
    if (copy_sparse(backing, entry) == 0)
        return 0;
    error = "cannot place target in " + entry + ": " + strerror(errno);
    return 1;
}

static void remove_entry(const std::string &entry, uint64_t ino)
{
    struct stat st;
    // Only the file with the recorded inode is removed, so a different file that was later put at
    // the same path stays.
    if (lstat(entry.c_str(), &st) == 0 && (uint64_t)st.st_ino == ino)
        unlink(entry.c_str());
}

// The mount process: holds the target in place until told to end.
[[noreturn]] static void mount_serve(const std::string &entry, uint64_t ino)
{
    // pause returns after each handled signal; only the stop signals set g_stop and end the loop.
    catch_stop_signals();
    while (!g_stop)
        pause();
    remove_entry(entry, ino);
    _exit(0);
}

static int cmd_mount(const Args &a)
{
    // Exclusive lock: the mount record is written into the world below.
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    json_t *t = named_target(lock.world(), a);
    if (!t)
        return 1;
    if (target_mounted(t))
        return fail("target %s is already mounted on %s", a.get('t').c_str(),
                    jstr(json_object_get(t, "mount"), "dir").c_str());
    char real[PATH_MAX];
    struct stat st;
    // realpath resolves the directory, so the recorded dir and entry are absolute paths.
    if (!realpath(a.get('m').c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("mount directory does not exist -- %s", a.get('m').c_str());
    std::string dir = real;
    // Avoids "//sda" when the mount directory is the root.
    std::string entry = (dir == "/" ? "" : dir) + "/" + entry_name(a.get('t'));
    std::string backing = state_path(jstr(t, "file"));

    pid_t pid;
    std::string error;
    if (a.flag('d')) {
        int fds[2];
        // The pipe carries the child's placement result back; O_CLOEXEC keeps both ends out of any
        // program that is started later.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return fail("cannot create pipe: %s", strerror(errno));
        // Buffered output is flushed before fork, so it cannot be written twice, once by each
        // process.
        fflush(nullptr);
        pid = fork();
        if (pid < 0)
            return fail("cannot start mount process: %s", strerror(errno));
        if (pid == 0) {
            // the mount process must not hold the state lock nor the caller's pipes
            setsid();
            // flock locks belong to the open file, so the child closing its copy of the lock
            // descriptor leaves the parent holding the lock.
            detach_descriptors(fds[1]);
            std::string err;
            int rc = place_entry(backing, entry, err);
            // The reply is "ok" or the error text; the parent reads until the child's end of the
            // pipe closes.
            std::string reply = rc ? err : "ok";
            if (write(fds[1], reply.data(), reply.size()) < 0) {
            }
            close(fds[1]);
            if (rc)
                _exit(1);
            struct stat est;
            // The inode recorded for mount_serve is the entry's current one; if the entry has
            // vanished it is 0, and nothing matches when the entry is removed later.
            mount_serve(entry, lstat(entry.c_str(), &est) == 0 ? (uint64_t)est.st_ino : 0);
        }
        close(fds[1]);
        char buf[1024];
        ssize_t n, got = 0;
        // Reads until end of file, when the child has closed its end or exited, retrying on EINTR
        // and keeping at most 1023 bytes.
        while ((n = read(fds[0], buf + got, sizeof buf - 1 - (size_t)got)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                got += n;
        close(fds[0]);
        buf[got] = '\0';
        // Empty text means the child ended before writing any reply.
        if (strcmp(buf, "ok") != 0)
            return fail("%s", got ? buf : "mount process ended before the target was placed");
    } else {
        // Foreground: this process is the mount process and places the entry itself.
        pid = getpid();
        if (place_entry(backing, entry, error))
            return fail("%s", error.c_str());
    }
    // The entry's inode is recorded so that a later removal touches only this file.
    if (lstat(entry.c_str(), &st) != 0)
        return fail("mount entry vanished -- %s", entry.c_str());
    json_t *m = json_object();
    jset_num(m, "pid", (uint64_t)pid);
    // The start time together with the pid lets target_mounted tell this process from a later one
    // with the same id.
    jset_num(m, "start", process_start(pid));
    jset_str(m, "dir", dir);
    jset_str(m, "entry", entry);
    jset_num(m, "ino", (uint64_t)st.st_ino);
    json_object_set_new(t, "mount", m);
    // The record is saved before the foreground wait, so other tools see the mount while it lasts.
    if (lock.save())
        return 1;
    say("mounted %s of %s on %s (pid %d)", a.get('t').c_str(), a.get('s').c_str(), entry.c_str(), (int)pid);
    if (a.flag('d'))
        return 0;
    // foreground mount: serve until a signal, then leave the state unmounted
    uint64_t ino = (uint64_t)st.st_ino;
    // The lock is released so other tools can run while this process serves; the world is not
    // rewritten at exit, and target_mounted then sees the record's process as dead.
    lock.release();
    catch_stop_signals();
    while (!g_stop)
        pause();
    remove_entry(entry, ino);
    return 0;
}

// Ends a mount: the process removes its entry; a process that is gone
// already leaves its entry to us.
static void end_mount(json_t *target)
{
    json_t *m = json_object_get(target, "mount");
    if (!m)
        return;
    pid_t pid = (pid_t)jnum(m, "pid");
    uint64_t start = jnum(m, "start");
    if (process_alive(pid, start)) {
        kill(pid, SIGTERM);
        // Up to 100 checks 50 ms apart (about 5 seconds) for the process to remove its entry and
        // exit, then SIGKILL.
        for (int i = 0; i < 100 && process_alive(pid, start); ++i)
            sleep_ms(50);
        if (process_alive(pid, start))
            kill(pid, SIGKILL);
    }
    // The entry is removed here as well, for a process that was already gone or was killed before
    // removing it; the inode check spares any other file.
    remove_entry(jstr(m, "entry"), jnum(m, "ino"));
    json_object_del(target, "mount");
}

static int cmd_umount(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    json_t *t = named_target(lock.world(), a);
    if (!t)
        return 1;
    // live and recorded differ for a stale record: it is cleared and saved, yet the command still
    // fails as not mounted.
    bool live = target_mounted(t);
    bool recorded = json_object_get(t, "mount") != nullptr;
    end_mount(t);
    if (recorded && lock.save())
        return 1;
    if (!live)
        return fail("target %s of subject %s is not mounted", a.get('t').c_str(), a.get('s').c_str());
    say("unmounted %s of %s", a.get('t').c_str(), a.get('s').c_str());
    return 0;
}

// ---- stop, add, remove ---------------------------------------------------------------

// A stopped or removed subject leaves the cache: its mounts end and its
// backing files go with it.
static void drop_subject(json_t *world, size_t index)
{
    // Each target's mount is ended and its backing file unlinked before the subject leaves the
    // array.
    json_t *subjects = tool_subjects(world);
    json_t *s = json_array_get(subjects, index);
    size_t i;
    json_t *t;
    json_array_foreach(json_object_get(s, "targets"), i, t) {
        end_mount(t);
        unlink(state_path(jstr(t, "file")).c_str());
    }
    json_array_remove(subjects, index);
}

// Returns an index rather than a pointer because json_array_remove needs one; -1 when no url
// matches.
static long subject_index(json_t *world, const std::string &url)
{
    size_t i;
    json_t *s;
    json_array_foreach(tool_subjects(world), i, s) {
        if (subject_url(s) == url)
            return (long)i;
    }
    return -1;
}

static int cmd_stop(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    // stop matches the url exactly as listed; unlike remove, it does not normalise the address
    // first.
    long i = subject_index(lock.world(), a.get('s'));
    if (i < 0)
        return fail("unknown subject -- %s", a.get('s').c_str());
    drop_subject(lock.world(), (size_t)i);
    if (lock.save())
        return 1;
    say("subject agent on %s stopped", a.get('s').c_str());
    return 0;
}

// address[:port][/path]; a missing port becomes 3262 and a missing path /sub.
// An IPv6 address is written in brackets ("[::1]", "[::1]:3262/sub") or
// bare: "::1" takes the default port, and "::1:3262" is ::1 at port 3262
// when the part before the last ":" is an address of its own (as in the urls
// of the cache).
struct Address {
    std::string address, port, path;
    std::string url() const { return address + ":" + port + path; }
};

static bool ipv6_address(const std::string &text)
{
    in6_addr bytes;
    return inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

// 0, or 1 with the reason in error.
static int read_address(const std::string &text, Address &out, std::string &error)
{
    // Everything from the first '/' on is the path, so "host:99/a/b" has path "/a/b"; without a
    // slash the path is /sub.
    size_t slash = text.find('/');
    std::string hostport = text.substr(0, slash);
    out.path = slash == std::string::npos ? "/sub" : text.substr(slash);
    out.address = hostport;
    out.port = "3262";
    std::string port;
    bool has_port = false;
    // A bracketed address must be closed and followed by nothing or by ":port"; "[::1" and
    // "[::1]x" are rejected.
    if (!hostport.empty() && hostport[0] == '[') {
        size_t close = hostport.find(']');
        if (close == std::string::npos || (close + 1 < hostport.size() && hostport[close + 1] != ':'))
            return error = "invalid address -- " + text, 1;
        out.address = hostport.substr(1, close - 1);
        has_port = close + 1 < hostport.size();
        if (has_port)
            port = hostport.substr(close + 2);
    } else {
        // In bare text a single colon always means host:port; with two or more, the last part is a
        // port only when it is all digits and the text before it parses as IPv6. "::1:3262" gives
        // ::1 at 3262, while "fe80::1" stays whole with port 3262.
        size_t colons = std::count(hostport.begin(), hostport.end(), ':');
        size_t colon = hostport.rfind(':');
        std::string after = colon == std::string::npos ? "" : hostport.substr(colon + 1);
        bool digits = !after.empty() && after.find_first_not_of("0123456789") == std::string::npos;
        if (colons == 1 || (colons >= 2 && digits && ipv6_address(hostport.substr(0, colon)))) {
            out.address = hostport.substr(0, colon);
            port = after;
            has_port = true;
        }
    }
    if (has_port) {
        // The port must be 1 to 5 digits with a value from 1 to 65535; the size check keeps stoul
        // from overflowing, and "host:" is rejected here.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) < 1 || std::stoul(port) > 65535)
            return error = "invalid port in address -- " + text, 1;
        out.port = port;
    }
    // Catches "", ":3262" and "[]".
    if (out.address.empty())
        return error = "empty host in address -- " + text, 1;
    return 0;
}

static int split_address(const std::string &text, Address &out)
{
    std::string error;
    if (read_address(text, out, error))
        return fail("%s", error.c_str());
    return 0;
}

// The os of a newly registered subject: known from a deployment, else unknown.
static std::string deployed_os(json_t *world, const std::string &address)
{
    // A kv_win deployment is keyed by the bare address; kv_ssh keys may carry a port, so each key
    // is parsed, and keys holding a path are skipped.
    json_t *deploy = json_object_get(world, "deploy");
    if (json_object_get(json_object_get(deploy, "kv_win"), address.c_str()))
        return "win";
    const char *host;
    json_t *rec;
    json_object_foreach(json_object_get(deploy, "kv_ssh"), host, rec) {
        std::string h = host;
        Address ad;
        std::string error;
        if (h.find('/') == std::string::npos && read_address(h, ad, error) == 0 && ad.address == address)
            return "lin";
    }
    return "unknown";
}

static int cmd_add(const Args &a)
{
    Address ad;
    // The address is checked before the lock is taken, so a bad address leaves the state
    // untouched.
    if (split_address(a.get('s'), ad))
        return 1;
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    if (subject_index(lock.world(), ad.url()) >= 0)
        return fail("subject already listed -- %s", ad.url().c_str());
    std::string os = deployed_os(lock.world(), ad.address);
    const char *platform = os == "win" ? "Windows (agent reported)" : os == "lin" ? "Linux (agent reported)" : "unknown";
    json_t *s = new_subject(ad.address, ad.address, ad.port, ad.path, "Infinite", "7.4.2.118", platform, os,
                            filetime_now());
    // Each new subject gets one 16 MiB target with 512-byte blocks, named after the first disk of
    // its OS; if no target can be made, the subject is dropped and nothing is saved.
    json_t *t = new_target(lock.world(), state_home(), os == "win" ? "\\\\.\\PhysicalDrive0" : "/dev/sda",
                           16ULL << 20, 512, "sparse", 8ULL << 20, 0);
    if (!t) {
        json_decref(s);
        return 1;
    }
    json_array_append_new(json_object_get(s, "targets"), t);
    json_array_append_new(tool_subjects(lock.world()), s);
    if (lock.save())
        return 1;
    // -v reports the parsed parts of the address as well as the url.
    if (a.flag('v'))
        say("registered infinite subject %s (host %s, port %s, path %s)", ad.url().c_str(), ad.address.c_str(),
            ad.port.c_str(), ad.path.c_str());
    else
        say("added %s", ad.url().c_str());
    return 0;
}

static int cmd_remove(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    // The text is tried first as a listed url, then in its normalised form; a bad address is
    // reported by split_address before the final failure.
    long i = subject_index(lock.world(), a.get('s'));
    Address ad;
    if (i < 0 && split_address(a.get('s'), ad) == 0)
        i = subject_index(lock.world(), ad.url());
    if (i < 0)
        return fail("no infinite subject -- %s", a.get('s').c_str());
    // The url is read before drop_subject removes the subject it comes from.
    std::string url = subject_url(json_array_get(tool_subjects(lock.world()), (size_t)i));
    drop_subject(lock.world(), (size_t)i);
    if (lock.save())
        return 1;
    say("removed %s", url.c_str());
    return 0;
}

// ---- tactical devices ------------------------------------------------------------------

static int cmd_scan(const Args &a)
{
    WorldLock lock(false);
    if (!lock.ok())
        return 1;
    json_t *doc = json_object();
    const char *hwid;
    json_t *d;
    // The document maps each hwid to its path; the text output prints the same pairs.
    json_object_foreach(json_object_get(lock.world(), "tacticals"), hwid, d) jset_str(doc, hwid, jstr(d, "path"));
    if (a.json) {
        print_document(doc);
    } else {
        json_object_foreach(doc, hwid, d) say("%s  %s", hwid, json_string_value(d));
    }
    json_decref(doc);
    return 0;
}

static int cmd_beacon(const Args &a)
{
    unsigned long wait = 30000;
    if (a.has('w')) {
        const std::string &w = a.get('w');
        // At most 9 digits keeps the value within unsigned long; without -w the wait is 30000 ms.
        if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos)
            return fail("invalid wait in milliseconds -- %s", w.c_str());
        wait = std::stoul(w);
    }
    std::string hwid, outcome;
    unsigned long after = 0;
    {
        WorldLock lock(false);
        if (!lock.ok())
            return 1;
        const char *k;
        json_t *d;
        // When several devices share the path, the last one iterated wins.
        json_object_foreach(json_object_get(lock.world(), "tacticals"), k, d) {
            if (jstr(d, "path") == a.get('l')) {
                hwid = k;
                outcome = jstr(d, "outcome");
                after = jnum(d, "after_ms");
            }
        }
    }
    // The shared lock was dropped at the end of the block above, so the wait below does not hold
    // up writers.
    if (hwid.empty())
        return fail("no tactical device at %s", a.get('l').c_str());
    catch_stop_signals();
    say("beacon to %s (%s), waiting up to %lu ms", hwid.c_str(), a.get('l').c_str(), wait);
    double start = now_seconds();
    // success and failure answer once after_ms has passed; silent never answers and runs into the
    // wait limit. With after_ms 5000 and -w 2000 the beacon times out first.
    bool answers = outcome == "success" || outcome == "failure";
    for (;;) {
        // A stop signal ends the wait with status 1.
        if (g_stop)
            return fail("beacon to %s cancelled", hwid.c_str());
        unsigned long elapsed = (unsigned long)((now_seconds() - start) * 1000.0);
        if (answers && elapsed >= after) {
            if (outcome == "success") {
                say("device %s answered: collection channel open", hwid.c_str());
                return 0;
            }
            return fail("device %s refused the beacon", hwid.c_str());
        }
        if (elapsed >= wait)
            return fail("no answer from %s within %lu ms", hwid.c_str(), wait);
        sleep_ms(50);
    }
}

// Admin: tactical devices of the world, for tests and benchmarks that need
// other devices than the demo's (paths of any bytes, many devices).
//   kv-standin tactical add <hwid> <path> <success|failure|silent> [after_ms]
//   kv-standin tactical clear
int run_tactical_admin(int argc, char **argv)
{
    // add takes hwid, path, outcome and an optional delay (argc 6 or 7); clear takes nothing more.
    const bool add = argc >= 6 && argc <= 7 && strcmp(argv[2], "add") == 0;
    const bool clear = argc == 3 && strcmp(argv[2], "clear") == 0;
    if (!add && !clear) {
        fprintf(stderr, "usage: kv-standin tactical add <hwid> <path> <success|failure|silent> [after_ms]\n"
                        "       kv-standin tactical clear\n");
        return 2;
    }
    unsigned long after = 0;
    if (add) {
        const std::string outcome = argv[5];
        if (outcome != "success" && outcome != "failure" && outcome != "silent")
            return fail("unknown outcome -- %s", argv[5]);
        if (argc == 7) {
            const std::string ms = argv[6];
            if (ms.empty() || ms.size() > 9 || ms.find_first_not_of("0123456789") != std::string::npos)
                return fail("invalid delay in milliseconds -- %s", argv[6]);
            after = std::stoul(ms);
        }
    }
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    json_t *devices = json_object_get(lock.world(), "tacticals");
    // A world without tacticals gets an empty object first.
    if (!devices) {
        devices = json_object();
        json_object_set_new(lock.world(), "tacticals", devices);
    }
    if (clear) {
        json_object_clear(devices);
    } else {
        json_t *d = json_object();
        jset_str(d, "path", argv[4]);
        jset_str(d, "outcome", argv[5]);
        jset_num(d, "after_ms", after);
        // A device with an existing hwid is replaced.
        json_object_set_new(devices, argv[3], d);
    }
    return lock.save();
}

// ---- dispatch ----------------------------------------------------------------------------

static void usage(FILE *to)
{
    // Only kv_ace lists the extra commands for infinite subjects and tactical devices.
    bool ace = g_tool == "kv_ace";
    fprintf(to,
            "usage: %s <command> [options]\n"
            "  cache [--json] [-s url]        list the subjects, or the targets of one subject\n"
            "  active [--json]                list the mounted targets\n"
            "  stop -s url                    stop the subject agent (the subject leaves the cache)\n"
            "  mount -s url -t device -m dir [-d]\n"
            "                                 place the target read-only in dir; -d runs the mount\n"
            "                                 process in the background\n"
            "  umount -s url -t device        end the mount of a target\n",
            g_tool.c_str());
    if (ace)
        fprintf(to,
                "  add -s address [-v]            register an infinite subject (address[:port][/path];\n"
                "                                 port 3262 and path /sub by default)\n"
                "  remove -s url [-v]             unregister an infinite subject\n"
                "  scan [--json]                  list the tactical devices present\n"
                "  beacon -l path [-w ms]         contact a tactical device (exit 0 when it answers)\n");
    fprintf(to, "State folder: $KV_STANDIN_HOME (now %s)\n", state_home().c_str());
}

// kv_exa knows the first five commands; kv_ace adds infinite subjects and
// tactical devices.
static const CommandSpec SUBJECT_COMMANDS[] = {
    {"cache", "s", "", "", true, cmd_cache},
    {"active", "", "", "", true, cmd_active},
    {"stop", "s", "", "s", false, cmd_stop},
    {"mount", "stm", "d", "stm", false, cmd_mount},
    {"umount", "st", "", "st", false, cmd_umount},
    {"add", "s", "v", "s", false, cmd_add},
    {"remove", "s", "v", "s", false, cmd_remove},
    {"scan", "", "", "", true, cmd_scan},
    {"beacon", "lw", "", "l", false, cmd_beacon},
};
// Each spec gives name, value letters, flag letters, required letters, whether --json is allowed,
// and the handler; kv_exa sees only the first five entries, so its commands must stay at the front
// of the table.
static const size_t EXA_COMMAND_COUNT = 5;

int run_subject_tool(int argc, char **argv)
{
    // kv_ace gets the whole table; any other name that reaches this function gets the kv_exa set.
    size_t count = g_tool == "kv_ace" ? sizeof SUBJECT_COMMANDS / sizeof *SUBJECT_COMMANDS : EXA_COMMAND_COUNT;
    return dispatch(argc, argv, SUBJECT_COMMANDS, count, usage);
}

}  // namespace standin
