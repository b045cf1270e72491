// kv_img: reads an image configuration document, keeps image records and runs
// background imagers that write Expert Witness Format images with libewf.
#include "standin.h"

#include <libewf.h>
#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

// The SIGTERM and SIGINT handler installed by `run_image` sets this flag. The copy loop and the
// reconnect loop test it between steps, so an abort takes effect after the current chunk or sleep.
static volatile sig_atomic_t g_abort = 0;
static void on_abort(int) { g_abort = 1; }

static json_t *images(json_t *world) { return json_object_get(world, "images"); }

// An imager owns the record while it images or waits for its subject.
// Seconds an image stays "reconnecting" once its subject answers again.
static const int RECONNECT_S = 6;

// Both states mean an imager process owns the record; stop, restart, remove and `publish` all
// decide through this test.
static bool running(const std::string &status) { return status == "started" || status == "reconnecting"; }

// The five case texts are copied from the record's `ewf` object into the image header.
static const char *EWF_KEYS[] = {"case_number", "evidence_number", "examiner_name", "unique_description", "notes"};

// The subject an image reads: kv_ace first, as the console decides.
static json_t *resolve_target(json_t *world, json_t *rec, json_t **subject_out = nullptr)
{
    // A record that names a tool is searched only under that tool. With no tool, kv_ace is tried
    // first and then kv_exa. The first tool where the subject is found decides, even when that
    // subject lacks the target.
    std::string tool = jstr(rec, "tool");
    for (const char *t : {"kv_ace", "kv_exa"}) {
        if (!tool.empty() && tool != t)
            continue;
        json_t *s = find_subject(world, t, jstr(rec, "subject"));
        if (s) {
            if (subject_out)
                *subject_out = s;
            return find_target(s, jstr(rec, "target"));
        }
    }
    return nullptr;
}

static std::string segment_path(json_t *rec)
{
    std::string dir = jstr(rec, "image_path");
    // The parts are joined with at most one slash: "/img" or "/img/" with name "case1" both give
    // "/img/case1". An empty directory gives the bare name, relative to the working directory.
    return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + jstr(rec, "image_name");
}

