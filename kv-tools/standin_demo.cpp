// The demo world: subjects of both subject tools with targets backed by
// files of deterministic content, tactical devices, deployment hosts and a
// few image records in different states.
#include "standin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

// Binary units: 64 * MiB is 67108864 bytes.
static const uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB, TiB = 1024 * GiB;

// xorshift64*: cheap, deterministic filler seeded from the target id
static uint64_t seed_of(const std::string &text)
{
    // Folds each byte in by xor and then multiply, so the same text always gives the same seed on
    // every run.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ULL;
    // Zero is replaced because a xorshift state of zero would stay zero and produce only zero
    // bytes.
    return h ? h : 1;
}

static void fill_block(uint64_t &state, unsigned char *buf, size_t len)
{
    // Only whole 8-byte words are written; every caller passes buf.size(), one MiB, which is a
    // multiple of 8.
    for (size_t i = 0; i + 8 <= len; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // Only the output is multiplied; the state moves on through the three shifts alone.
        uint64_t v = state * 2685821657736338717ULL;
        memcpy(buf + i, &v, 8);
    }
}

static int pwrite_all(int fd, const unsigned char *buf, size_t len, uint64_t off)
{
    // pwrite may write less than asked, so the loop continues from where it stopped; EINTR
    // retries, and a return of 0 counts as failure.
    while (len) {
        ssize_t n = pwrite(fd, buf, len, (off_t)off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        buf += n;
        len -= (size_t)n;
        off += (uint64_t)n;
    }
    return 0;
}

// "full": every byte written. "sparse": a partition-table-like first MiB,
// then a 64 KiB stamp at regular steps and at the end, holes between, so a
// large target costs little disk and reads back identically every time.
int make_backing_file(const std::string &path, uint64_t size, const std::string &fill,
                      const std::string &seed)
{
    // O_TRUNC means a rebuilt target starts empty instead of keeping bytes from an earlier world.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot create %s: %s", path.c_str(), strerror(errno));
    // One state runs through every block, so each block differs and the content depends on the
    // order of the block calls below.
    uint64_t state = seed_of(seed);
    std::vector<unsigned char> buf(MiB);
    // The file gets its full size first; ranges never written read back as zeros (holes).
    int rc = ftruncate(fd, (off_t)size) == 0 ? 0 : 1;
    // After the first failure, or past the end of the file, a call does nothing; len is clipped at
    // the end of the file.
    auto block = [&](uint64_t off, uint64_t len) {
        if (rc || off >= size)
            return;
        len = std::min(len, size - off);
        // A full MiB of filler is made even for a 64 KiB stamp, so the state advances the same
        // amount on every block.
        fill_block(state, buf.data(), buf.size());
        rc = pwrite_all(fd, buf.data(), len, off);
    };
    if (fill == "full") {
        for (uint64_t off = 0; off < size && !rc; off += MiB)
            block(off, MiB);
    } else {
        block(0, MiB);
        // Trace: 256 MiB steps by 8 MiB, giving stamps at 8, 16 and so on up to 248 MiB, then one
        // at 256 MiB minus 64 KiB; 2 TiB steps by 64 GiB, giving 31 stamps plus the end.
        uint64_t step = size >= TiB ? 64 * GiB : 8 * MiB;
        for (uint64_t off = step; off < size && !rc; off += step)
            block(off, 64 * KiB);
        // At 64 KiB or less the first block already covers the whole file.
        if (size > 64 * KiB)
            block(size - 64 * KiB, 64 * KiB);
    }
    // Written last, over offset 0, so the first 512 bytes are the label sector whatever the fill
    // was.
    if (rc == 0) {
        // a recognisable first sector: label text and the boot signature
        unsigned char sector[512];
        memset(sector, 0, sizeof sector);
        // The label starts at byte 3 and takes at most 199 characters plus the NUL; the seed is
        // the target id and name.
        snprintf((char *)sector + 3, 200, "KORVANE DEMO TARGET %s", seed.c_str());
        sector[510] = 0x55;
        sector[511] = 0xAA;
        // A file smaller than 512 bytes keeps its filler.
        if (size >= 512)
            rc = pwrite_all(fd, sector, sizeof sector, 0);
    }
    // A failed close also fails the whole file.
    if (close(fd) != 0)
        rc = 1;
    if (rc)
        return fail("cannot write %s: %s", path.c_str(), strerror(errno));
    // Made read-only once complete.
    chmod(path.c_str(), 0444);
    return 0;
}

json_t *build_empty_world()
{
    // Layout: a version, a next_id counter for target ids, subject arrays under kv_exa and kv_ace,
    // and empty images, tacticals and per-tool deploy maps.
    json_t *w = json_object();
    jset_num(w, "version", 1);
    jset_num(w, "next_id", 1);
    json_t *tools = json_object();
    for (const char *t : {"kv_exa", "kv_ace"}) {
        json_t *tool = json_object();
        json_object_set_new(tool, "subjects", json_array());
        json_object_set_new(tools, t, tool);
    }
    json_object_set_new(w, "tools", tools);
    json_object_set_new(w, "images", json_object());
    json_object_set_new(w, "tacticals", json_object());
    json_t *deploy = json_object();
    json_object_set_new(deploy, "kv_ssh", json_object());
    json_object_set_new(deploy, "kv_win", json_object());
    json_object_set_new(w, "deploy", deploy);
    return w;
}

// One target of the demo table; size and block_size go straight into the target record.
struct DemoTarget {
    const char *name;
    uint64_t size;
    unsigned block_size;
    const char *fill;
    uint64_t rate;     // bytes per second the imager may read (0: no limit)
    unsigned drop_at;  // percent at which the subject drops the connection once (0: never)
};

// One subject of the demo table, with the tool under which it is listed.
struct DemoSubject {
    const char *tool, *hostname, *address, *port, *path, *module, *version, *platform, *os;
    unsigned age_minutes;  // time since the last check-in
    std::vector<DemoTarget> targets;
};

static std::string uuid_of(const std::string &seed)
{
    // A second seed made from the text plus "#" fills the last two groups.
    uint64_t a = seed_of(seed), b = seed_of(seed + "#");
    char text[40];
    // The fixed digits '4' and 'a' give the text the shape of a version-4 UUID; the same seed
    // gives the same text on every run.
    snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", (unsigned)(a >> 32),
             (unsigned)(a >> 16) & 0xffff, (unsigned)a & 0xfff, (unsigned)(b >> 52) & 0xfff,
             (unsigned long long)(b & 0xffffffffffffULL));
    return text;
}

