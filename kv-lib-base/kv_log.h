// Diagnostics channel: every failure in the system is reported once, as one
// "[syserr]" line, through the process-wide channel `syserr_channel`.
//
// Contract
// - Every function returns 0 for success and 1 for failure, except where noted.
// - Objects are created into an empty caller-owned slot; creation into a slot
//   that is not empty fails and leaves it as it was. Destruction empties it.
// - `syserr_report` and `syserr_report_errno` always return 1, so a failing
//   function writes `return syserr_report(...)` (see the SYSERR macros).
// - A report holds the channel's lock from building the text through delivery:
//   lines from different threads never interleave, and the sink runs on the
//   reporting thread. A sink must return quickly and must never report itself.
// - `syserr_channel` may be replaced or closed (on `&syserr_channel`) while
//   other threads report: the slot has a lock of its own, so a report in
//   progress always finishes on a live channel.
#ifndef KV_LOG_H
#define KV_LOG_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kv_buffer.h"
#include "kv_sync.h"

// text is NUL-terminated, length excludes the NUL; level is passed through
// unchanged (diagnostics always use 0).
typedef void (*log_sink)(const char *text, uint64_t length, void *sink_data, int level);

struct log_channel {
    pthread_mutex_t *lock;
    dyn_buffer *text;
    log_sink sink;
    void *sink_data;
    counted_text target_name;
    FILE *stream;
};

// The process-wide diagnostics channel: empty at start, created on standard
// error by the first report that finds it empty.
extern log_channel *syserr_channel;

int syserr_report(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int syserr_report_errno(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// 0 when all n pointers (given as void *) are non-null; otherwise reports the
// first null one by its position counted from 1 and returns 1.
int syserr_check_args(const char *file, const char *func, int line, int n, ...);

#define SYSERR(...) syserr_report(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define SYSERR_ERRNO(...) syserr_report_errno(__FILE__, __func__, __LINE__, __VA_ARGS__)
#define SYSERR_CHECK_ARGS(n, ...) syserr_check_args(__FILE__, __func__, __LINE__, n, __VA_ARGS__)

// path null: a channel on standard error (target name "stderr"); otherwise the
// existing file at path, opened for appending.
int log_channel_open(log_channel **slot, const char *path);
// A channel that delivers only to the given sink (which must be non-null).
int log_channel_open_sink(log_channel **slot, log_sink sink, void *sink_data);
int log_channel_close(log_channel **slot);
// Closes whatever channel the slot holds and opens a sink channel in its
// place in one step: on &syserr_channel no report can slip in between and
// take the slot with a standard-error channel.
int log_channel_reopen_sink(log_channel **slot, log_sink sink, void *sink_data);
int log_channel_print(log_channel *channel, int level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Built-in sinks.
void log_sink_file(const char *text, uint64_t length, void *sink_data, int level);
void log_sink_syslog(const char *text, uint64_t length, void *sink_data, int level);
void log_sink_stdio(const char *text, uint64_t length, void *sink_data, int level);
void log_sink_stderr(const char *text, uint64_t length, void *sink_data, int level);

#endif