static std::string hex(const unsigned char *d, unsigned n)
{
    // Each byte becomes two lowercase digits, high half first: 0xA5 becomes "a5".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// ---- the imager -------------------------------------------------------------

struct Progress {
    std::string status, info;
    std::string reason;  // why a stop happened ("subject disconnected", ...)
    // These fields mirror the record members that `publish` writes: status, image_info, reason,
    // offset and read_bps.
    uint64_t offset = 0, read_bps = 0;
};

// Writes the imager's progress under the lock. Returns false when the
// imager has to end: its record is gone, belongs to another run, or was stopped.
static bool publish(const std::string &name, const Progress &p, bool *subject_listed)
{
    // Each update takes the lock, rereads the world and saves it, so stop and restart commands in
    // other processes see progress within one publish.
    WorldLock lock(true);
    if (!lock.ok())
        return false;
    json_t *rec = json_object_get(images(lock.world()), name.c_str());
    // A stop or restart changes `pid`, so an imager whose pid no longer matches gives up the
    // record without writing to it.
    if (!rec || jnum(rec, "pid") != (uint64_t)getpid())
        return false;
    std::string st = jstr(rec, "status");
    if (!running(st))
        return false;
    // The listing is checked under the same lock as the write, so the caller learns whether the
    // subject still shows its target at this moment.
    if (subject_listed)
        *subject_listed = resolve_target(lock.world(), rec) != nullptr;
    jset_str(rec, "status", p.status);
    jset_str(rec, "image_info", p.info);
    jset_num(rec, "offset", p.offset);
    jset_num(rec, "read_bps", p.read_bps);
    jset_str(rec, "reason", p.reason);
    // Clearing `pid` on a final state leaves the record owned by no process.
    if (p.status == "completed" || p.status == "stopped")
        jset_num(rec, "pid", 0);
    return lock.save() == 0;
}

// When `err` is set, the message is read and the error is freed through the reference, so the
// caller can pass the same `err` to the next call. With no error the text stays "unknown error".
static std::string ewf_error(libewf_error_t *&err)
{
    char text[512] = "unknown error";
    if (err) {
        libewf_error_sprint(err, text, sizeof text);
        libewf_error_free(&err);
    }
    return text;
}

// Runs the image named name; its record is already "started" with our pid.
static int run_image(const std::string &name)
{
    // The handlers are installed before any work, so a stop signal during setup is also only noted
    // in `g_abort`.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_abort;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::string backing, base, hash;
    std::map<std::string, std::string> ewf;
    uint64_t size = 0, rate = 0, block_size = 512, drop_at = 0;
    bool recover = false;
    {
        // All inputs are read under a short lock in this scope, so no lock is held during the long
        // copy below.
        WorldLock lock(false);
        if (!lock.ok())
            return 1;
        json_t *rec = json_object_get(images(lock.world()), name.c_str());
        json_t *t = rec ? resolve_target(lock.world(), rec) : nullptr;
        if (!t)
            return fail("image %s: subject or target no longer listed", name.c_str());
        backing = state_path(jstr(t, "file"));
        size = jnum(t, "size");
        rate = jnum(t, "rate");
        // A target without `block_size` is written with 512 bytes per sector.
        block_size = jnum(t, "block_size", 512);
        drop_at = jnum(t, "drop_at");
        base = segment_path(rec);
        hash = jstr(rec, "hash");
        recover = jbool(rec, "auto_recover");
        for (const char *k : EWF_KEYS)
            ewf[k] = jstr(json_object_get(rec, "ewf"), k);
    }
    Progress p;
    p.status = "started";
    p.info = "imaging to " + base + ".E01";
    // why: the whole text (image_info); reason: its short cause
    auto stop_with = [&](const std::string &why, const std::string &reason) {
        p.status = "stopped";
        p.info = why;
        p.reason = reason;
        p.read_bps = 0;
        publish(name, p, nullptr);
        return 1;
    };

    int fd = open(backing.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return stop_with("cannot read target: " + std::string(strerror(errno)), "cannot read the target");

    libewf_handle_t *h = nullptr;
    libewf_error_t *err = nullptr;
    // The open call wants an array of writable, NUL-terminated names. The base has no extension;
    // the rest of this file names the first segment `base.E01`.
    std::vector<char> namebuf(base.begin(), base.end());
    namebuf.push_back('\0');
    char *names[] = {namebuf.data()};
    // A failed open skips the setters; the partly made handle is freed without closing it.
    if (libewf_handle_initialize(&h, &err) != 1 || libewf_handle_open(h, names, 1, LIBEWF_OPEN_WRITE, &err) != 1) {
        close(fd);
        std::string e = ewf_error(err);
        libewf_handle_free(&h, nullptr);
        return stop_with("cannot create image: " + e, "cannot write the image");
    }
    // The `&&` chain stops at the first failing setter, so `err` holds that setter's error.
    bool ok = libewf_handle_set_format(h, LIBEWF_FORMAT_ENCASE6, &err) == 1 &&
              libewf_handle_set_media_size(h, size, &err) == 1 &&
              libewf_handle_set_bytes_per_sector(h, (uint32_t)block_size, &err) == 1 &&
              libewf_handle_set_media_type(h, LIBEWF_MEDIA_TYPE_FIXED, &err) == 1 &&
              libewf_handle_set_compression_values(h, LIBEWF_COMPRESSION_FAST, LIBEWF_COMPRESS_FLAG_USE_EMPTY_BLOCK_COMPRESSION,
                                                   &err) == 1;
    // EWF header values are tab and line separated: line breaks of the case
    // text become blanks so that the header stays readable
    static const std::pair<const char *, const char *> header_keys[] = {
        {"case_number", "case_number"}, {"evidence_number", "evidence_number"},
        {"examiner_name", "examiner_name"}, {"unique_description", "description"}, {"notes", "notes"}};
    // Empty case texts are left out of the header. unique_description is stored under the header
    // key "description".
    for (auto &k : header_keys) {
        std::string v = ewf[k.first];
        for (char &c : v)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        if (ok && !v.empty())
            ok = libewf_handle_set_utf8_header_value(h, (const uint8_t *)k.second, strlen(k.second),
                                                     (const uint8_t *)v.data(), v.size(), &err) == 1;
    }
    const char *software = "kv_img stand-in";
    // 24 is the length of "acquiry_software_version".
    if (ok)
        ok = libewf_handle_set_utf8_header_value(h, (const uint8_t *)"acquiry_software_version", 24,
                                                 (const uint8_t *)software, strlen(software), &err) == 1;
    if (!ok) {
        close(fd);
        std::string e = ewf_error(err);
        libewf_handle_close(h, nullptr);
        libewf_handle_free(&h, nullptr);
        return stop_with("cannot set image values: " + e, "cannot write the image");
    }

    // cmd_start accepts only "md5", "sha1" or "md5 & sha1", so substring tests cover the combined
    // choice. Both digests are always computed; these flags only pick which ones are stored.
    bool want_md5 = hash.find("md5") != std::string::npos;
    bool want_sha1 = hash.find("sha1") != std::string::npos;
    EVP_MD_CTX *md5 = EVP_MD_CTX_new(), *sha1 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr);

    // With no rate the chunk is 1 MiB. Otherwise it is an eighth of the rate, clamped to 64 KiB..1
    // MiB: a rate of 4194304 gives 524288, and a rate of 100000 gives 12500, raised to 65536.
    const size_t chunk = rate ? std::max<uint64_t>(64 * 1024, std::min<uint64_t>(1 << 20, rate / 8)) : (1 << 20);
    std::vector<unsigned char> buf(chunk);
    // `paused` collects the time spent reconnecting, so the pacing below does not try to catch up
    // on it.
    double begun = now_seconds(), last_pub = 0, window_start = begun, paused = 0;
    uint64_t window_bytes = 0;
    bool dropped = false;
    std::string failure, reason;
    while (p.offset < size && failure.empty()) {
        if (g_abort) {
            failure = "aborted";
            break;
        }
        size_t want = (size_t)std::min<uint64_t>(chunk, size - p.offset);
        // Reading at an explicit offset keeps `p.offset` the only position. A short read is
        // accepted and the next read continues after it. A zero return means the backing file is
        // shorter than `size`, and it fails like an error.
        ssize_t n = pread(fd, buf.data(), want, (off_t)p.offset);
        if (n <= 0) {
            failure = "read error on target at offset " + std::to_string(p.offset);
            reason = "cannot read the target";
            break;
        }
        // Any byte count other than the one read counts as a failed write.
        if (libewf_handle_write_buffer(h, buf.data(), (size_t)n, &err) != n) {
            failure = "image write failed: " + ewf_error(err);
            reason = "cannot write the image";
            break;
        }
        EVP_DigestUpdate(md5, buf.data(), (size_t)n);
        EVP_DigestUpdate(sha1, buf.data(), (size_t)n);
        p.offset += (uint64_t)n;
        window_bytes += (uint64_t)n;
        if (rate) {
            // The copy is paced so that offset bytes are due offset/rate seconds after the start
            // plus the pauses. At rate 1000000, 3000000 bytes copied after 2 s of work give a 1 s
            // sleep.
            double due = begun + paused + (double)p.offset / (double)rate;
            double now = now_seconds();
            if (due > now)
                sleep_ms((unsigned)((due - now) * 1000.0));
        }
        double now = now_seconds();
        // Progress is published at most twice a second and once more at the last byte. read_bps
        // covers only the bytes since the previous publish.
        if (now - last_pub >= 0.5 || p.offset == size) {
            if (now > window_start)
                p.read_bps = (uint64_t)((double)window_bytes / (now - window_start));
            window_start = now;
            window_bytes = 0;
            last_pub = now;
            bool listed = true;
            // A false return means the record was stopped, removed or taken by another run. The
            // loop ends as "aborted", so the record is not overwritten.
            if (!publish(name, p, &listed)) {
                failure = "aborted";
                break;
            }
            // a subject that drops the connection (demo targets with drop_at,
            // or a subject that left its tool's cache)
            bool drop = !listed || (drop_at && !dropped && p.offset * 100 >= size * drop_at);
            if (drop) {
                dropped = true;
                // Without `-r` (auto_recover) a drop ends the image as stopped with the reason
                // "subject disconnected".
                if (!recover) {
                    failure = "subject disconnected at offset " + std::to_string(p.offset);
                    reason = "subject disconnected";
                    break;
                }
                double pause_start = now_seconds();
                p.status = "reconnecting";
                p.read_bps = 0;
                p.info = "subject disconnected at offset " + std::to_string(p.offset) + "; reconnecting";
                // the subject answers again after RECONNECT_S seconds: long
                // enough for two status polls of the console (3 s apart)
                bool alive = true;
                // One publish happens each second. The loop ends once the subject is listed and at
                // least RECONNECT_S sleeps have passed, so i = 0..5 sleep and i = 6 breaks. While
                // the subject stays unlisted it waits until a stop or abort.
                for (int i = 0; alive && !g_abort; ++i) {
                    alive = publish(name, p, &listed);
                    if (listed && i >= RECONNECT_S)
                        break;
                    sleep_ms(1000);
                }
                if (!alive || g_abort) {
                    failure = "aborted";
                    break;
                }
                // The pause is added to `paused` and the rate window restarts, so neither the
                // pacing nor read_bps counts the wait.
                paused += now_seconds() - pause_start;
                p.status = "started";
                p.info = "imaging to " + base + ".E01 (reconnected)";
                window_start = now_seconds();
            }
        }
    }
    close(fd);
    if (!failure.empty()) {
        libewf_handle_close(h, nullptr);
        libewf_handle_free(&h, nullptr);
        EVP_MD_CTX_free(md5);
        EVP_MD_CTX_free(sha1);
        // An abort means a stop command, a lost record or a signal. The record is left as the
        // stopping side wrote it; other failures publish a stopped state with their reason.
        if (failure == "aborted")
            return 1;  // whoever stopped us has set the record
        return stop_with(failure, reason);
    }
    unsigned char md5v[EVP_MAX_MD_SIZE], sha1v[EVP_MAX_MD_SIZE];
    unsigned md5n = 0, sha1n = 0;
    EVP_DigestFinal_ex(md5, md5v, &md5n);
    EVP_DigestFinal_ex(sha1, sha1v, &sha1n);
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha1);
    std::string info;
    ok = true;
    // Only the chosen digests go into the image and the info text, giving for example "md5 <hex>,
    // sha1 <hex>".
    if (want_md5) {
        ok = libewf_handle_set_md5_hash(h, md5v, md5n, &err) == 1;
        info = "md5 " + hex(md5v, md5n);
    }
    if (ok && want_sha1) {
        ok = libewf_handle_set_sha1_hash(h, sha1v, sha1n, &err) == 1;
        info += (info.empty() ? "" : ", ") + std::string("sha1 ") + hex(sha1v, sha1n);
    }
    if (ok)
        ok = libewf_handle_write_finalize(h, &err) >= 0;
    std::string e = ok ? "" : ewf_error(err);
    // The close result is checked even after success; a close failure turns the image into a
    // failure with the close error's text.
    if (libewf_handle_close(h, &err) != 0 && ok) {
        ok = false;
        e = ewf_error(err);
    }
    libewf_handle_free(&h, nullptr);
    if (!ok)
        return stop_with("cannot finish image: " + e, "cannot write the image");
    p.status = "completed";
    p.info = info;
    p.read_bps = 0;
    // The completed publish also clears `pid` in the record.
    publish(name, p, nullptr);
    return 0;
}

