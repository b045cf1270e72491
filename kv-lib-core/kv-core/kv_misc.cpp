// Command runner, shell quoting, executable search and date text.
#include "kv_misc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_log.h"

namespace {

const size_t read_chunk = 4096;
// Reports quote at most this much of a command line: a line can be hundreds
// of kilobytes, and one report is one readable line.
const int report_clip = 512;

// Reads and throws away whatever the command still writes, so that a command
// whose reader gave up never blocks on a full pipe and pclose can reap it.
void drain_discard(int fd)
{
    char sink[read_chunk];
    for (;;) {
        ssize_t n = read(fd, sink, sizeof sink);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

}  // namespace

int kv_popen_buffer_read(int fd, dyn_buffer *out, int timeout_s)
{
    if (out == nullptr || fd < 0)
        return SYSERR("invalid parameter");
    char *area = static_cast<char *>(malloc(read_chunk));
    if (area == nullptr)
        return SYSERR("out of memory");

    int result = 0;
    for (;;) {
        // poll rather than select: the same one-descriptor wait, without the
        // FD_SETSIZE limit that a busy process can pass.
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, timeout_s * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            result = SYSERR("timeout from reading file descriptor");
            break;
        }
        if (ready < 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            result = SYSERR("failed on mismatch file descriptor");
            break;
        }
        ssize_t n = read(fd, area, read_chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = SYSERR_ERRNO("failed to read file descriptor");
            break;
        }
        if (n == 0)
            break;
        if (dyn_buffer_append(out, area, static_cast<uint64_t>(n)) != 0) {
            result = SYSERR("failed to write buffer object");
            break;
        }
    }
    if (dyn_buffer_append(out, "", 1) != 0)
        result = SYSERR("failed to write buffer object");
    free(area);
    return result;
}

int kv_popen_buffer(const char *command_line, dyn_buffer *out, int timeout_s, const char *shown)
{
    if (command_line == nullptr || out == nullptr)
        return SYSERR("invalid parameter");
    // "e": the pipe is close-on-exec, so a command never inherits the pipe of
    // another one (nor keeps it open past its own end).
    FILE *pipe = popen(command_line, "re");
    if (pipe == nullptr) {
        const char *text = shown != nullptr ? shown : command_line;
        size_t length = strlen(text);
        if (length > static_cast<size_t>(report_clip))
            return SYSERR_ERRNO("failed to execute command -- %.*s... (%zu bytes)", report_clip, text, length);
        return SYSERR_ERRNO("failed to execute command -- %s", text);
    }
    int fd = fileno(pipe);
    if (fd < 0) {
        SYSERR("failed to get file descriptor");
    } else if (kv_popen_buffer_read(fd, out, timeout_s) != 0) {
        SYSERR("failed to read file descriptor");
        drain_discard(fd);
    }
    int status = pclose(pipe);
    if (status == -1)
        return SYSERR_ERRNO("failed to close command pipe");
    return status;
}

std::string kv_shell_quote(const char *bytes, size_t n)
{
    std::string out;
    out.reserve(n + 2);
    out += '\'';
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\'')
            out += "'\\''";
        else
            out += bytes[i];
    }
    out += '\'';
    return out;
}

std::string kv_shell_unquote(const char *bytes, size_t n)
{
    std::string out;
    out.reserve(n);
    enum { plain, single, dbl } state = plain;
    for (size_t i = 0; i < n; i++) {
        char c = bytes[i];
        switch (state) {
        case plain:
            if (c == '\'')
                state = single;
            else if (c == '"')
                state = dbl;
            else if (c == '\\' && i + 1 < n)
                out += bytes[++i];
            else
                out += c;
            break;
        case single:
            if (c == '\'')
                state = plain;
            else
                out += c;
            break;
        case dbl:
            if (c == '"')
                state = plain;
            else if (c == '\\' && i + 1 < n && strchr("$`\"\\\n", bytes[i + 1]) != nullptr)
                out += bytes[++i];
            else
                out += c;
            break;
        }
    }
    return out;
}

