// File cache: layout of the paths, creation and removal of directories,
// refusal of links and bad names, locks that exclude and are not inherited.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "kv_fcache.h"

using Messages = std::vector<std::string>;

namespace {

// Holds one file cache for a scope. file() gives the full path of a name in the cache's current
// directory, or the text "<failed>" so that a failure shows up in comparisons.
struct Cache {
    kv_fcache *p = nullptr;
    explicit Cache(const std::string &root) { EXPECT_EQ(0, kv_fcache_init_str(&p, root.c_str())); }
    ~Cache() { kv_fcache_free(&p); }
    std::string file(const char *name)
    {
        counted_text out = {nullptr, 0};
        if (kv_fcache_filename_str(p, name, &out))
            return "<failed>";
        std::string path(out.text, out.length);
        // The path text was allocated by the filename call and is freed after it is copied.
        mem_free(&out.text);
        return path;
    }
};

// lstat rather than stat, so a symbolic link to a directory does not count as a directory.
bool is_dir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 when an exclusive lock on the directory can be taken right now.
int try_lock(const std::string &path)
{
    // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
    // descriptor out of programs started with exec.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // With LOCK_NB the call returns at once: 0 if the lock is free, otherwise errno, such as
    // EWOULDBLOCK when another open file holds it. Closing the descriptor drops a lock taken here.
    int rc = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

}  // namespace

TEST(FileCache, InitCreatesTheMissingRootOnly)
{
    ScratchDir dir;
    {
        // Init creates a missing root, but only its last component: the case below, with a missing
        // parent, fails.
        Cache cache(dir / "korvane");
        EXPECT_TRUE(is_dir(dir / "korvane"));
        EXPECT_EQ(dir / "korvane/json", cache.file("json"));
    }
    EXPECT_TRUE(is_dir(dir / "korvane"));  // the root is never removed

    SyserrCapture syserr;
    kv_fcache *cache = nullptr;
    // Here the parent "no" is missing, so init fails, the slot stays null and one message names
    // the full path.
    EXPECT_EQ(1, kv_fcache_init_str(&cache, (dir / "no/korvane").c_str()));
    EXPECT_EQ(nullptr, cache);
    EXPECT_EQ(Messages{"failed to create directory -- " + dir.path() + "/no/korvane"}, syserr.messages());
}

TEST(FileCache, InitNeedsAnEmptyVariable)
{
    ScratchDir dir;
    Cache cache(dir.path());
    kv_fcache *kept = cache.p;
    SyserrCapture syserr;
    // The slot must be non-null and empty. Both misuses give the same message and leave the
    // existing cache as it was.
    EXPECT_EQ(1, kv_fcache_init_str(&cache.p, dir.path().c_str()));
    EXPECT_EQ(1, kv_fcache_init_str(nullptr, dir.path().c_str()));
    EXPECT_EQ(kept, cache.p);
    EXPECT_EQ(Messages(2, "failed to create file cache object"), syserr.messages());
}

TEST(FileCache, PushCreatesAndFilenameJoins)
{
    ScratchDir dir;
    Cache cache(dir.path());
    // Each push enters a subdirectory of the current directory and creates it if missing. Names
    // may contain spaces.
    ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "image"));
    ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "disk one"));
    EXPECT_EQ(dir.path() + "/image/disk one/json", cache.file("json"));
    EXPECT_EQ(dir.path() + "/image/disk one/json", cache.file("json"));  // path unchanged
    EXPECT_TRUE(is_dir(dir / "image/disk one"));
    // filename only joins text; it neither creates nor checks the file.
    EXPECT_FALSE(exists(dir / "image/disk one/json"));  // nothing created

    // The output must start empty, so a filled one is refused, as is an empty name, each with
    // "invalid argument".
    counted_text filled = {const_cast<char *>("x"), 1};
    SyserrCapture syserr;
    EXPECT_EQ(1, kv_fcache_filename_str(cache.p, "json", &filled));
    EXPECT_EQ(1, kv_fcache_filename_str(cache.p, "", &filled));
    EXPECT_EQ(Messages(2, "invalid argument"), syserr.messages());
}

// With remove 1, pop deletes the directory it leaves if that directory is empty. A file inside
// keeps it, and remove 0 always keeps it. In every case the current directory moves up one level.
TEST(FileCache, PopRemovesOnlyEmptyDirectories)
{
    struct Case {
        bool write;
        int remove;
        bool stays;
    } cases[] = {{false, 1, false}, {true, 1, true}, {false, 0, true}};
    for (const Case &c : cases) {
        ScratchDir dir;
        Cache cache(dir.path());
        ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "image"));
        ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "name"));
        if (c.write)
            write_file(cache.file("json"), "{}");
        EXPECT_EQ(0, kv_fcache_pop_dir_(cache.p, c.remove));
        EXPECT_EQ(c.stays, is_dir(dir / "image/name")) << c.write << c.remove;
        EXPECT_EQ(dir / "image/json", cache.file("json"));
        EXPECT_EQ(0, kv_fcache_pop_dir_(cache.p, c.remove));
        EXPECT_EQ(c.stays, is_dir(dir / "image"));
        EXPECT_EQ(dir / "json", cache.file("json"));
    }
}

