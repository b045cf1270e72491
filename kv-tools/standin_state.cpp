// State folder, world document, argument parsing and small process helpers
// shared by every stand-in tool.
#include "standin.h"

#include "kv_file.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

// Name put in front of every fail message on stderr; main sets it from the base name of argv[0].
std::string g_tool = "kv-standin";

int fail(const char *fmt, ...)
{
    // Longer messages are cut to 4095 characters by vsnprintf.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "%s: %s\n", g_tool.c_str(), text);
    fflush(stderr);
    // Returns 1 so that callers can write "return fail(...)" to end with an error status.
    return 1;
}

// Writes one line to stdout and flushes it at once, so the line appears before any wait or signal
// loop that follows.
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

// ---- arguments --------------------------------------------------------------

int parse_args(const CommandSpec &command, int argc, char **argv, int first, Args &out)
{
    // out is reset first, so a failed parse cannot leave values from an earlier call behind.
    out = Args();
    out.command = command.name;
    for (int i = first; i < argc; ++i) {
        const char *a = argv[i];
        // --json counts only for commands whose spec allows it; for the others it falls through
        // and is rejected as an unexpected argument.
        if (strcmp(a, "--json") == 0 && command.json) {
            if (out.json)
                return fail("option --json given twice");
            out.json = true;
            continue;
        }
        // Only words of the form "-x" pass this test; bare words, "-" and longer words such as
        // "-ab" are rejected.
        if (a[0] != '-' || a[1] == '\0' || a[2] != '\0')
            return fail("unexpected argument -- '%s'", a);
        char c = a[1];
        // The c != '\0' guard matters because strchr would match a nul character against the end
        // of the string.
        if (c != '\0' && strchr(command.valued, c)) {
            if (out.values.count(c))
                return fail("option -%c given twice", c);
            if (i + 1 >= argc)
                return fail("option -%c needs a value", c);
            // the next word is the value whatever it looks like: values are data
            out.values[c] = argv[++i];
        } else if (c != '\0' && strchr(command.flags, c)) {
            if (out.flags.count(c))
                return fail("option -%c given twice", c);
            out.flags.insert(c);
        } else {
            return fail("unknown option -- '%s'", a);
        }
    }
    // A required letter is satisfied by either a value or a flag with that letter.
    for (const char *r = command.required; *r; ++r)
        if (!out.values.count(*r) && !out.flags.count(*r))
            return fail("option -%c is required for %s", *r, command.name);
    return 0;
}

// ---- state folder -----------------------------------------------------------

std::string state_home()
{
    // KV_STANDIN_HOME wins, then $XDG_STATE_HOME/korvane-standin, then
    // $HOME/.local/state/korvane-standin, with /tmp used for an unset or empty HOME; an empty
    // variable counts as unset.
    const char *home = getenv("KV_STANDIN_HOME");
    if (home && *home)
        return home;
    const char *xdg = getenv("XDG_STATE_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/korvane-standin";
    const char *h = getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.local/state/korvane-standin";
}

std::string state_path(const std::string &relative)
{
    return state_home() + "/" + relative;
}

static int make_dirs(const std::string &path)
{
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Each pass takes one more leading component: for "/a/b" the parts are "/a" and then
        // "/a/b", and starting the search at pos + 1 skips a leading slash.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty())
            continue;
        // Components that already exist are accepted; new ones are created private to the user
        // (0700).
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("cannot create state folder %s: %s", part.c_str(), strerror(errno));
    }
    return 0;
}

