// Shared pieces of the stand-in tools: the state folder with its lock, the
// world document, argument parsing, output helpers and process probes.
//
// Contract
// - Every command handler returns the process exit status: 0 on success,
//   1 on a failed operation (one line on standard error), 2 on a usage error.
// - The world document lives in <home>/world.json and is only written while
//   the exclusive lock on <home>/lock is held; readers take the shared lock.
// - Nothing here runs a shell: argument values stay data.
#ifndef KV_STANDIN_H
#define KV_STANDIN_H

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace standin {

// ---- naming and messages -------------------------------------------------

extern std::string g_tool;  // basename the program was started as

// Prints "<tool>: <message>" on standard error and returns 1.
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints one line on standard output.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- arguments -----------------------------------------------------------

struct Args;

struct CommandSpec {
    const char *name;
    const char *valued;    // option letters that take a value
    const char *flags;     // option letters without value
    const char *required;  // option letters that must be given
    bool json;             // accepts --json
    int (*run)(const Args &a);  // the command itself, given parsed options
};

struct Args {
    std::string command;
    std::map<char, std::string> values;
    std::set<char> flags;
    bool json = false;

    bool has(char c) const { return values.count(c) != 0; }
    const std::string &get(char c) const { return values.at(c); }
    bool flag(char c) const { return flags.count(c) != 0; }
};

// Parses argv[first..argc) against the command's options; on error prints the reason and
// returns 1 (the caller then prints the usage text).
int parse_args(const CommandSpec &command, int argc, char **argv, int first, Args &out);

// ---- dispatch ----------------------------------------------------------------

// Prints a tool's usage text on the given stream.
using UsageFn = void (*)(FILE *to);

// What every entry does before it looks at argv[1]: without a command the
// usage goes to standard error (2); --help, -h and help print it on standard
// output (0). Returns -1 when argv[1] is a command to look up.
int answer_usage(int argc, char **argv, UsageFn usage);

// Runs one tool invocation against its command table: the command named by
// argv[1] gets its options parsed from argv[2..], then the faults of
// faults.json, then its run. A bad option or an unknown command prints the
// usage on standard error and returns 2.
int dispatch(int argc, char **argv, const CommandSpec *commands, size_t count, UsageFn usage);

template <size_t N>
int dispatch(int argc, char **argv, const CommandSpec (&commands)[N], UsageFn usage)
{
    return dispatch(argc, argv, commands, N, usage);
}

// ---- state folder ----------------------------------------------------------

// $KV_STANDIN_HOME, else ${XDG_STATE_HOME:-$HOME/.local/state}/korvane-standin.
std::string state_home();
std::string state_path(const std::string &relative);

class WorldLock {
public:
    // exclusive: writers; shared: readers. Creates the folder and, on first
    // use, the demo world. ok() is false when the state cannot be reached.
    explicit WorldLock(bool exclusive);
    ~WorldLock();
    WorldLock(const WorldLock &) = delete;
    WorldLock &operator=(const WorldLock &) = delete;
    bool ok() const { return fd_ >= 0 && world_ != nullptr; }
    json_t *world() { return world_; }
    // Writes the world back atomically; returns 0 or 1 (reported).
    int save();
    int fd() const { return fd_; }
    // Drops the world and the lock early (before a long wait).
    void release();

private:
    int fd_ = -1;
    json_t *world_ = nullptr;
};

// Takes the lock without loading the world (used by reset and faults).
int lock_folder(bool exclusive);
void unlock_folder(int fd);

// Rebuilds the state: "demo" or "empty". Returns the exit status.
int reset_world(const std::string &kind);
// Builds the demo world (creates the target backing files); nullptr on failure.
json_t *build_demo_world(const std::string &home);
json_t *build_empty_world();
// Creates a backing file for a target: "full" or "sparse" filling. 0 or 1.
int make_backing_file(const std::string &path, uint64_t size, const std::string &fill,
                      const std::string &seed);
// A subject element (targets empty) and a target backed by a new file.
json_t *new_subject(const std::string &hostname, const std::string &address, const std::string &port,
                    const std::string &path, const std::string &module, const std::string &version,
                    const std::string &platform, const std::string &os, uint64_t seconds);
json_t *new_target(json_t *world, const std::string &home, const std::string &name, uint64_t size,
                   unsigned block_size, const std::string &fill, uint64_t rate, unsigned drop_at);
// Allocates a fresh target id ("t%03d") from the world counter.
std::string next_target_id(json_t *world);

// Atomic file write (temp file in the same folder, fsync, rename, fsync dir).
int write_file_atomic(const std::string &path, const std::string &text);

// ---- JSON helpers ----------------------------------------------------------

std::string jstr(json_t *obj, const char *key, const std::string &dflt = "");
uint64_t jnum(json_t *obj, const char *key, uint64_t dflt = 0);
bool jbool(json_t *obj, const char *key);
void jset_str(json_t *obj, const char *key, const std::string &value);
void jset_num(json_t *obj, const char *key, uint64_t value);
// Prints one document: four-space indentation, sorted keys, one final newline.
void print_document(json_t *doc);

// ---- subjects ----------------------------------------------------------------

// "address[:port[path]]" as the console builds it (an IPv6 address bare:
// "::1:3262/sub").
std::string subject_url(json_t *subject);
json_t *find_subject(json_t *world, const std::string &tool, const std::string &url);
json_t *find_target(json_t *subject, const std::string &name);
// True when the target has a mount record whose process is alive.
bool target_mounted(json_t *target);

// ---- processes and time -------------------------------------------------------

// Process start time (clock ticks since boot) or 0 when pid is not a live process.
uint64_t process_start(pid_t pid);
bool process_alive(pid_t pid, uint64_t start);
// Count of 100 ns intervals since 1601-01-01 UTC.
uint64_t filetime_now();
double now_seconds();
void sleep_ms(unsigned ms);
// Closes every descriptor above 2 except keep (may be -1) and points 0-2 at /dev/null.
void detach_descriptors(int keep);

// ---- tools -------------------------------------------------------------------

int run_subject_tool(int argc, char **argv);  // kv_exa, kv_ace
int run_imager(int argc, char **argv);        // kv_img
int run_deploy_tool(int argc, char **argv);   // kv_ssh, kv_win
int run_admin(int argc, char **argv);         // kv-standin
int run_tactical_admin(int argc, char **argv);  // kv-standin tactical ...

// Applies faults.json to this invocation; returns -1 to go on, else the exit status.
int apply_faults(const std::string &command);

}  // namespace standin

#endif