static std::string iso_time(uint64_t filetime)
{
    // Cuts the 100 ns count to whole seconds and moves it to the epoch gmtime_r counts from.
    time_t t = (time_t)(filetime / 10000000ULL - 11644473600ULL);
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

json_t *new_subject(const std::string &hostname, const std::string &address, const std::string &port,
                    const std::string &path, const std::string &module, const std::string &version,
                    const std::string &platform, const std::string &os, uint64_t seconds)
{
    json_t *s = json_object();
    jset_str(s, "hostname", hostname);
    jset_str(s, "address", address);
    // Port and path are left out when empty, so those keys are missing rather than holding empty
    // strings.
    if (!port.empty())
        jset_str(s, "port", port);
    if (!path.empty())
        jset_str(s, "path", path);
    jset_str(s, "module", module);
    jset_str(s, "version", version);
    jset_str(s, "platform", platform);
    jset_str(s, "subject_type", os);
    // Holds the filetime count it was given, as decimal text, next to its ISO form.
    jset_str(s, "seconds", std::to_string(seconds));
    jset_str(s, "time", iso_time(seconds));
    // The module is part of the seed, so lab-ubuntu-03 listed under both tools (Enterprise and
    // Infinite) gets two different uuids.
    jset_str(s, "uuid", uuid_of(hostname + "|" + address + "|" + module));
    json_object_set_new(s, "targets", json_array());
    return s;
}

json_t *new_target(json_t *world, const std::string &home, const std::string &name, uint64_t size,
                   unsigned block_size, const std::string &fill, uint64_t rate, unsigned drop_at)
{
    // The seed is "id name", so two targets with the same name (PhysicalDrive0 on two hosts) still
    // get different content.
    std::string id = next_target_id(world);
    // The path is stored relative to the state home.
    std::string file = "targets/" + id + ".img";
    if (make_backing_file(home + "/" + file, size, fill, id + " " + name))
        return nullptr;
    json_t *t = json_object();
    jset_str(t, "id", id);
    jset_str(t, "name", name);
    jset_num(t, "size", size);
    jset_num(t, "block_size", block_size);
    jset_str(t, "file", file);
    jset_num(t, "rate", rate);
    jset_num(t, "drop_at", drop_at);
    return t;
}

json_t *build_demo_world(const std::string &home)
{
    // EEXIST is accepted so the demo can be rebuilt into a folder that already exists.
    if (mkdir((home + "/targets").c_str(), 0700) != 0 && errno != EEXIST) {
        fail("cannot create %s/targets: %s", home.c_str(), strerror(errno));
        return nullptr;
    }
    mkdir((home + "/images").c_str(), 0700);
    json_t *w = build_empty_world();
    const std::vector<DemoSubject> subjects = {
        {"kv_exa", "WS-FIN-0231", "10.20.4.11", "3262", "", "Enterprise", "7.4.2.118",
         "Windows 10 Pro 22H2 x64", "win", 4,
         {{"\\\\.\\PhysicalDrive0", 2 * TiB, 512, "sparse", 0, 0},
          {"\\\\.\\PhysicalDrive1", 64 * MiB, 512, "sparse", 16 * MiB, 0}}},
        {"kv_exa", "mbp-jlee", "10.20.8.42", "3262", "/sub", "Enterprise", "7.4.1.96",
         "macOS 13.6 arm64", "osx", 37,
         {{"/dev/disk0", 128 * MiB, 4096, "sparse", 24 * MiB, 0},
          {"/dev/disk0s2", 3 * MiB, 4096, "full", 2 * MiB, 0}}},
        {"kv_exa", "sol-ledger01", "172.16.9.5", "3262", "/sub", "Enterprise", "7.2.0.40",
         "Solaris 11.4 SPARC", "sun", 180,
         {{"/dev/dsk/c0t0d0s0", 32 * MiB, 512, "sparse", 8 * MiB, 0}}},
        {"kv_exa", "aix-batch02", "172.16.9.12", "3262", "", "Enterprise", "7.2.0.40",
         "AIX 7.2 TL5 POWER8", "aix", 1440,
         {{"/dev/hdisk0", 48 * MiB, 512, "sparse", 12 * MiB, 0},
          {"/dev/hdisk1", 16 * MiB, 512, "sparse", 12 * MiB, 0}}},
        {"kv_exa", "lab-ubuntu-03", "127.0.0.1", "3262", "/sub", "Enterprise", "7.4.2.118",
         "Ubuntu 22.04.4 LTS x86_64", "lin", 1,
         {{"/dev/sda", 2 * MiB, 512, "full", 0, 0},
          {"/dev/sdb", 256 * MiB, 512, "sparse", 32 * MiB, 0},
          {"/dev/sdb1", 8 * MiB, 512, "full", 4 * MiB, 0}}},
        {"kv_ace", "lab-ubuntu-03", "127.0.0.1", "3262", "/sub", "Infinite", "7.4.2.118",
         "Ubuntu 22.04.4 LTS x86_64", "lin", 0,
         {{"/dev/sda", 2 * MiB, 512, "full", 0, 0},
          {"/dev/nvme0n1", 96 * MiB, 512, "sparse", 16 * MiB, 0}}},
        {"kv_ace", "fbsd-gw01", "10.20.1.1", "3262", "/sub", "Infinite", "7.3.5.12",
         "FreeBSD 13.2-RELEASE amd64", "bsd", 12,
         {{"/dev/ada0", 24 * MiB, 512, "sparse", 4 * MiB, 50}}},
        {"kv_ace", "WIN-DC02", "10.20.0.10", "3262", "/sub", "Infinite", "7.4.2.118",
         "Windows Server 2019 Standard x64", "win", 2,
         {{"\\\\.\\PhysicalDrive0", 200 * MiB, 512, "sparse", 32 * MiB, 0},
          {"\\\\.\\C:", 4 * MiB, 512, "full", 2 * MiB, 0},
          {"\\\\.\\D:", 40 * MiB, 4096, "sparse", 10 * MiB, 0},
          {"\\\\.\\E:", 1 * MiB, 512, "full", 0, 0}}},
    };
    // Read once, so every age is counted back from the same moment.
    uint64_t now = filetime_now();
    json_t *tools = json_object_get(w, "tools");
    for (const DemoSubject &d : subjects) {
        // The age becomes 100 ns units: 37 minutes is 37 * 60 * 10^7 = 22200000000.
        json_t *s = new_subject(d.hostname, d.address, d.port, d.path, d.module, d.version, d.platform,
                                d.os, now - (uint64_t)d.age_minutes * 60ULL * 10000000ULL);
        for (const DemoTarget &t : d.targets) {
            json_t *target = new_target(w, home, t.name, t.size, t.block_size, t.fill, t.rate, t.drop_at);
            // On failure the subject, with the targets appended so far, and the whole world are
            // freed; backing files already written stay on disk.
            if (!target) {
                json_decref(s);
                json_decref(w);
                return nullptr;
            }
            json_array_append_new(json_object_get(s, "targets"), target);
        }
        // The tool name must be one of the two keys that build_empty_world creates.
        json_array_append_new(json_object_get(json_object_get(tools, d.tool), "subjects"), s);
    }

    // tactical devices: outcome and the delay before the device answers
    struct Tac { const char *hwid, *path, *outcome; unsigned after_ms; };
    // Keyed by hardware id; one path holds blanks and parentheses.
    const Tac tacs[] = {
        {"KVT-0001-A3F2", "/dev/kvtac/usb-0001", "success", 5000},
        {"KVT-0002-77C1", "/dev/kvtac/usb-0002", "failure", 3000},
        {"KVT-0003-19BE", "/dev/kvtac/usb-0003", "silent", 0},
        {"KVT-0004-C0DE", "/dev/kvtac/usb hub 4 (front)", "success", 2000},
    };
    json_t *tac = json_object_get(w, "tacticals");
    for (const Tac &t : tacs) {
        json_t *d = json_object();
        jset_str(d, "path", t.path);
        jset_str(d, "outcome", t.outcome);
        jset_num(d, "after_ms", t.after_ms);
        json_object_set_new(tac, t.hwid, d);
    }

    // deployment hosts the tools already know; any other host text starts uninstalled
    struct Host { const char *tool, *host; bool installed, started; };
    // Keyed by host text under each deployment tool.
    const Host hosts[] = {
        {"kv_ssh", "127.0.0.1:2222", false, false},
        {"kv_ssh", "build-07.corp.example:22", true, false},
        {"kv_ssh", "db-replica-2.corp.example:22", true, true},
        {"kv_win", "WS-HR-0112", false, false},
        {"kv_win", "FS-ARCHIVE01", true, true},
    };
    json_t *deploy = json_object_get(w, "deploy");
    for (const Host &h : hosts) {
        json_t *r = json_object();
        json_object_set_new(r, "installed", json_boolean(h.installed));
        json_object_set_new(r, "started", json_boolean(h.started));
        // None of the known hosts starts out marked infinite.
        json_object_set_new(r, "infinite", json_false());
        json_object_set_new(json_object_get(deploy, h.tool), h.host, r);
    }

    // image records of earlier sessions (their files are not part of the world)
    struct Img { const char *name, *status, *info, *subject, *target; uint64_t offset, length; };
    // Offsets and lengths are byte counts; the stopped record's offset of 24 MiB matches the
    // offset written in its info text.
    const Img imgs[] = {
        {"case-2024-117-dc02-c", "completed",
         "md5 5f3c1e8a0b9d4c2e7a6f1b0d9e8c7a6b", "10.20.0.10:3262/sub", "\\\\.\\C:", 4 * MiB, 4 * MiB},
        {"case-2024-117-fin0231-pd1", "stopped", "stopped by examiner at offset 25165824",
         "10.20.4.11:3262", "\\\\.\\PhysicalDrive1", 24 * MiB, 64 * MiB},
        {"case-2024-121-ledger", "staged", "waiting to start", "172.16.9.5:3262/sub",
         "/dev/dsk/c0t0d0s0", 0, 32 * MiB},
    };
    json_t *images = json_object_get(w, "images");
    for (const Img &i : imgs) {
        json_t *r = json_object();
        jset_str(r, "status", i.status);
        jset_str(r, "image_info", i.info);
        // Only stopped records get a reason.
        if (std::string(i.status) == "stopped")
            jset_str(r, "reason", "stopped by request");
        jset_str(r, "subject", i.subject);
        jset_str(r, "target", i.target);
        jset_num(r, "offset", i.offset);
        jset_num(r, "length", i.length);
        jset_num(r, "read_bps", 0);
        jset_str(r, "hash", "md5");
        jset_str(r, "image_name", i.name);
        // Each record points at the images folder under this home.
        jset_str(r, "image_path", home + "/images");
        json_object_set_new(images, i.name, r);
    }
    return w;
}

}  // namespace standin