// Starts the imager for a record that is "staged": in the background with
// detach, else in this process. The lock is held by the caller.
static int launch(WorldLock &lock, const std::string &name, bool detach)
{
    // The caller has just checked or created this record under the same lock.
    json_t *rec = json_object_get(images(lock.world()), name.c_str());
    pid_t pid = getpid();
    if (detach) {
        // Buffered output is flushed before the fork so the child does not print it a second time.
        fflush(nullptr);
        pid = fork();
        if (pid < 0)
            return fail("cannot start imager: %s", strerror(errno));
        if (pid == 0) {
            // The child leaves the session and its descriptors, then exits through `_exit` with
            // the imager's result, without running the parent's exit handlers.
            setsid();
            detach_descriptors(-1);
            _exit(run_image(name));
        }
    }
    jset_str(rec, "status", "started");
    jset_str(rec, "image_info", "imaging to " + segment_path(rec) + ".E01");
    // With `detach` this is the child's pid, otherwise this process's own. It is stored with
    // `pid_start` so that `effective` and `cmd_stop` can pass both to `process_alive`.
    jset_num(rec, "pid", (uint64_t)pid);
    jset_num(rec, "pid_start", process_start(pid));
    jset_num(rec, "offset", 0);
    jset_num(rec, "read_bps", 0);
    // A reason left from an earlier stop is dropped when the image runs again.
    json_object_del(rec, "reason");
    if (lock.save())
        return 1;
    say("image %s started (pid %d)", name.c_str(), (int)pid);
    if (detach)
        return 0;
    // The foreground imager takes the lock itself for reading and for each publish, so the lock
    // must be released first.
    lock.release();
    return run_image(name);
}

