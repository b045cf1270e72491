// Atomic whole-file writes.
#include "kv_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "kv_log.h"

int (*kv_file_sync_directory)(int fd) = fsync;
int (*kv_file_sync_file)(int fd) = fsync;

namespace {

int write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (n == 0) {
            errno = EIO;
            return 1;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

kv_file_result kv_file_write_atomic(const char *path, const void *bytes, size_t length)
{
    if (path == nullptr || *path == '\0' || (bytes == nullptr && length > 0)) {
        errno = EINVAL;
        return kv_file_create_failed;
    }
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        errno = EISDIR;
        return kv_file_create_failed;
    }
    // hidden, beside the target, so the rename never crosses a file system
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + base +
                       ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0)
        return kv_file_create_failed;
    int failed = write_all(fd, static_cast<const char *>(bytes), length);
    // on disk before the rename: a crash must never leave the new name on a
    // file whose bytes were not written yet
    if (!failed)
        failed = kv_file_sync_file(fd) != 0;
    int saved = errno;
    if (close(fd) != 0 && !failed) {
        failed = 1;
        saved = errno;
    }
    if (failed) {
        unlink(temp.c_str());
        errno = saved;
        return kv_file_write_failed;
    }
    if (rename(temp.c_str(), path) != 0) {
        saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return kv_file_rename_failed;
    }
    // The file is in place from here on: a failed directory sync is worth a
    // report, but the write has happened.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        SYSERR_ERRNO("failed to sync directory -- %s", dir.c_str());
        return kv_file_written;
    }
    // file systems that cannot sync a directory say so with EINVAL
    if (kv_file_sync_directory(dfd) != 0 && errno != EINVAL)
        SYSERR_ERRNO("failed to sync directory -- %s", dir.c_str());
    close(dfd);
    return kv_file_written;
}