int lock_folder(bool exclusive)
{
    std::string home = state_home();
    // The folder is created on first use so that the lock file can live in it; O_NOFOLLOW below
    // refuses a lock path that is a symbolic link.
    if (make_dirs(home))
        return -1;
    // O_CLOEXEC: a lock descriptor inherited by a child would keep the lock
    // held for as long as that child lives.
    int fd = open((home + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail("cannot open state lock in %s: %s", home.c_str(), strerror(errno));
        return -1;
    }
    // flock is retried when a signal interrupts the wait; any other error closes the descriptor
    // and returns -1. Shared locks run side by side, while an exclusive one waits for all of them
    // to go.
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR)
            continue;
        fail("cannot lock state folder %s: %s", home.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    // The caller owns fd and must hand it to unlock_folder; closing it also drops the lock.
    return fd;
}

void unlock_folder(int fd)
{
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
}

// A file that fails to parse, or whose top level is not an object, counts as no world (nullptr);
// json_decref ignores a null pointer.
static json_t *load_world_file(const std::string &path)
{
    json_error_t err;
    json_t *w = json_load_file(path.c_str(), 0, &err);
    if (!w || !json_is_object(w)) {
        json_decref(w);
        return nullptr;
    }
    return w;
}

// On return fd_ is negative when locking failed; otherwise the lock is held and world_ is either
// the loaded world or null, when the file was damaged or a new world could not be saved. Callers
// check ok() before using world().
WorldLock::WorldLock(bool exclusive)
{
    std::string file = state_path("world.json");
    for (;;) {
        fd_ = lock_folder(exclusive);
        if (fd_ < 0)
            return;
        // An existing but unreadable world is reported and left in place rather than replaced.
        if (access(file.c_str(), F_OK) == 0) {
            world_ = load_world_file(file);
            if (!world_)
                fail("state file %s is damaged; run 'kv-standin reset'", file.c_str());
            return;
        }
        if (!exclusive) {
            // the first use creates the world, which needs the exclusive lock
            unlock_folder(fd_);
            exclusive = true;
            continue;
        }
        // Reached only with the exclusive lock and no world file: the demo world is built and
        // saved before any reader can see the folder.
        world_ = build_demo_world(state_home());
        if (world_ && save() != 0) {
            json_decref(world_);
            world_ = nullptr;
        }
        return;
    }
}

WorldLock::~WorldLock()
{
    release();
}

// After release world_ is null and fd_ is -1, so a later call, such as the destructor's, has
// nothing left to free or unlock.
void WorldLock::release()
{
    json_decref(world_);
    world_ = nullptr;
    unlock_folder(fd_);
    fd_ = -1;
}

int WorldLock::save()
{
    // Sorted keys and indentation make the file text stable from one save to the next; a trailing
    // newline is added.
    char *text = json_dumps(world_, JSON_INDENT(2) | JSON_SORT_KEYS);
    if (!text)
        return fail("cannot encode state");
    int rc = write_file_atomic(state_path("world.json"), std::string(text) + "\n");
    free(text);
    return rc;
}

int write_file_atomic(const std::string &path, const std::string &text)
{
    // the console's own writer: a temporary file beside path, synced and
    // renamed over it, then the folder synced; a failure leaves the old file
    switch (kv_file_write_atomic(path.c_str(), text.data(), text.size())) {
    case kv_file_written:
        return 0;
    case kv_file_create_failed:
        return fail("cannot create a temporary file beside %s: %s", path.c_str(), strerror(errno));
    case kv_file_write_failed:
        return fail("cannot write %s: %s", path.c_str(), strerror(errno));
    case kv_file_rename_failed:
        return fail("cannot replace %s: %s", path.c_str(), strerror(errno));
    }
    // Reached only for a result that none of the cases above names.
    return fail("cannot write %s", path.c_str());
}

// Ids count up from next_id (1 when absent), and the counter is advanced in the world, which the
// caller must then save: n = 7 gives "t007", n = 1234 gives "t1234".
std::string next_target_id(json_t *world)
{
    uint64_t n = jnum(world, "next_id", 1);
    jset_num(world, "next_id", n + 1);
    char id[32];
    snprintf(id, sizeof id, "t%03llu", (unsigned long long)n);
    return id;
}

// lstat is used so that a symbolic link is unlinked rather than followed; errors are ignored, and
// whatever cannot be removed stays.
static void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        DIR *d = opendir(path.c_str());
        if (d) {
            while (dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                    continue;
                remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Ends the background processes a world left running (mounts and imagers),
// so that a reset leaves nothing behind.
static void end_world_processes(json_t *world)
{
    // Each pid is paired with its recorded start time, so that a recycled pid is not signalled.
    std::vector<std::pair<pid_t, uint64_t>> procs;
    json_t *tools = json_object_get(world, "tools");
    const char *tk;
    json_t *tv;
    json_object_foreach(tools, tk, tv) {
        size_t i;
        json_t *s;
        json_array_foreach(json_object_get(tv, "subjects"), i, s) {
            size_t j;
            json_t *t;
            json_array_foreach(json_object_get(s, "targets"), j, t) {
                json_t *m = json_object_get(t, "mount");
                if (m)
                    procs.push_back({(pid_t)jnum(m, "pid"), jnum(m, "start")});
            }
        }
    }
    const char *ik;
    json_t *iv;
    json_object_foreach(json_object_get(world, "images"), ik, iv) {
        // An image with no pid, or pid 0, has no process recorded.
        if (jnum(iv, "pid"))
            procs.push_back({(pid_t)jnum(iv, "pid"), jnum(iv, "pid_start")});
    }
    // SIGTERM goes first, then up to 50 checks 100 ms apart (about 5 seconds), and SIGKILL for
    // whatever is still alive after that.
    for (auto &p : procs)
        if (p.first > 0 && process_alive(p.first, p.second))
            kill(p.first, SIGTERM);
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (auto &p : procs)
            any = any || (p.first > 0 && process_alive(p.first, p.second));
        if (!any)
            return;
        sleep_ms(100);
    }
    for (auto &p : procs)
        if (p.first > 0 && process_alive(p.first, p.second))
            kill(p.first, SIGKILL);
}

int reset_world(const std::string &kind)
{
    if (kind != "demo" && kind != "empty")
        return fail("unknown world '%s' (demo or empty)", kind.c_str());
    // The whole reset runs under the exclusive lock, so no tool sees a half-built state.
    int fd = lock_folder(true);
    if (fd < 0)
        return 1;
    std::string home = state_home();
    // The old world is read only to end its processes; a damaged file is skipped and simply
    // replaced.
    json_t *old = load_world_file(home + "/world.json");
    if (old) {
        end_world_processes(old);
        json_decref(old);
    }
    // Everything under targets is removed together with world.json before the new world is
    // written.
    remove_tree(home + "/targets");
    unlink((home + "/world.json").c_str());
    json_t *w = kind == "demo" ? build_demo_world(home) : build_empty_world();
    int rc = 1;
    if (w) {
        char *text = json_dumps(w, JSON_INDENT(2) | JSON_SORT_KEYS);
        // rc stays 1 when the world could not be built or encoded.
        rc = text ? write_file_atomic(home + "/world.json", std::string(text) + "\n") : 1;
        free(text);
        json_decref(w);
    }
    unlock_folder(fd);
    if (rc == 0)
        say("state in %s reset to the %s world", home.c_str(), kind.c_str());
    return rc;
}

// ---- JSON helpers -----------------------------------------------------------

std::string jstr(json_t *obj, const char *key, const std::string &dflt)
{
    // A missing member or one of another type yields dflt; the length is passed so that strings
    // holding nul bytes are kept whole.
    json_t *v = json_object_get(obj, key);
    return json_is_string(v) ? std::string(json_string_value(v), json_string_length(v)) : dflt;
}

uint64_t jnum(json_t *obj, const char *key, uint64_t dflt)
{
    json_t *v = json_object_get(obj, key);
    // Non-integers, reals included, yield dflt; a negative integer is converted to uint64_t modulo
    // 2^64.
    return json_is_integer(v) ? (uint64_t)json_integer_value(v) : dflt;
}

bool jbool(json_t *obj, const char *key)
{
    // Only JSON true counts; a missing member or any other type reads as false.
    return json_is_true(json_object_get(obj, key));
}

void jset_str(json_t *obj, const char *key, const std::string &value)
{
    json_object_set_new(obj, key, json_stringn(value.data(), value.size()));
}

void jset_num(json_t *obj, const char *key, uint64_t value)
{
    json_object_set_new(obj, key, json_integer((json_int_t)value));
}

void print_document(json_t *doc)
{
    // Documents printed for --json use 4-space indentation and sorted keys.
    char *text = json_dumps(doc, JSON_INDENT(4) | JSON_SORT_KEYS);
    if (text) {
        fputs(text, stdout);
        fputc('\n', stdout);
        free(text);
    }
    fflush(stdout);
}

// ---- subjects -----------------------------------------------------------------

std::string subject_url(json_t *subject)
{
    if (!json_is_string(json_object_get(subject, "address")))
        return "";
    std::string url = jstr(subject, "address");
    if (json_is_string(json_object_get(subject, "port"))) {
        url += ":" + jstr(subject, "port");
        url += jstr(subject, "path");
    }
    return url;
}

// Returns the first subject of the tool whose url matches exactly, or nullptr when the tool or the
// url is absent.
json_t *find_subject(json_t *world, const std::string &tool, const std::string &url)
{
    json_t *subjects = json_object_get(json_object_get(json_object_get(world, "tools"), tool.c_str()),
                                       "subjects");
    size_t i;
    json_t *s;
    json_array_foreach(subjects, i, s) {
        if (subject_url(s) == url)
            return s;
    }
    return nullptr;
}

json_t *find_target(json_t *subject, const std::string &name)
{
    size_t i;
    json_t *t;
    json_array_foreach(json_object_get(subject, "targets"), i, t) {
        if (jstr(t, "name") == name)
            return t;
    }
    return nullptr;
}

bool target_mounted(json_t *target)
{
    json_t *m = json_object_get(target, "mount");
    return m && process_alive((pid_t)jnum(m, "pid"), jnum(m, "start"));
}

// ---- processes and time ---------------------------------------------------------

static bool read_stat(pid_t pid, char *state, uint64_t *start)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "re");
    if (!f)
        return false;
    char buf[1024];
    // One read of at most 1023 bytes is taken to be the whole stat line.
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // the command name may hold blanks and parentheses: fields start after the last ')'
    char *p = strrchr(buf, ')');
    if (!p)
        return false;
    // Steps over ")" and the blank after it, to reach the one-letter state.
    p += 2;
    *state = *p;
    // field 3 is the state; field 22 the start time
    int field = 3;
    // Each blank passed moves on one field, so the loop stops at the first character of field 22.
    while (*p && field < 22) {
        if (*p == ' ')
            ++field;
        ++p;
    }
    *start = strtoull(p, nullptr, 10);
    return true;
}