// ---- commands ------------------------------------------------------------------

static bool segment_exists(const std::string &base)
{
    return access((base + ".E01").c_str(), F_OK) == 0;
}

static int cmd_start(const Args &a)
{
    const std::string &doc_path = a.get('c');
    json_error_t jerr;
    json_t *doc = json_load_file(doc_path.c_str(), 0, &jerr);
    if (!doc)
        return fail("cannot read image document %s: %s", doc_path.c_str(), jerr.text);
    struct Need { const char *section, *key; };
    static const Need need[] = {
        {"ewf", "case_number"}, {"ewf", "evidence_number"}, {"ewf", "examiner_name"},
        {"ewf", "unique_description"}, {"ewf", "notes"}, {"korvane", "subject"}, {"korvane", "target"},
        {"imager", "hash"}, {"imager", "image_name"}, {"imager", "image_path"}};
    for (const Need &n : need) {
        // All ten members must be strings; a missing or non-text member stops the command before
        // any state changes.
        if (!json_is_string(json_object_get(json_object_get(doc, n.section), n.key))) {
            json_decref(doc);
            return fail("image document %s lacks the text member %s.%s", doc_path.c_str(), n.section, n.key);
        }
    }
    json_t *ewf = json_object_get(doc, "ewf"), *kv = json_object_get(doc, "korvane"), *im = json_object_get(doc, "imager");
    std::string name = jstr(im, "image_name"), dir = jstr(im, "image_path"), hash = jstr(im, "hash");
    std::string subject = jstr(kv, "subject"), target = jstr(kv, "target");
    // The ewf section is deep-copied because the document is freed next. The copy is released on
    // each early return, and later it is owned by `rec`.
    json_t *ewf_copy = json_deep_copy(ewf);
    json_decref(doc);

    struct stat st;
    // The name must be a single path part, so the image stays inside the image directory.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        json_decref(ewf_copy);
        return fail("invalid image name -- '%s'", name.c_str());
    }
    if (hash != "md5" && hash != "sha1" && hash != "md5 & sha1") {
        json_decref(ewf_copy);
        return fail("unknown hash -- '%s' (md5, sha1 or md5 & sha1)", hash.c_str());
    }
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        json_decref(ewf_copy);
        return fail("image directory does not exist -- %s", dir.c_str());
    }
    WorldLock lock(true);
    if (!lock.ok()) {
        json_decref(ewf_copy);
        return 1;
    }
    json_t *rec = json_object();
    json_object_set_new(rec, "ewf", ewf_copy);
    jset_str(rec, "subject", subject);
    jset_str(rec, "target", target);
    jset_str(rec, "hash", hash);
    jset_str(rec, "image_name", name);
    jset_str(rec, "image_path", dir);
    jset_str(rec, "document", doc_path);
    json_object_set_new(rec, "auto_recover", json_boolean(a.flag('r')));
    json_t *s = nullptr;
    // `rec` has no tool yet, so both tools are searched. The subject output tells an unknown
    // subject from an unknown target.
    json_t *t = resolve_target(lock.world(), rec, &s);
    if (!s) {
        json_decref(rec);
        return fail("unknown subject -- %s", subject.c_str());
    }
    if (!t) {
        json_decref(rec);
        return fail("unknown target %s of subject %s", target.c_str(), subject.c_str());
    }
    if (json_object_get(images(lock.world()), name.c_str())) {
        json_decref(rec);
        return fail("image name already in use -- %s", name.c_str());
    }
    // An existing first segment is never overwritten by a new start.
    if (segment_exists(segment_path(rec))) {
        std::string p = segment_path(rec);
        json_decref(rec);
        return fail("image file already exists -- %s.E01", p.c_str());
    }
    // The subject's tool is pinned here, so later lookups of this image search only that tool.
    jset_str(rec, "tool", find_subject(lock.world(), "kv_ace", subject) ? "kv_ace" : "kv_exa");
    jset_str(rec, "status", "staged");
    jset_str(rec, "image_info", "staged");
    jset_num(rec, "offset", 0);
    // The total length is taken from the target's size when the image is staged.
    jset_num(rec, "length", jnum(t, "size"));
    jset_num(rec, "read_bps", 0);
    // The world takes over `rec`; the same lock is still held and is passed on to `launch`.
    json_object_set_new(images(lock.world()), name.c_str(), rec);
    if (lock.save())
        return 1;
    if (a.flag('v'))
        say("image %s staged: %s %s -> %s/%s.E01 (%s)", name.c_str(), subject.c_str(), target.c_str(), dir.c_str(),
            name.c_str(), hash.c_str());
    return launch(lock, name, a.flag('d'));
}