TEST(FileCache, FreeRemovesEveryEmptyEnteredDirectory)
{
    ScratchDir dir;
    {
        // Freeing at the end of this scope, with b and a still entered and both empty, removes
        // both and leaves the scratch directory empty.
        Cache cache(dir.path());
        ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "a"));
        ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "b"));
    }
    EXPECT_EQ(Messages{}, list_dir(dir.path()));
}

TEST(FileCache, PopAtTheRootFails)
{
    ScratchDir dir;
    Cache cache(dir.path());
    SyserrCapture syserr;
    // At the root there is nothing to leave, so the pop fails, names the root and leaves it in
    // place.
    EXPECT_EQ(1, kv_fcache_pop_dir_(cache.p, 1));
    EXPECT_EQ(Messages{"failed to pop cache directory -- " + dir.path()}, syserr.messages());
    EXPECT_TRUE(is_dir(dir.path()));
}

TEST(FileCache, RootThatIsALinkIsRefused)
{
    ScratchDir dir;
    ASSERT_EQ(0, mkdir((dir / "real").c_str(), 0755));
    ASSERT_EQ(0, symlink("real", (dir / "link").c_str()));
    // The link is refused with or without a trailing slash, and the message names the path without
    // the slash.
    for (const std::string &root : {dir / "link", dir / "link/"}) {
        SyserrCapture syserr;
        kv_fcache *cache = nullptr;
        EXPECT_EQ(1, kv_fcache_init_str(&cache, root.c_str())) << root;
        EXPECT_EQ(nullptr, cache);
        EXPECT_EQ(Messages{"cache path is not a directory -- " + dir.path() + "/link"}, syserr.messages());
    }
}

TEST(FileCache, NonDirectoriesInsideAreRefused)
{
    ScratchDir dir;
    ASSERT_EQ(0, mkdir((dir / "elsewhere").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "root").c_str(), 0755));
    ASSERT_EQ(0, symlink("../elsewhere", (dir / "root/link").c_str()));
    ASSERT_EQ(0, symlink("../missing", (dir / "root/dangling").c_str()));
    write_file(dir / "root/file", "x");
    Cache cache(dir / "root");
    // A link to a real directory, a dangling link and a plain file are each refused. The handle
    // stays in root, and the checks after the loop show nothing was created through the links.
    for (const char *name : {"link", "dangling", "file"}) {
        SyserrCapture syserr;
        EXPECT_EQ(1, kv_fcache_push_dir_str(cache.p, name)) << name;
        EXPECT_EQ(Messages{"cache path is not a directory -- " + dir.path() + "/root/" + name}, syserr.messages());
        EXPECT_EQ(dir / "root/json", cache.file("json"));  // unchanged
    }
    EXPECT_FALSE(exists(dir / "missing"));
    EXPECT_EQ(Messages{}, list_dir(dir / "elsewhere"));
}

TEST(FileCache, NamesMustBeOneComponent)
{
    ScratchDir dir;
    ASSERT_EQ(0, mkdir((dir / "root").c_str(), 0755));
    Cache cache(dir / "root");
    // Empty, ".", ".." and any name with a slash are refused before anything on disk changes, so
    // root stays empty.
    for (const char *name : {"", ".", "..", "a/b", "../x", "/"}) {
        SyserrCapture syserr;
        EXPECT_EQ(1, kv_fcache_push_dir_str(cache.p, name)) << name;
        EXPECT_EQ(Messages{"invalid argument"}, syserr.messages()) << name;
        EXPECT_EQ(dir / "root/json", cache.file("json"));
    }
    EXPECT_EQ(Messages{"root"}, list_dir(dir.path()));
    EXPECT_EQ(Messages{}, list_dir(dir / "root"));
}

TEST(FileCache, PushBeyondTheStackFails)
{
    ScratchDir dir;
    Cache cache(dir.path());
    std::string deepest = dir.path();
    // KV_FCACHE_DEPTH pushes fill the stack. The next push fails before creating its directory,
    // and the handle stays at the deepest level.
    for (int i = 0; i < KV_FCACHE_DEPTH; i++) {
        ASSERT_EQ(0, kv_fcache_push_dir_str(cache.p, "d")) << i;
        deepest += "/d";
    }
    SyserrCapture syserr;
    EXPECT_EQ(1, kv_fcache_push_dir_str(cache.p, "e"));
    EXPECT_EQ(Messages{"too many cache directories entered -- " + deepest + "/e"}, syserr.messages());
    EXPECT_EQ(deepest + "/json", cache.file("json"));
    EXPECT_FALSE(exists(deepest + "/e"));
}