uint64_t process_start(pid_t pid)
{
    char state;
    uint64_t start;
    // 0 doubles as "no process": a pid of zero or less, a pid with no stat file, a zombie (Z) or a
    // dead process (X).
    if (pid <= 0 || !read_stat(pid, &state, &start) || state == 'Z' || state == 'X')
        return 0;
    return start;
}

bool process_alive(pid_t pid, uint64_t start)
{
    // the start time guards against a recycled process id; a zombie counts as gone
    return pid > 0 && start != 0 && process_start(pid) == start;
}

uint64_t filetime_now()
{
    // Windows FILETIME counts 100-nanosecond ticks from 1601; the added constant is the number of
    // seconds between that epoch and the Unix one, and 10000000 ticks make a second.
    return ((uint64_t)time(nullptr) + 11644473600ULL) * 10000000ULL;
}

// Monotonic clock, for measuring intervals only; changes to the wall clock do not affect it.
double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_ms(unsigned ms)
{
    // On EINTR nanosleep stores the time still remaining in ts, so the wait resumes only for what
    // is left.
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void detach_descriptors(int keep)
{
    // The standard streams are pointed at /dev/null, then every other descriptor except keep is
    // closed, up to the open-file limit capped at 65536.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2)
            close(null);
    }
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep)
            close(fd);
}

}  // namespace standin