// The state a record shows: a running state whose imager died reads as
// stopped. reason (when asked for): why a stopped image stopped.
static void effective(json_t *rec, std::string &status, std::string &info, std::string *reason = nullptr)
{
    // The record is not changed here: a dead imager is reported as stopped, but only
    // `cmd_status`'s output or the caller's decision reflects it.
    status = jstr(rec, "status");
    info = jstr(rec, "image_info");
    if (reason)
        *reason = jstr(rec, "reason");
    // A running state whose process is gone reads as stopped at the last published offset.
    if (running(status) &&
        !process_alive((pid_t)jnum(rec, "pid"), jnum(rec, "pid_start"))) {
        status = "stopped";
        info = "imager ended unexpectedly at offset " + std::to_string(jnum(rec, "offset"));
        if (reason)
            *reason = "imager ended unexpectedly";
    }
}

// The record of the image name and the state it shows, or nullptr once reported.
static json_t *named_image(json_t *world, const std::string &name, std::string &status)
{
    json_t *rec = json_object_get(images(world), name.c_str());
    if (!rec) {
        // The message is printed here, so callers only return 1 on nullptr.
        fail("unknown image -- %s", name.c_str());
        return nullptr;
    }
    std::string info;
    effective(rec, status, info);
    return rec;
}

