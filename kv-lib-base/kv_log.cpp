// Diagnostics channels and the process-wide "[syserr]" channel.
#include "kv_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

// Created on the first report as a stderr channel if nothing has opened it before.
log_channel *syserr_channel = nullptr;

// Guards the syserr_channel variable itself. A report holds it from finding
// (or creating) the channel through delivery, and replacing or closing the
// channel takes it too, so a channel is never freed under a report in
// progress. Lock order: slot lock, then the channel's own lock.
static pthread_mutex_t syserr_slot_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct slot_guard {
    bool held;
    // Only the process-wide slot is guarded. Other slots belong to their callers, which serialise
    // access themselves.
    explicit slot_guard(log_channel **slot) : held(slot == &syserr_channel)
    {
        if (held)
            pthread_mutex_lock(&syserr_slot_lock);
    }
    ~slot_guard()
    {
        if (held)
            pthread_mutex_unlock(&syserr_slot_lock);
    }
};

int channel_alloc(log_channel **slot)
{
    // calloc leaves stream, sink and target_name null or zero. On failure, the steps already done
    // are undone in reverse order.
    log_channel *c = static_cast<log_channel *>(calloc(1, sizeof(log_channel)));
    if (c == nullptr)
        return 1;
    if (mutex_create(&c->lock) != 0) {
        free(c);
        return 1;
    }
    if (dyn_buffer_create(&c->text, 0) != 0) {
        mutex_destroy(&c->lock);
        free(c);
        return 1;
    }
    *slot = c;
    return 0;
}

void channel_release(log_channel **slot)
{
    log_channel *c = *slot;
    // stderr is shared with the rest of the process, so it is never closed.
    if (c->stream != nullptr && c->stream != stderr)
        fclose(c->stream);
    free(c->target_name.text);
    dyn_buffer_destroy(&c->text);
    mutex_destroy(&c->lock);
    free(c);
    *slot = nullptr;
}

int open_unlocked(log_channel **slot, const char *path)
{
    if (slot == nullptr || *slot != nullptr)
        return 1;
    log_channel *c = nullptr;
    if (channel_alloc(&c) != 0)
        return 1;
    // A null path means stderr, whose target name is the 6-byte "stderr".
    if (path == nullptr) {
        if (counted_text_set(&c->target_name, "stderr", 6) != 0) {
            channel_release(&c);
            return 1;
        }
        c->stream = stderr;
        c->sink = log_sink_stderr;
        c->sink_data = c;
    } else {
        char resolved[4096];
        // Because realpath fails for a path that does not exist, the log file must exist before it
        // is opened. It is opened for appending with close-on-exec ("e").
        if (realpath(path, resolved) == nullptr ||
            counted_text_set(&c->target_name, resolved, strlen(resolved)) != 0) {
            channel_release(&c);
            return 1;
        }
        c->stream = fopen(resolved, "ae");
        if (c->stream == nullptr) {
            channel_release(&c);
            return 1;
        }
        c->sink = log_sink_file;
        c->sink_data = c;
    }
    *slot = c;
    return 0;
}

// Formats and delivers one text on an existing channel, lock held throughout.
int channel_vdeliver(log_channel *c, int level, const char *prefix_fmt, const char *file, const char *func,
                     int line, const char *fmt, va_list ap, bool with_errno, int saved_errno)
{
    if (mutex_lock(c->lock) != 0)
        return 1;
    int result = 0;
    // The channel's text buffer is reused for every delivery: setting used to 0 drops the previous
    // text without freeing its storage.
    c->text->used = 0;
    bool ok = true;
    // The prefix format receives file, func and line in that order, and the closing ".\n" is added
    // only when there is a prefix.
    if (prefix_fmt != nullptr)
        ok = dyn_buffer_printf(c->text, prefix_fmt, file, func, line) == 0;
    if (ok)
        ok = dyn_buffer_vprintf(c->text, fmt, ap) == 0;
    if (ok && prefix_fmt != nullptr)
        ok = dyn_buffer_printf(c->text, ".\n") == 0;
    if (ok && with_errno && saved_errno != 0) {
        ok = dyn_buffer_printf(c->text, "[syserr]: -> Error Number: %d\n", saved_errno) == 0;
        char description[256];
        // This is the GNU strerror_r, which returns the text to use; that text may not be
        // description itself.
        const char *text = strerror_r(saved_errno, description, sizeof description);
        if (ok && text != nullptr && *text != '\0')
            ok = dyn_buffer_printf(c->text, "[syserr]: -> Description: %s\n", text) == 0;
    }
    // Nothing is delivered if any formatting step failed or the channel has no sink. Because the
    // last printf leaves a NUL past the used length, sinks may also read the text as a C string.
    if (ok && c->sink != nullptr)
        c->sink(reinterpret_cast<const char *>(c->text->bytes), c->text->used, c->sink_data, level);
    else
        result = 1;
    if (mutex_unlock(c->lock) != 0)
        result = 1;
    return result;
}