TEST(FileCache, LockExcludesOtherHolders)
{
    ScratchDir dir;
    Cache first(dir.path());
    Cache second(dir.path());
    // LOCK_NB makes the second cache fail instead of waiting while the first holds image. The two
    // messages arrive in the order given.
    second.p->lock_flags = LOCK_NB;
    ASSERT_EQ(0, kv_fcache_push_dir_str(first.p, "image"));
    {
        SyserrCapture syserr;
        EXPECT_EQ(1, kv_fcache_push_dir_str(second.p, "image"));
        EXPECT_EQ((Messages{"failed to lock directory path -- " + dir.path() + "/image",
                            "failed to lock directory -- " + dir.path() + "/image"}),
                  syserr.messages());
        EXPECT_EQ(dir / "json", second.file("json"));
    }
    // Once the first cache leaves image without removing it, the lock is released and the second
    // push succeeds.
    EXPECT_EQ(0, kv_fcache_pop_dir_(first.p, 0));
    EXPECT_EQ(0, kv_fcache_push_dir_str(second.p, "image"));
}

TEST(FileCache, LockIsNotInheritedByChildren)
{
    // A holder starts a long command while it holds the lock, then ends
    // without unlocking (as a crash would). The lock must go with it, not
    // stay with the command that still runs.
    ScratchDir dir;
    int report[2];
    // O_CLOEXEC keeps the pipe's ends out of the command the holder starts.
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        kv_fcache *cache = nullptr;
        if (kv_fcache_init_str(&cache, dir.path().c_str()) || kv_fcache_push_dir_str(cache, "image"))
            _exit(1);
        // A separate descriptor in the holder must get EWOULDBLOCK, which shows that the push took
        // the lock.
        if (try_lock(dir / "image") != EWOULDBLOCK)
            _exit(2);
        // The shell prints its own pid and then execs sleep in the same process, so the pid read
        // is that of the long-running command.
        FILE *child = popen("echo $$; exec sleep 60", "r");
        char line[32] = {0};
        if (!child || !fgets(line, sizeof line, child))
            _exit(3);
        if (write(report[1], line, strlen(line)) < 0)
            _exit(4);
        // _exit skips the cache's free, so the lock can only go away when the process ends.
        _exit(0);
    }
    close(report[1]);
    char line[32] = {0};
    ssize_t n = read(report[0], line, sizeof line - 1);
    close(report[0]);
    int status = -1;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    ASSERT_GT(n, 0);
    // atoi stops at the trailing newline. A value of 0 or 1 would mean no usable pid was read.
    pid_t child = static_cast<pid_t>(atoi(line));
    ASSERT_GT(child, 1);

    // Signal 0 only tests that the command still exists. It is then killed so it does not outlive
    // the test.
    int running = kill(child, 0);
    int locked = try_lock(dir / "image");
    kill(child, SIGKILL);
    EXPECT_EQ(0, running);  // the command outlived its starter
    EXPECT_EQ(0, locked);
}