static int cmd_status(const Args &a)
{
    WorldLock lock(false);
    if (!lock.ok())
        return 1;
    json_t *doc = json_object();
    const char *name;
    json_t *rec;
    json_object_foreach(images(lock.world()), name, rec) {
        std::string status, info, reason;
        effective(rec, status, info, &reason);
        json_t *e = json_object();
        jset_str(e, "image_info", info);
        jset_str(e, "status", status);
        // a stop says why: the examiner asked, or the subject went away
        if (status == "stopped" && !reason.empty())
            jset_str(e, "reason", reason);
        jset_str(e, "offset", std::to_string(jnum(rec, "offset")));
        jset_str(e, "length", std::to_string(jnum(rec, "length")));
        // Numbers are given as text. read_bps is reported only for "started"; reconnecting and
        // every other state show 0.
        jset_str(e, "read_bps", std::to_string(status == "started" ? jnum(rec, "read_bps") : 0));
        json_object_set_new(doc, name, e);
    }
    if (a.json) {
        print_document(doc);
    } else {
        json_t *e;
        json_object_foreach(doc, name, e) {
            say("%-32s %-12s %s/%s bytes  %s", name, jstr(e, "status").c_str(), jstr(e, "offset").c_str(),
                jstr(e, "length").c_str(), jstr(e, "image_info").c_str());
        }
    }
    json_decref(doc);
    return 0;
}

