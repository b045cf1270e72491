// File cache: a current path below a root; every entered directory is created
// when missing, opened relative to its parent's descriptor and held under an
// exclusive flock until it is left.
#include "kv_fcache.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_log.h"

namespace {

const uint64_t kPathCapacity = 4096;
const mode_t kDirMode = 0755;
// Times a push re-enters a directory that another holder removed while this
// one waited for its lock.
const int kLockAttempts = 64;

// The path buffer always holds a NUL after its used length.
const char *path_text(const kv_fcache *cache)
{
    return reinterpret_cast<const char *>(cache->path->bytes);
}

void path_cut(kv_fcache *cache, uint64_t length)
{
    cache->path->used = length;
    cache->path->bytes[length] = '\0';
}

// Makes sure `name` (relative to dirfd) exists as a directory; only the last
// component is created (with mode; *created then tells so). A symbolic link
// counts as not a directory.
int kv_fcache_dir(int dirfd, const char *name, const char *shown, mode_t mode = kDirMode, bool *created = nullptr)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return SYSERR_ERRNO("cache directory stat failed -- %s", shown);
        if (mkdirat(dirfd, name, mode) == 0) {
            if (created)
                *created = true;
        } else if (errno != EEXIST) {
            return SYSERR_ERRNO("failed to create directory -- %s", shown);
        }
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return SYSERR_ERRNO("cache directory stat failed -- %s", shown);
    }
    if (!S_ISDIR(st.st_mode))
        return SYSERR("cache path is not a directory -- %s", shown);
    return 0;
}

int parent_fd(const kv_fcache *cache)
{
    return cache->depth > 0 ? cache->fds[cache->depth - 1] : cache->root_fd;
}

// Opens `name` below the current top and locks it. The descriptor is
// close-on-exec so that commands started while the lock is held never keep it.
int kv_fcache_acquire(kv_fcache *cache, const char *name, const char *shown, int *out)
{
    int fd = openat(parent_fd(cache), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        if (saved == ELOOP || saved == ENOTDIR)
            SYSERR("cache path is not a directory -- %s", shown);
        else
            SYSERR_ERRNO("failed to open directory path -- %s", shown);
        errno = saved;  // for the caller's report
        return 1;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | cache->lock_flags);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        SYSERR_ERRNO("failed to lock directory path -- %s", shown);
        errno = saved;
        return 1;
    }
    *out = fd;
    return 0;
}