namespace {

// Waits until /proc/locks shows pid blocked on a lock (a "->" line).
bool wait_blocked(pid_t pid)
{
    // Spaces around the pid keep 12 from matching 123. Only lines containing "->" are counted,
    // since those mark blocked waiters.
    const std::string mark = " " + std::to_string(pid) + " ";
    // Up to 1000 tries 10 ms apart, about ten seconds, before giving up.
    for (int i = 0; i < 1000; i++) {
        std::string locks = read_file("/proc/locks");
        size_t at = 0;
        while ((at = locks.find("->", at)) != std::string::npos) {
            size_t end = locks.find('\n', at);
            if (locks.substr(at, end - at).find(mark) != std::string::npos)
                return true;
            at = end;
        }
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(FileCache, WaiterReentersADirectoryRemovedWhileItWaited)
{
    ScratchDir dir;
    Cache first(dir.path());
    ASSERT_EQ(0, kv_fcache_push_dir_str(first.p, "x"));
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        kv_fcache *second = nullptr;
        if (kv_fcache_init_str(&second, dir.path().c_str()) || kv_fcache_push_dir_str(second, "x"))
            _exit(1);
        // the directory it holds must be the one named x, usable for files
        write_file(dir / "x/json", "{}");
        _exit(read_file(dir / "x/json") == "{}" ? 0 : 2);
    }
    // The first cache holds x, so the child's push blocks. The parent removes x only after it sees
    // the child blocked.
    bool blocked = wait_blocked(waiter);
    EXPECT_EQ(0, kv_fcache_pop_dir_(first.p, 1));  // removes x under the waiter
    int status = -1;
    ASSERT_EQ(waiter, waitpid(waiter, &status, 0));
    // blocked is asserted only after waitpid, so the child is reaped even when this check fails.
    ASSERT_TRUE(blocked) << "the waiter never blocked on the lock";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// ---- a cache shared by the members of one group

namespace {

// Two examiners of one group, as numeric ids (no accounts needed).
const unsigned kGroup = 61700, kExaminer = 61701, kOther = 61702;

// Joins the messages with " | " into the single string that run_as returns.
std::string joined(const Messages &messages)
{
    std::string out;
    for (const std::string &m : messages)
        out += (out.empty() ? "" : " | ") + m;
    return out;
}

}  // namespace

// The root and its image folder as the package makes them (root:group, 2770
// and 3770); the examiner enters image and then an own folder in it.
TEST(FileCache, OwnFolderInASharedFolderIsTheExaminersAlone)
{
    // The test takes on other user and group ids, which needs root, so for other users it is
    // skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users of one group";
    struct Case {
        const char *what;
        std::function<void(const std::string &folder)> before;  // as root, or as the other member
        std::string report;  // empty: the push succeeds
    } cases[] = {
        {"missing: made 2750 whatever the umask", nullptr, ""},
        {"planted by the other member",
         [](const std::string &folder) {
             // The folder entry is made as the other member; its result is returned as text and
             // not checked.
             run_as(kOther, kGroup, 0, [&] { return std::to_string(mkdir(folder.c_str(), 02770)); });
         },
         "cache directory belongs to another user -- %s"},
        {"a link planted by the other member",
         [](const std::string &folder) {
             run_as(kOther, kGroup, 0, [&] { return std::to_string(symlink("/tmp", folder.c_str())); });
         },
         "cache path is not a directory -- %s"},
        {"the examiner's own, but the group may write it",
         [](const std::string &folder) {
             run_as(kExaminer, kGroup, 0, [&] { return std::to_string(mkdir(folder.c_str(), 02770)); });
         },
         "cache directory is writable by other users -- %s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The scratch directory is opened to all so the group members can reach the root below it.
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
        const std::string root = dir / "korvane", image = root + "/image", folder = image + "/case 7";
        ASSERT_EQ(0, mkdir(root.c_str(), 0700));
        ASSERT_EQ(0, mkdir(image.c_str(), 0700));
        // Root gets 2770 and image gets 3770: the group may write, new entries take the group, and
        // the sticky bit on image keeps members from removing each other's entries.
        ASSERT_EQ(0, chown(root.c_str(), 0, kGroup));
        ASSERT_EQ(0, chown(image.c_str(), 0, kGroup));
        ASSERT_EQ(0, chmod(root.c_str(), 02770));
        ASSERT_EQ(0, chmod(image.c_str(), 03770));
        if (c.before)
            c.before(folder);
        // The entry's state is recorded first, so a refusal can be shown to leave it untouched.
        const std::string planted = mode_of(folder);
        // a umask that would take the group's read right away
        const std::string seen = run_as(kExaminer, kGroup, 077, [&] {
            SyserrCapture syserr;
            kv_fcache *cache = nullptr;
            std::string out;
            if (kv_fcache_init_str(&cache, root.c_str()) || kv_fcache_push_dir_str(cache, "image"))
                return "setup failed: " + joined(syserr.messages());
            // The result code, the json path and all messages are packed into one string for a
            // single comparison.
            out = std::to_string(kv_fcache_push_dir_mode(cache, "case 7", 0750, KV_FCACHE_OWN));
            counted_text file = {nullptr, 0};
            if (kv_fcache_filename_str(cache, "json", &file) == 0) {
                out += " " + std::string(file.text, file.length);
                mem_free(&file.text);
            }
            out += " [" + joined(syserr.messages()) + "]";
            // Two pops without removal take the handle back to the root before it is freed.
            kv_fcache_pop_dir_(cache, 0);
            kv_fcache_pop_dir_(cache, 0);
            kv_fcache_free(&cache);
            return out;
        });
        // On success the folder is 2750 and owned by the examiner and the group, even under umask
        // 077, which would otherwise take away the group's read right.
        if (c.report.empty()) {
            EXPECT_EQ(seen, "0 " + folder + "/json []");
            char expected[64];
            snprintf(expected, sizeof expected, "2750 %u:%u", kExaminer, kGroup);
            EXPECT_EQ(mode_of(folder), expected);
        } else {
            char report[512];
            snprintf(report, sizeof report, c.report.c_str(), folder.c_str());
            // refused, the handle still in image, the planted entry as it was
            EXPECT_EQ(seen, "1 " + image + "/json [" + report + "]");
            EXPECT_EQ(mode_of(folder), planted);
        }
    }
}
