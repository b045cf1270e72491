// Atomic whole-file writes: the file appears whole or not at all, the
// previous file survives every failure, no temporary file stays behind, and
// a failed directory sync after the rename is reported but is no failure.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kv_file.h"
#include "kv_json.h"
#include "test_support.h"

namespace {

using Messages = std::vector<std::string>;

struct WriteCase {
    const char *name;
    std::string file;      // below the scratch directory
    const char *previous;  // content there before, or null
    kv_file_result result;
    std::vector<std::string> left;  // names in the scratch directory afterwards
};

TEST(AtomicFile, WritesWholeOrLeavesThePreviousFile)
{
    const std::string text = "new text\n";
    const std::vector<WriteCase> cases = {
        {"new file", "out.txt", nullptr, kv_file_written, {"out.txt"}},
        {"replaces a longer file", "out.txt", "previous, much longer than the new text", kv_file_written, {"out.txt"}},
        {"missing folder", "missing/out.txt", nullptr, kv_file_create_failed, {}},
        {"a directory in the way", "sub", nullptr, kv_file_rename_failed, {"sub"}},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir / c.file;
        if (c.previous)
            write_file(path, c.previous);
        if (c.file == "sub")
            make_entry(path, 0755, true);
        SyserrCapture capture;

        EXPECT_EQ(c.result, kv_file_write_atomic(path.c_str(), text.data(), text.size()));

        EXPECT_EQ(c.left, list_dir(dir.path()));
        if (c.result == kv_file_written) {
            EXPECT_EQ(text, read_file(path));
            struct stat st;
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777u);
        }
        EXPECT_TRUE(capture.messages().empty()) << "failures are left to the caller";
    }
}

int failing_sync(int)
{
    errno = EIO;
    return -1;
}

// Replaces the directory sync step for one test.
struct FailingDirectorySync {
    int (*saved)(int) = kv_file_sync_directory;
    FailingDirectorySync() { kv_file_sync_directory = failing_sync; }
    ~FailingDirectorySync() { kv_file_sync_directory = saved; }
};

TEST(AtomicFile, FailedDirectorySyncAfterTheRenameIsReportedButSucceeds)
{
    ScratchDir dir;
    FailingDirectorySync failing;
    SyserrCapture capture;

    EXPECT_EQ(kv_file_written, kv_file_write_atomic((dir / "out.txt").c_str(), "abc", 3));
    EXPECT_EQ("abc", read_file(dir / "out.txt"));

    kv_json_obj *obj = nullptr;
    ASSERT_EQ(0, kv_json_obj_init(&obj));
    ASSERT_EQ(0, kv_json_obj_number(obj, "v", 2));
    EXPECT_EQ(0, kv_json_obj_encode_file(obj, (dir / "doc.json").c_str()));
    kv_json_obj_free(&obj);
    EXPECT_EQ("{\n    \"v\": 2\n}", read_file(dir / "doc.json"));

    const std::string sync = "failed to sync directory -- " + dir.path();
    EXPECT_EQ((Messages{sync, sync}), capture.messages());
    EXPECT_EQ((Messages{"doc.json", "out.txt"}), [&] {
        Messages names = list_dir(dir.path());
        std::sort(names.begin(), names.end());
        return names;
    }());
}

// The temporary file is synced once, whole, before it takes the path; a
// failed sync leaves the previous file and no temporary file.
struct FileSyncSeen {
    int calls = 0;
    std::string content;     // the synced file's bytes at the sync
    std::string atPath;      // what the path held then
    std::string path;
    int result = 0;
};
FileSyncSeen *file_sync_seen = nullptr;

int watching_sync(int fd)
{
    FileSyncSeen &seen = *file_sync_seen;
    ++seen.calls;
    char bytes[256];
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    seen.content.assign(bytes, n > 0 ? size_t(n) : 0);
    seen.atPath = read_file(seen.path);
    if (seen.result != 0)
        errno = EIO;
    return seen.result;
}

TEST(AtomicFile, TheTemporaryFileIsSyncedWholeBeforeTheRename)
{
    struct {
        const char *name;
        int result;
        kv_file_result expected;
        const char *after;
    } cases[] = {
        {"synced, then renamed", 0, kv_file_written, "new text\n"},
        {"a failed sync keeps the previous file", -1, kv_file_write_failed, "previous\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        FileSyncSeen seen;
        seen.path = dir / "out.txt";
        seen.result = c.result;
        write_file(seen.path, "previous\n");
        int (*saved)(int) = kv_file_sync_file;
        file_sync_seen = &seen;
        kv_file_sync_file = watching_sync;
        const kv_file_result result = kv_file_write_atomic(seen.path.c_str(), "new text\n", 9);
        kv_file_sync_file = saved;
        file_sync_seen = nullptr;

        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(1, seen.calls);
        EXPECT_EQ("new text\n", seen.content);
        EXPECT_EQ("previous\n", seen.atPath) << "synced before the rename";
        EXPECT_EQ(c.after, read_file(seen.path));
        EXPECT_EQ((Messages{"out.txt"}), list_dir(dir.path()));
    }
}

}  // namespace