namespace {

// dir (trailing '/' removed) + "/" + name, kept in *path when it exists and
// its owner may execute it.
bool test_directory(const char *dir, size_t dir_length, const char *name, counted_text *path)
{
    while (dir_length > 0 && dir[dir_length - 1] == '/')
        dir_length--;
    size_t name_length = strlen(name);
    size_t total = dir_length + 1 + name_length;
    char *joined = static_cast<char *>(malloc(total + 1));
    if (joined == nullptr)
        return false;
    memcpy(joined, dir, dir_length);
    joined[dir_length] = '/';
    memcpy(joined + dir_length + 1, name, name_length + 1);
    struct stat st;
    if (stat(joined, &st) == 0 && (st.st_mode & S_IXUSR) != 0) {
        path->text = joined;
        path->length = total;
        return true;
    }
    free(joined);
    return false;
}

}  // namespace

int kv_getenv_path(const char *name, counted_text *path)
{
    if (name == nullptr || path == nullptr || path->text != nullptr)
        return SYSERR("invalid parameter");
    const char *env = getenv("PATH");
    if (env == nullptr)
        return SYSERR("failed to find PATH environment variable");
    char *copy = strdup(env);
    if (copy == nullptr)
        return SYSERR("out of memory");

    bool found = false;
    for (char *element = copy;;) {
        char *colon = strchr(element, ':');
        size_t length = colon != nullptr ? static_cast<size_t>(colon - element) : strlen(element);
        if (test_directory(element, length, name, path)) {
            found = true;
            break;
        }
        if (colon == nullptr)
            break;
        element = colon + 1;
    }
    free(copy);

    static const char *const fixed[] = {"/usr/local/bin", "/usr/bin"};
    for (const char *dir : fixed) {
        if (!found && test_directory(dir, strlen(dir), name, path))
            found = true;
    }
    if (!found) {
        size_t size = 32;
        char *cwd = nullptr;
        for (;;) {
            char *grown = static_cast<char *>(realloc(cwd, size));
            if (grown == nullptr)
                break;
            cwd = grown;
            if (getcwd(cwd, size) != nullptr) {
                found = test_directory(cwd, strlen(cwd), name, path);
                break;
            }
            if (errno != ERANGE || size > SIZE_MAX / 2)
                break;
            size *= 2;
        }
        free(cwd);
    }
    return found ? 0 : 1;
}

namespace {

int acquire_date(uint64_t stamp, char **text, uint64_t *length, bool local, const char *func)
{
    if (text == nullptr || length == nullptr)
        return syserr_report(__FILE__, func, __LINE__, "invalid parameter");
    // Stamps before 1970 wrap around in the unsigned subtraction; as a signed
    // time_t they come back as the negative seconds they stand for.
    uint64_t seconds = stamp / 10000000ULL - 11644473600ULL;
    time_t t = static_cast<time_t>(seconds);
    struct tm fields;
    errno = 0;
    if (static_cast<uint64_t>(t) != seconds || (local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) == nullptr)
        return syserr_report_errno(__FILE__, func, __LINE__, "invalid unix time %lu",
                                   static_cast<unsigned long>(seconds));
    char *buffer = static_cast<char *>(calloc(128, 1));
    if (buffer == nullptr)
        return syserr_report(__FILE__, func, __LINE__, "out of memory");
    size_t written = strftime(buffer, 128, "%FT%TZ", &fields);
    if (written == 0) {
        free(buffer);
        return syserr_report_errno(__FILE__, func, __LINE__, "invalid buffer size for date string");
    }
    *text = buffer;
    *length = written;
    return 0;
}

}  // namespace

int kv_acquire_local_date(uint64_t stamp, char **text, uint64_t *length)
{
    return acquire_date(stamp, text, length, true, __func__);
}

int kv_acquire_system_date(uint64_t stamp, char **text, uint64_t *length)
{
    return acquire_date(stamp, text, length, false, __func__);
}
