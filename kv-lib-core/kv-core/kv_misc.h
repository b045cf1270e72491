// Command runner, executable search and date text.
// 0 for success, 1 for failure; each failure is reported once on syserr_channel.
#ifndef KV_MISC_H
#define KV_MISC_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kv_buffer.h"

// A run's cancel handle: lets another thread end the command that one
// kv_popen_buffer call runs. Protocol: the runner's owner arms the handle
// (kv_run_control_arm) before the run, under whatever lock makes the run
// findable by cancellers; kv_popen_buffer (or kv_run_control_finish, when the
// owner decides not to run after all) disarms it. Cancel is accepted only
// while the handle is armed.
struct kv_run_control;
int kv_run_control_create(kv_run_control **slot);
int kv_run_control_destroy(kv_run_control **slot);
// Clears any earlier request and marks a run as coming.
void kv_run_control_arm(kv_run_control *control);
// Marks the run as over without running it.
void kv_run_control_finish(kv_run_control *control);
// Any thread. 0 when the armed run will end cancelled: a started command's
// process group gets SIGTERM now and SIGKILL after a short grace, by way of
// the command's guard (kv_spawn_guarded), children that outlive the program
// included; a command not yet started is never started. 1 when no run is
// armed (it has ended already): nothing changes. Never reports.
int kv_run_control_cancel(kv_run_control *control);
// True once the armed (or just finished) run has started its program;
// false for a run that never started (cancelled first, or the program could
// not be started).
bool kv_run_control_started(kv_run_control *control);
// True once the armed (or just finished) run was cancelled.
bool kv_run_control_cancelled(kv_run_control *control);

// Starts path with argv under a guard, so that no process of it outlives
// the console or an end request. The guard is a child of the calling thread
// that stays in the console's process group with every signal blocked; it
// starts the program as the leader of a new process group (standard input
// /dev/null, standard output out_fd and standard error err_fd, -1 for
// /dev/null; no other descriptor) and exits with the program's wait status
// once the program has ended (a program killed by a signal makes the guard
// die of the same signal). What the guard does on its own signals:
// - SIGTERM: SIGTERM and SIGCONT to the program's group, then SIGKILL to
//   whatever is left of the group after about 2 s; the guard exits once the
//   group is empty (children that outlive the program included);
// - SIGUSR1: SIGKILL to the group now (the owner's grace is over);
// - the calling thread's end (its parent-death signal is SIGTERM): as for
//   SIGTERM, so even a console killed with SIGKILL leaves nothing running.
// Orphans of the group come to the guard (a child subreaper), which reaps
// them. Unasked, the guard exits with the program: what the program left
// running in the background then goes on by itself.
// The caller must keep the thread alive while the program should run, reap
// the guard itself and signal only the guard, never the group. Returns 0
// once the program runs (its pid in *guard), or the errno of the failed
// start (nothing is left running then).
int kv_spawn_guarded(const char *path, char *const argv[], int out_fd, int err_fd, int *guard);
// The guard is a small program of its own (kv-guard, started with
// posix_spawn, so the console's memory is never copied); only where it is
// missing is it a fork of the calling process. kv-guard's main is this:
// arguments <console pid> <output given 0|1> <error given 0|1>, descriptors
// 3 (the start report), 4 and 5 (output, error) and 6 (a memory file with
// the path and each argument, each ended by a NUL: never on the guard's
// command line).
int kv_guard_main(int argc, char **argv);

// A program started by kv_spawn, held through its guard: the guard's pid, a
// process descriptor for it (when the system has them) and, once reaped, its
// wait status (the program's own, see kv_spawn_guarded). Signals and the
// reaping hold the lock, so a signal never reaches a pid reused after the
// reaping. Any thread may signal it or read pid; one thread at a time reaps.
// The destructor only closes the descriptor: the owner ends the program
// (kv_child_end) or lets it finish and reaps it before.
struct kv_child {
    kv_child() = default;
    ~kv_child();
    kv_child(const kv_child &) = delete;
    kv_child &operator=(const kv_child &) = delete;

    std::mutex lock;
    std::atomic<long> pid{0};  // the guard's; 0 until started
    int pidfd = -1;
    bool reaped = false;  // under lock
    int status = 1;       // the raw wait status once reaped; 1 until then
};

