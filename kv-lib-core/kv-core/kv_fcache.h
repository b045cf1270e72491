// File cache: a current directory path below a root, each entered directory
// created if needed and held under an exclusive advisory lock (flock) until it
// is left. Directories are opened component by component below the root with
// O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC: no symbolic link inside the cache is
// followed and no lock is inherited by a child process.
// 0 for success, 1 for failure (reported).
#ifndef KV_FCACHE_H
#define KV_FCACHE_H

#include <cstdint>

#include <sys/types.h>

#include "kv_buffer.h"

#define KV_FCACHE_DEFAULT_ROOT "/var/lib/korvane/subject"
#define KV_FCACHE_DEPTH 8

struct kv_fcache {
    dyn_buffer *path;
    uint64_t root_length;
    uint64_t undo_length;
    int fds[KV_FCACHE_DEPTH];
    int capacity;
    int depth;
    int lock_flags;  // extra flags added to every lock request
    int root_fd;     // the root, opened once (O_PATH, not locked): base of every openat
};

int kv_fcache_init(kv_fcache **cache, const counted_text *root);
int kv_fcache_init_str(kv_fcache **cache, const char *root);
int kv_fcache_free(kv_fcache **cache);
// A push fails (reported) on an empty name, a name that is not one path
// component ("." or "..", or holding '/'), a symbolic link or other
// non-directory in its place, or when KV_FCACHE_DEPTH directories are entered.
// A failed push leaves the handle as it was.
int kv_fcache_push_dir(kv_fcache *cache, const counted_text *name);
int kv_fcache_push_dir_str(kv_fcache *cache, const char *name);

// Push flag: the directory is the caller's alone (a per-object folder inside
// a folder that a group shares). An existing one must be owned by the
// effective user and writable by nobody else, or the push is refused
// ("cache directory belongs to another user -- %s", "cache directory is
// writable by other users -- %s").
#define KV_FCACHE_OWN 1
// As kv_fcache_push_dir_str, but a directory this push creates gets exactly
// the permission bits of mode (the umask does not apply; a set-group-ID bit
// it inherits stays) and its parent's group. With KV_FCACHE_OWN the checks
// above are made on the locked directory itself.
int kv_fcache_push_dir_mode(kv_fcache *cache, const char *name, mode_t mode, int flags);
// 1 at the root; with remove set the directory is removed first when empty.
int kv_fcache_pop_dir_(kv_fcache *cache, int remove);
// out must be empty; receives current path + "/" + name.
int kv_fcache_filename(kv_fcache *cache, const counted_text *name, counted_text *out);
int kv_fcache_filename_str(kv_fcache *cache, const char *name, counted_text *out);

#endif