static int cmd_stop(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    std::string status;
    json_t *rec = named_image(lock.world(), a.get('n'), status);
    if (!rec)
        return 1;
    if (!running(status))
        return fail("image %s is %s, not running", a.get('n').c_str(), status.c_str());
    pid_t pid = (pid_t)jnum(rec, "pid");
    uint64_t start = jnum(rec, "pid_start");
    // The record is saved as stopped before the signal is sent. The imager's next publish then
    // fails and it ends as "aborted" without overwriting this state.
    jset_str(rec, "status", "stopped");
    jset_str(rec, "image_info", "stopped by examiner at offset " + std::to_string(jnum(rec, "offset")));
    jset_str(rec, "reason", "stopped by request");
    jset_num(rec, "read_bps", 0);
    jset_num(rec, "pid", 0);
    if (lock.save())
        return 1;
    // The signal is sent only if the recorded process is still the same live process.
    if (process_alive(pid, start))
        kill(pid, SIGTERM);
    say("image %s stopped", a.get('n').c_str());
    return 0;
}

static int cmd_restart(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    std::string name = a.get('n');
    std::string status;
    json_t *rec = named_image(lock.world(), name, status);
    if (!rec)
        return 1;
    // The effective state is used, so an image whose imager died also counts as stopped and can
    // restart.
    if (status != "stopped" && status != "staged")
        return fail("image %s is %s; only stopped or staged images restart", name.c_str(), status.c_str());
    if (!resolve_target(lock.world(), rec))
        return fail("image %s: subject %s or its target %s is no longer listed", name.c_str(),
                    jstr(rec, "subject").c_str(), jstr(rec, "target").c_str());
    struct stat st;
    if (stat(jstr(rec, "image_path").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("image directory does not exist -- %s", jstr(rec, "image_path").c_str());
    // a restart images the target again from its first byte: the partial
    // segment files of the earlier run are replaced
    std::string base = segment_path(rec);
    // Segments are deleted in order until the first one that cannot be removed: with .E01 and .E02
    // present, both go and the failed unlink of .E03 ends the loop.
    for (int i = 1; i <= 99; ++i) {
        char ext[8];
        snprintf(ext, sizeof ext, ".E%02d", i);
        if (unlink((base + ext).c_str()) != 0)
            break;
    }
    // The status is set to staged to match what `launch` expects; `launch` then resets the
    // progress and the pid.
    jset_str(rec, "status", "staged");
    if (a.flag('v'))
        say("image %s restarting from offset 0", name.c_str());
    return launch(lock, name, a.flag('d'));
}

static int cmd_remove(const Args &a)
{
    WorldLock lock(true);
    if (!lock.ok())
        return 1;
    std::string status;
    json_t *rec = named_image(lock.world(), a.get('n'), status);
    if (!rec)
        return 1;
    // A running image must be stopped first, so no imager is left publishing to a removed record.
    if (running(status))
        return fail("image %s is running; stop it first", a.get('n').c_str());
    json_object_del(images(lock.world()), a.get('n').c_str());
    if (lock.save())
        return 1;
    say("image record %s removed (image files kept)", a.get('n').c_str());
    return 0;
}

static void usage(FILE *to)
{
    fprintf(to,
            "usage: kv_img <command> [options]\n"
            "  start -c document [-d] [-v] [-r]  image the target named in the document; -d in the\n"
            "                                    background, -v verbose, -r recover from disconnects\n"
            "  status [--json]                   state and progress of every image\n"
            "  stop -n name                      stop a running image\n"
            "  restart -n name [-d] [-v]         image a stopped image again from its start\n"
            "  remove -n name                    forget an image (its files are kept)\n"
            "State folder: $KV_STANDIN_HOME (now %s)\n",
            state_home().c_str());
}

static const CommandSpec IMG_COMMANDS[] = {
    {"start", "c", "dvr", "c", false, cmd_start},
    {"status", "", "", "", true, cmd_status},
    {"stop", "n", "", "n", false, cmd_stop},
    {"restart", "n", "dv", "n", false, cmd_restart},
    {"remove", "n", "", "n", false, cmd_remove},
};

int run_imager(int argc, char **argv)
{
    // Each row pairs a command with its option letters and its handler; `dispatch` chooses the
    // row.
    return dispatch(argc, argv, IMG_COMMANDS, usage);
}

}  // namespace standin
