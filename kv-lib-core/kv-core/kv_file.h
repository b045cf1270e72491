// Writing a whole file so that a failure never cuts the previous one: the
// bytes go to a new temporary file in the same directory (O_EXCL, mode 0600,
// close-on-exec), which is fsynced and renamed over the path; then the
// directory is fsynced so the rename itself survives a crash.
#ifndef KV_FILE_H
#define KV_FILE_H

#include <cstddef>

// What kv_file_write_atomic did. Every failure leaves the previous file (if
// any) untouched and no temporary file behind, and keeps errno for the
// caller's report: these failures are quiet, the caller reports them with
// its own message.
enum kv_file_result {
    kv_file_written = 0,  // the file is in place (see the directory note below)
    kv_file_create_failed,  // no temporary file could be made (missing folder, a directory path, ...)
    kv_file_write_failed,   // writing, fsync or close of the temporary file failed
    kv_file_rename_failed,  // the temporary file could not replace path
};

// Writes length bytes (length may be 0) to path. Once the rename has
// succeeded the file is in place: a failed directory fsync after it is
// reported ("failed to sync directory -- %s") but the result is still
// kv_file_written.
kv_file_result kv_file_write_atomic(const char *path, const void *bytes, size_t length);

// The directory fsync step (fsync by default). Tests replace it to make that
// step fail; nothing else should.
extern int (*kv_file_sync_directory)(int fd);
// The temporary file's fsync step, after its last byte is written and before
// it is closed and renamed (fsync by default); replaceable the same way.
extern int (*kv_file_sync_file)(int fd);

#endif