// Starts argv[0] with argv under kv_spawn_guarded: the program leads a
// process group of its own, standard input /dev/null, standard output and
// standard error both out_fd (-1: /dev/null), no other descriptor of the
// console. No shell is involved: every element arrives as one argument, byte
// for byte. An argv[0] without a slash is looked up as kv_getenv_path finds
// programs. Returns 0 once the program runs, or the errno of the failed
// start (ENOENT for a program not found; nothing is left running then).
// child must be new (never started).
int kv_spawn(const char *const argv[], int out_fd, kv_child *child);
// Reaps the child if it has ended, waiting at most wait_ms for that. True
// once reaped (a child reaped elsewhere counts as reaped, status 1).
bool kv_child_reap(kv_child *child, int wait_ms);
// Sends sig to the guard unless the child was reaped already (or never
// started). SIGTERM makes the guard end the group with its grace, SIGUSR1
// kill the group now.
bool kv_child_signal(kv_child *child, int sig);
// Ends the child's whole group and reaps it: SIGTERM, then SIGKILL once
// grace_ms have passed without an end; returns when reaped (a guard stuck in
// the kernel is given up on after about 6 s more, unreaped).
void kv_child_end(kv_child *child, int grace_ms);

// Runs argv under kv_spawn (standard output and standard error on one
// close-on-exec pipe), captures its output into out and appends one NUL
// byte. The calling thread must live until the run returns (the worker
// thread does).
// Returns the raw wait status of the program (0 for exit code 0, code * 256
// otherwise, the signal number for a killed program), or 1 when it cannot
// be started (not found, or an argument too long for execve, about 128 KiB);
// that report quotes at most 512 bytes of shown (or of the arguments joined
// by blanks).
// - timeout_s is an inactivity limit on the output, not a bound on the run:
//   after timeout_s seconds without output the read end is closed ("timeout
//   from reading file descriptor"; the command gets EPIPE as after pclose),
//   and the runner goes on waiting for the program; the status stays that of
//   the finished command.
// - Once the program has exited, whatever its background children still write
//   is read for at most about a second; then the pipe is closed and the run
//   returns (what was read is kept).
// - control, when not null, must be armed; a cancelled run returns a non-zero
//   status (the wait status, or 1 if the command exited 0 all the same).
// shown, when not null, is the form of the line that reports may quote (a
// command carrying a credential is reported only by its masked form).
int kv_run_buffer(const char *const argv[], dyn_buffer *out, int timeout_s, const char *shown = nullptr,
                  kv_run_control *control = nullptr);
// kv_run_buffer of /bin/sh -c command_line: for lines that are shell
// programs (pipes, redirections, several commands).
int kv_popen_buffer(const char *command_line, dyn_buffer *out, int timeout_s, const char *shown = nullptr,
                    kv_run_control *control = nullptr);
// Reads fd until end of file in 4096-byte chunks, waiting at most timeout_s
// seconds for each chunk, then appends one NUL byte (also after a failure).
int kv_popen_buffer_read(int fd, dyn_buffer *out, int timeout_s);

// One POSIX shell word that stands for exactly these bytes: single quotes
// around the value, each ' written as '\''. The empty value gives ''.
std::string kv_shell_quote(const char *bytes, size_t n);
// The inverse for display: removes single-quote, double-quote and backslash
// quoting from a command line (words keep their separating blanks).
std::string kv_shell_unquote(const char *bytes, size_t n);
// The display form of one value: bare when every byte is one the shell takes
// literally ([A-Za-z0-9_@%+=:,./-]), otherwise kv_shell_quote of it; '' for
// the empty value. Two different values never show the same.
std::string kv_shell_display_word(const char *bytes, size_t n);
// The display form of a whole command line: every word that carries quoting
// is shown as kv_shell_display_word of the value it stands for; unquoted
// words, blanks and operators are kept as they are.
std::string kv_shell_display_line(const char *bytes, size_t n);

// Finds an executable regular file named name (owner-execute bit set) on
// PATH, then in /usr/local/bin, /usr/bin and the current directory. path must
// be empty; on success it holds a new text, always an absolute path (a
// relative PATH element is taken from the current directory).
int kv_getenv_path(const char *name, counted_text *path);

// Date text of a Windows-style time stamp (100 ns since 1601-01-01): the
// local time with its offset from UTC ("2026-03-01T12:46:24-05:00"), or UTC
// as "%FT%TZ" ("2026-03-01T17:46:24Z"). Either names the instant exactly.
int kv_acquire_local_date(uint64_t stamp, char **text, uint64_t *length);
int kv_acquire_system_date(uint64_t stamp, char **text, uint64_t *length);

// Replaces every byte that is not part of valid UTF-8 by replacement (U+FFFD
// unless given); gives the number of bytes replaced.
size_t kv_utf8_repair(std::string &text, const char *replacement = "\xEF\xBF\xBD");

#endif