int vreport(const char *file, const char *func, int line, const char *fmt, va_list ap, bool with_errno)
{
    // errno is saved before locking and formatting can change it. It goes into the errno lines and
    // is restored on every return.
    int saved_errno = errno;
    // The slot lock is held from finding or creating the channel until delivery is done, and the
    // channel's own lock is taken inside it.
    pthread_mutex_lock(&syserr_slot_lock);
    if (syserr_channel == nullptr && open_unlocked(&syserr_channel, nullptr) != 0) {
        pthread_mutex_unlock(&syserr_slot_lock);
        errno = saved_errno;
        return 1;
    }
    channel_vdeliver(syserr_channel, 0, "[syserr]: %s (%s:%d); ", file, func, line, fmt, ap, with_errno,
                     saved_errno);
    pthread_mutex_unlock(&syserr_slot_lock);
    errno = saved_errno;
    // The result is 1 in every case, whether the report was delivered or not.
    return 1;
}

}  // namespace

int syserr_report(const char *file, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(file, func, line, fmt, ap, false);
    va_end(ap);
    return 1;
}

int syserr_report_errno(const char *file, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(file, func, line, fmt, ap, true);
    va_end(ap);
    return 1;
}

namespace {
int deliver_args(log_channel *c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int result = channel_vdeliver(c, 0, nullptr, nullptr, nullptr, 0, fmt, ap, false, 0);
    va_end(ap);
    return result;
}
}  // namespace

int syserr_check_args(const char *file, const char *func, int line, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    int bad = 0;
    // Arguments are counted from 1. With n 3 and the second one null, bad is 2 and the report
    // names argument 2.
    for (int i = 1; i <= n; ++i) {
        if (va_arg(ap, const void *) == nullptr) {
            bad = i;
            break;
        }
    }
    va_end(ap);
    if (bad == 0)
        return 0;
    pthread_mutex_lock(&syserr_slot_lock);
    if (syserr_channel != nullptr || open_unlocked(&syserr_channel, nullptr) == 0)
        deliver_args(syserr_channel, "[syserr]: %s (%s:%d); detected invalid reference for argument %d.\n", file,
                     func, line, bad);
    pthread_mutex_unlock(&syserr_slot_lock);
    return 1;
}

int log_channel_open(log_channel **slot, const char *path)
{
    slot_guard guard(slot);
    return open_unlocked(slot, path);
}

namespace {
int open_sink_unlocked(log_channel **slot, log_sink sink, void *sink_data)
{
    // A sink channel has no stream or target name, and sink_data stays owned by the caller.
    if (slot == nullptr || *slot != nullptr || sink == nullptr)
        return 1;
    log_channel *c = nullptr;
    if (channel_alloc(&c) != 0)
        return 1;
    c->sink = sink;
    c->sink_data = sink_data;
    *slot = c;
    return 0;
}
}  // namespace

int log_channel_open_sink(log_channel **slot, log_sink sink, void *sink_data)
{
    slot_guard guard(slot);
    return open_sink_unlocked(slot, sink, sink_data);
}

int log_channel_reopen_sink(log_channel **slot, log_sink sink, void *sink_data)
{
    slot_guard guard(slot);
    if (slot == nullptr || sink == nullptr)
        return 1;
    // The old channel is released under the guard, so no report on syserr_channel can use it after
    // it is freed. If the new open fails, the slot is left null.
    if (*slot != nullptr)
        channel_release(slot);
    return open_sink_unlocked(slot, sink, sink_data);
}

int log_channel_close(log_channel **slot)
{
    slot_guard guard(slot);
    if (slot == nullptr || *slot == nullptr)
        return 1;
    channel_release(slot);
    return 0;
}

int log_channel_print(log_channel *channel, int level, const char *fmt, ...)
{
    if (channel == nullptr || fmt == nullptr)
        return 1;
    va_list ap;
    va_start(ap, fmt);
    // The level is passed through to the sink, and no prefix or errno lines are added.
    int result = channel_vdeliver(channel, level, nullptr, nullptr, nullptr, 0, fmt, ap, false, 0);
    va_end(ap);
    return result;
}

void log_sink_file(const char *text, uint64_t length, void *sink_data, int level)
{
    log_channel *c = static_cast<log_channel *>(sink_data);
    if (c == nullptr || c->stream == nullptr)
        return;
    fwrite(text, 1, static_cast<size_t>(length), c->stream);
    // Each text is flushed, so it is on the file before the call returns.
    fflush(c->stream);
}

void log_sink_syslog(const char *text, uint64_t length, void *sink_data, int level)
{
    // Level and length are ignored, and the text is read up to its NUL.
    syslog(LOG_USER | LOG_INFO, "%s", text);
}

void log_sink_stdio(const char *text, uint64_t length, void *sink_data, int level)
{
    // A non-zero level goes to stdout. Reports use level 0, so they go to stderr.
    FILE *stream = level != 0 ? stdout : stderr;
    fwrite(text, 1, static_cast<size_t>(length), stream);
    fflush(stream);
}

void log_sink_stderr(const char *text, uint64_t length, void *sink_data, int level)
{
    fwrite(text, 1, static_cast<size_t>(length), stderr);
    fflush(stderr);
}