// 1 when the locked directory is still the one linked under its name: the
// previous holder may have removed it (pop with remove) while we waited.
int still_linked(const kv_fcache *cache, const char *name, int fd)
{
    struct stat held, named;
    if (fstat(fd, &held) != 0 || held.st_nlink == 0)
        return 0;
    if (fstatat(parent_fd(cache), name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int kv_fcache_release(kv_fcache *cache)
{
    int fd = cache->fds[cache->depth - 1];
    int rc = 0;
    if (flock(fd, LOCK_UN) != 0)
        rc = SYSERR_ERRNO("failed to unlock directory path -- %s", path_text(cache));
    // Closing the only descriptor of the open directory drops its lock as
    // well, so the stack stays in step with the path even after a failed unlock.
    close(fd);
    cache->fds[--cache->depth] = -1;
    return rc;
}

// A single path component: not empty, no '/', no NUL, not "." or "..".
int valid_component(const char *text, uint64_t length)
{
    if (!text || length == 0 || length > NAME_MAX)
        return 0;
    if (memchr(text, '/', length) || memchr(text, '\0', length))
        return 0;
    if ((length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.'))
        return 0;
    return 1;
}

// The directory just locked at fd: with KV_FCACHE_OWN it must be the
// effective user's and writable by nobody else; one this push created takes
// its parent's group and exactly the bits of mode (the umask took some).
int settle(kv_fcache *cache, int fd, const char *shown, mode_t mode, int flags, bool created)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return SYSERR_ERRNO("cache directory stat failed -- %s", shown);
    // checked on the locked descriptor: a folder swapped in under the name
    // after it was looked at is the one refused
    if ((flags & KV_FCACHE_OWN) && st.st_uid != geteuid())
        return SYSERR("cache directory belongs to another user -- %s", shown);
    if (created && st.st_uid == geteuid()) {
        struct stat parent;
        // without a set-group-ID parent the folder would take the creator's
        // group; a creator outside the parent's group keeps its own
        if (fstat(parent_fd(cache), &parent) == 0 && parent.st_gid != st.st_gid && fchown(fd, (uid_t)-1, parent.st_gid) == 0)
            st.st_gid = parent.st_gid;
        if (fchmod(fd, (mode & 07777) | (st.st_mode & S_ISGID)) != 0 || fstat(fd, &st) != 0)
            return SYSERR_ERRNO("failed to set directory mode -- %s", shown);
    }
    if ((flags & KV_FCACHE_OWN) && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return SYSERR("cache directory is writable by other users -- %s", shown);
    return 0;
}

int push(kv_fcache *cache, const counted_text *name, mode_t mode, int flags, bool exactMode)
{
    if (!cache || !cache->path || !name || !valid_component(name->text, name->length))
        return SYSERR("invalid argument");
    int shown_name = static_cast<int>(name->length);
    if (cache->depth >= cache->capacity)
        return SYSERR("too many cache directories entered -- %s/%.*s", path_text(cache), shown_name, name->text);

    uint64_t before = cache->path->used;
    if (dyn_buffer_printf(cache->path, "/%.*s", shown_name, name->text)) {
        path_cut(cache, before);
        return SYSERR("failed to add directory component -- '%.*s'", shown_name, name->text);
    }
    const char *shown = path_text(cache);
    const char *component = shown + before + 1;
    int fd = -1;
    bool created = false;
    for (int attempt = 0;; attempt++) {
        if (kv_fcache_dir(parent_fd(cache), component, shown, mode, &created)) {
            path_cut(cache, before);
            return 1;
        }
        if (kv_fcache_acquire(cache, component, shown, &fd)) {
            SYSERR_ERRNO("failed to lock directory -- %s", shown);
            path_cut(cache, before);
            return 1;
        }
        if (still_linked(cache, component, fd))
            break;
        close(fd);
        if (attempt + 1 >= kLockAttempts) {
            SYSERR("failed to lock directory -- %s", shown);
            path_cut(cache, before);
            return 1;
        }
    }
    if ((exactMode || flags) && settle(cache, fd, shown, mode, flags, exactMode && created)) {
        struct stat st;
        // what this push made for nothing goes again (only when empty)
        if (created && fstat(fd, &st) == 0 && st.st_uid == geteuid())
            unlinkat(parent_fd(cache), component, AT_REMOVEDIR);
        close(fd);
        path_cut(cache, before);
        return 1;
    }
    cache->fds[cache->depth++] = fd;
    cache->undo_length = before;
    return 0;
}

}  // namespace

int kv_fcache_init(kv_fcache **cache, const counted_text *root)
{
    if (!cache || *cache)
        return SYSERR("failed to create file cache object");
    kv_fcache *handle = static_cast<kv_fcache *>(calloc(1, sizeof(kv_fcache)));
    if (!handle)
        return SYSERR("failed to create file cache object");
    handle->root_fd = -1;
    for (int i = 0; i < KV_FCACHE_DEPTH; i++)
        handle->fds[i] = -1;

    const char *text = KV_FCACHE_DEFAULT_ROOT;
    uint64_t length = strlen(KV_FCACHE_DEFAULT_ROOT);
    if (root && root->text && root->length > 0) {
        text = root->text;
        length = root->length;
    }
    // "/a/b/" would let lstat follow a final symbolic link
    while (length > 1 && text[length - 1] == '/')
        length--;
    if (dyn_buffer_create(&handle->path, kPathCapacity) || length > INT_MAX ||
        dyn_buffer_printf(handle->path, "%.*s", static_cast<int>(length), text) ||
        handle->path->used != length) {
        SYSERR("failed to write cache path");
        kv_fcache_free(&handle);
        return 1;
    }
    handle->root_length = length;
    handle->undo_length = length;
    if (kv_fcache_dir(AT_FDCWD, path_text(handle), path_text(handle))) {
        kv_fcache_free(&handle);
        return 1;
    }
    // O_NOFOLLOW: the root checked above cannot be swapped for a link now
    handle->root_fd = open(path_text(handle), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle->root_fd < 0) {
        int saved = errno;
        if (saved == ELOOP || saved == ENOTDIR)
            SYSERR("cache path is not a directory -- %s", path_text(handle));
        else
            SYSERR_ERRNO("failed to open directory path -- %s", path_text(handle));
        kv_fcache_free(&handle);
        return 1;
    }
    handle->capacity = KV_FCACHE_DEPTH;
    *cache = handle;
    return 0;
}

int kv_fcache_init_str(kv_fcache **cache, const char *root)
{
    counted_text text = {const_cast<char *>(root), root ? strlen(root) : 0};
    return kv_fcache_init(cache, &text);
}

int kv_fcache_free(kv_fcache **cache)
{
    if (!cache || !*cache)
        return 1;
    kv_fcache *handle = *cache;
    int rc = 0;
    // leave from the deepest up, removing what stayed empty
    while (handle->path && handle->depth > 0 && rc == 0)
        rc = kv_fcache_pop_dir_(handle, 1);
    for (int i = 0; i < handle->depth; i++)
        if (handle->fds[i] >= 0)
            close(handle->fds[i]);
    if (handle->root_fd >= 0)
        close(handle->root_fd);
    dyn_buffer_destroy(&handle->path);
    free(handle);
    *cache = nullptr;
    return rc;
}

int kv_fcache_push_dir(kv_fcache *cache, const counted_text *name)
{
    return push(cache, name, kDirMode, 0, false);
}

int kv_fcache_push_dir_str(kv_fcache *cache, const char *name)
{
    counted_text text = {const_cast<char *>(name), name ? strlen(name) : 0};
    return kv_fcache_push_dir(cache, &text);
}

int kv_fcache_push_dir_mode(kv_fcache *cache, const char *name, mode_t mode, int flags)
{
    counted_text text = {const_cast<char *>(name), name ? strlen(name) : 0};
    return push(cache, &text, mode, flags, true);
}

int kv_fcache_pop_dir_(kv_fcache *cache, int remove)
{
    if (SYSERR_CHECK_ARGS(1, cache))
        return 1;
    const char *path = path_text(cache);
    uint64_t cut = cache->path->used;
    while (cut > cache->root_length && path[cut - 1] != '/')
        cut--;
    if (cut <= cache->root_length || cache->depth == 0)
        return SYSERR("failed to pop cache directory -- %s", path);
    cut--;  // at the '/'

    if (remove) {
        // only an empty directory goes; the lock is still held while it does
        int parent = cache->depth > 1 ? cache->fds[cache->depth - 2] : cache->root_fd;
        unlinkat(parent, path + cut + 1, AT_REMOVEDIR);
    }
    int rc = kv_fcache_release(cache);
    path_cut(cache, cut);
    cache->undo_length = cut;
    return rc;
}

int kv_fcache_filename(kv_fcache *cache, const counted_text *name, counted_text *out)
{
    if (!cache || !cache->path || !name || !name->text || name->length == 0 || !out || out->text)
        return SYSERR("invalid argument");
    uint64_t before = cache->path->used;
    cache->undo_length = before;
    int rc = 0;
    if (name->length > INT_MAX ||
        dyn_buffer_printf(cache->path, "/%.*s", static_cast<int>(name->length), name->text))
        rc = SYSERR("failed to create path for filename -- %.*s", static_cast<int>(name->length), name->text);
    else if (counted_text_set(out, path_text(cache), cache->path->used))
        rc = SYSERR("out of memory");
    path_cut(cache, before);
    return rc;
}

int kv_fcache_filename_str(kv_fcache *cache, const char *name, counted_text *out)
{
    counted_text text = {const_cast<char *>(name), name ? strlen(name) : 0};
    return kv_fcache_filename(cache, &text, out);
}
