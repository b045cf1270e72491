// Command runner, executable search and date text.
// 0 for success, 1 for failure; each failure is reported once on syserr_channel.
#ifndef KV_MISC_H
#define KV_MISC_H

#include <cstdint>

#include <string>

#include "kv_buffer.h"

// Runs command_line through the system shell (popen "re": the pipe is
// close-on-exec) and captures its output into out. Returns the raw wait
// status of the finished command (0 for exit code 0, code * 256 otherwise),
// or 1 when it cannot be started (a line too long for one execve argument,
// about 128 KiB, cannot); that report quotes at most 512 bytes of the line.
// timeout_s is an inactivity limit on the output, not a bound on the run:
// after a timeout (or a read error) the rest of the output is read and
// dropped, so the command never blocks on a full pipe, and the status is
// still that of the finished command.
// shown, when not null, is the form of the line that reports may quote (a
// command carrying a credential is reported only by its masked form).
int kv_popen_buffer(const char *command_line, dyn_buffer *out, int timeout_s, const char *shown = nullptr);
// Reads fd until end of file in 4096-byte chunks, waiting at most timeout_s
// seconds for each chunk, then appends one NUL byte (also after a failure).
int kv_popen_buffer_read(int fd, dyn_buffer *out, int timeout_s);

// One POSIX shell word that stands for exactly these bytes: single quotes
// around the value, each ' written as '\''. The empty value gives ''.
std::string kv_shell_quote(const char *bytes, size_t n);
// The inverse for display: removes single-quote, double-quote and backslash
// quoting from a command line (words keep their separating blanks).
std::string kv_shell_unquote(const char *bytes, size_t n);

// Finds an executable named name on PATH, then /usr/local/bin, /usr/bin and
// the current directory. path must be empty; on success it holds a new text.
int kv_getenv_path(const char *name, counted_text *path);

// Date text "%FT%TZ" of a Windows-style time stamp (100 ns since 1601-01-01).
int kv_acquire_local_date(uint64_t stamp, char **text, uint64_t *length);
int kv_acquire_system_date(uint64_t stamp, char **text, uint64_t *length);

#endif
