// Black-box tests of the stand-in tools: each test runs the tools as
// processes against a fresh state folder and checks their answers against
// the documents the console reads.
#include <gtest/gtest.h>
#include <jansson.h>

#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Outcome of one tool run. status stays -1 when the process could not be spawned.
struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Reads to end of file and retries reads cut short by a signal. Any other read error ends the loop
// with whatever was read so far.
std::string read_fd(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, (size_t)n);
    return s;
}

class Standin : public ::testing::Test {
protected:
    // removed with its contents after TearDown, once the tools have let go
    ScratchDir top{"kv-standin-test."};
    // home is passed to every tool as its state folder and is not created here. work is made in
    // SetUp and is each tool's working directory, so anything a tool writes by a relative name
    // lands in work.
    std::string home = top / "state", work = top / "work";

    void SetUp() override { ASSERT_EQ(mkdir(work.c_str(), 0700), 0) << work; }

    void TearDown() override
    {
        run("kv-standin", {"reset", "empty"});  // ends mounts and imagers
    }

    // Starts a tool with its standard output and error on two pipes and returns its pid, or -1
    // when a pipe cannot be made. The caller reads and closes both descriptors and must reap the
    // process.
    pid_t spawn(const std::string &tool, const std::vector<std::string> &args, int *out_fd, int *err_fd)
    {
        int o[2], e[2];
        if (pipe(o) != 0 || pipe(e) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(o[1], 1);
            dup2(e[1], 2);
            close(o[0]);
            close(o[1]);
            close(e[0]);
            close(e[1]);
            // Exit status 127 marks a child that could not enter work or could not run the tool.
            if (chdir(work.c_str()) != 0)
                _exit(127);
            setenv("KV_STANDIN_HOME", home.c_str(), 1);
            // A name starting with '/' is run as given, as for the EWF tools. Any other name is
            // looked up in the folder KV_STANDIN_BIN_DIR names.
            std::string path = tool[0] == '/' ? tool : std::string(KV_STANDIN_BIN_DIR) + "/" + tool;
            std::vector<char *> argv{const_cast<char *>(path.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        // The parent closes the write ends, so its reads see end of file once every process
        // holding them has closed them.
        close(o[1]);
        close(e[1]);
        *out_fd = o[0];
        *err_fd = e[0];
        return pid;
    }

    // A normal exit gives its code and a death by signal gives 128 plus the signal, e.g. 143 for
    // SIGTERM.
    static int decode(int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws); }

    // Ends a spawned tool with SIGTERM, reaps it and closes its pipes;
    // returns how it ended (as decode does).
    static int terminate(pid_t pid, int out_fd, int err_fd)
    {
        kill(pid, SIGTERM);
        int ws = 0;
        // Reaping here leaves no zombie behind.
        waitpid(pid, &ws, 0);
        close(out_fd);
        close(err_fd);
        return decode(ws);
    }

    // Runs a tool to completion and collects its output, its error text and its decoded status.
    Result run(const std::string &tool, const std::vector<std::string> &args)
    {
        Result r;
        int o, e;
        pid_t pid = spawn(tool, args, &o, &e);
        if (pid < 0)
            return r;
        // standard error is small; read standard output first, then error
        r.out = read_fd(o);
        r.err = read_fd(e);
        close(o);
        close(e);
        int ws = 0;
        // The wait comes only after both pipes have reached end of file.
        waitpid(pid, &ws, 0);
        r.status = decode(ws);
        return r;
    }

    // Runs a --json command and returns its document (the caller owns it).
    json_t *doc(const std::string &tool, const std::vector<std::string> &args)
    {
        // A failing command is reported with its standard error. Any text on standard error fails
        // the test even when the exit status is 0.
        Result r = run(tool, args);
        EXPECT_EQ(r.status, 0) << tool << " " << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
        json_error_t je;
        // json_loadb parses exactly the bytes read and by default rejects text after the document,
        // so the output must be one document. Failure gives null, which the callers' json_decref
        // accepts.
        json_t *d = json_loadb(r.out.data(), r.out.size(), 0, &je);
        EXPECT_NE(d, nullptr) << "not one JSON document: " << r.out;
        return d;
    }

    static std::string str(json_t *o, const char *k)
    {
        json_t *v = json_object_get(o, k);
        return json_is_string(v) ? json_string_value(v) : "";
    }

    // True only for a string member made of one or more digits. "0042" passes, while "", "-1" and
    // a JSON number fail.
    static bool decimal(json_t *o, const char *k)
    {
        std::string s = str(o, k);
        return json_is_string(json_object_get(o, k)) && !s.empty() &&
               s.find_first_not_of("0123456789") == std::string::npos;
    }

    static std::string url(json_t *s)
    {
        std::string u = str(s, "address");
        if (json_object_get(s, "port"))
            u += ":" + str(s, "port") + str(s, "path");
        return u;
    }

    // The url of every subject the tool's cache lists (once per listing).
    std::multiset<std::string> cached_urls(const std::string &tool)
    {
        // Every url is kept once per listing, so a duplicate shows as a count above one.
        json_t *d = doc(tool, {"cache", "--json"});
        std::multiset<std::string> urls;
        size_t i;
        json_t *s;
        json_array_foreach(json_object_get(d, "subjects"), i, s) urls.insert(url(s));
        json_decref(d);
        return urls;
    }

    // Polls kv_img status until the image leaves the running states or the bound passes.
    json_t *wait_image(const std::string &name, const std::set<std::string> &until)
    {
        // 600 polls 100 ms apart bound the wait at about a minute. Null means the status never
        // reached any value in until.
        for (int i = 0; i < 600; ++i) {
            json_t *d = doc("kv_img", {"status", "--json"});
            json_t *e = json_object_get(d, name.c_str());
            if (e && until.count(str(e, "status"))) {
                // The entry is deep-copied so the whole status document can be freed. The caller
                // owns the copy.
                json_t *copy = json_deep_copy(e);
                json_decref(d);
                return copy;
            }
            json_decref(d);
            usleep(100000);
        }
        return nullptr;
    }

    std::string write_image_doc(const std::string &subject, const std::string &target, const std::string &name,
                                const std::string &hash = "md5", const char *drop = nullptr)
    {
        // Packs three objects: five evidence strings, the subject and target, and the imager's
        // hash, image name and image path (the work folder). The description holds a newline and
        // the notes a semicolon, and the notes must come back through ewfinfo.
        json_t *d = json_pack("{s:{s:s,s:s,s:s,s:s,s:s},s:{s:s,s:s},s:{s:s,s:s,s:s}}", "ewf", "case_number",
                              "CASE 2024-117", "evidence_number", "EV-3", "examiner_name", "Dana O'Brien",
                              "unique_description", "laptop disk\nsecond line", "notes", "seized; sealed bag",
                              "korvane", "subject", subject.c_str(), "target", target.c_str(), "imager", "hash",
                              hash.c_str(), "image_name", name.c_str(), "image_path", work.c_str());
        // drop removes one member of the imager object, e.g. image_path, to make an incomplete
        // document.
        if (drop)
            json_object_del(json_object_get(d, "imager"), drop);
        std::string path = work + "/" + name + ".json";
        // Written to work/<name>.json with indentation and sorted keys. The returned path is what
        // kv_img start -c takes.
        json_dump_file(d, path.c_str(), JSON_INDENT(4) | JSON_SORT_KEYS);
        json_decref(d);
        return path;
    }
};

// True while the process exists and is neither a zombie nor dead.
bool process_live(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in stat is in parentheses and may hold spaces or ')', so the state letter
    // sits two characters after the last ')'. A text with no ')' counts as not live.
    size_t p = stat.rfind(')');
    return p != std::string::npos && stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}

// ---- subject caches ------------------------------------------------------------

TEST_F(Standin, CacheDocumentsOfBothToolsFollowTheFieldTables)
{
    // Urls are kept per tool, and operating system values of both tools are kept together.
    std::set<std::string> urls[2], os;
    const char *tools[] = {"kv_exa", "kv_ace"};
    for (int t = 0; t < 2; ++t) {
        json_t *d = doc(tools[t], {"cache", "--json"});
        json_t *subjects = json_object_get(d, "subjects");
        ASSERT_TRUE(json_is_array(subjects));
        size_t i;
        json_t *s;
        json_array_foreach(subjects, i, s) {
            const char *k;
            json_t *v;
            // Every member of a subject must be a string, the numeric ones included.
            json_object_foreach(s, k, v) EXPECT_TRUE(json_is_string(v)) << tools[t] << " member " << k;
            for (const char *m : {"hostname", "address", "port", "module", "version", "platform", "subject_type"})
                EXPECT_FALSE(str(s, m).empty()) << m;
            EXPECT_TRUE(decimal(s, "seconds"));
            // a check-in after 2001 and not in the future
            uint64_t secs = std::stoull(str(s, "seconds")) / 10000000ULL - 11644473600ULL;
            EXPECT_GT(secs, 1000000000ULL);
            EXPECT_LE(secs, (uint64_t)time(nullptr) + 1);
            urls[t].insert(url(s));
            os.insert(str(s, "subject_type"));

            // Each subject's own target listing, fetched by its url.
            json_t *td = doc(tools[t], {"cache", "--json", "-s", url(s)});
            json_t *targets = json_object_get(td, "targets");
            ASSERT_TRUE(json_is_array(targets));
            EXPECT_GE(json_array_size(targets), 1u);
            EXPECT_LE(json_array_size(targets), 4u);
            size_t j;
            json_t *tg;
            json_array_foreach(targets, j, tg) {
                EXPECT_FALSE(str(tg, "name").empty());
                EXPECT_TRUE(decimal(tg, "block_count"));
                EXPECT_TRUE(json_is_integer(json_object_get(tg, "block_size")));
                EXPECT_EQ(json_object_get(tg, "pid"), nullptr);  // nothing mounted yet
            }
            json_decref(td);
        }
        // A set drops duplicates, so equal sizes mean no url is listed twice by one tool.
        EXPECT_EQ(urls[t].size(), json_array_size(subjects)) << "urls are unique per tool";
        json_decref(d);
    }
    EXPECT_GE(urls[0].size(), 4u);
    EXPECT_GE(urls[1].size(), 3u);
    bool shared = false;
    for (const std::string &u : urls[0])
        shared = shared || urls[1].count(u);
    EXPECT_TRUE(shared) << "one url is listed by both tools";
    for (const char *o : {"win", "osx", "sun", "aix", "lin"})
        EXPECT_TRUE(os.count(o)) << o;
    EXPECT_GE(os.size(), 6u) << "one other os value";
}

TEST_F(Standin, LargeSparseTargetShowsTerabytes)
{
    json_t *d = doc("kv_exa", {"cache", "--json", "-s", "10.20.4.11:3262"});
    bool tb = false;
    size_t i;
    json_t *t;
    json_array_foreach(json_object_get(d, "targets"), i, t) {
        // block_count times block_size at or above 2^40 bytes counts as terabytes, e.g. 2^31
        // blocks of 512 bytes.
        uint64_t total = std::stoull(str(t, "block_count")) * (uint64_t)json_integer_value(json_object_get(t, "block_size"));
        tb = tb || total >= (1ULL << 40);
    }
    EXPECT_TRUE(tb);
    json_decref(d);
}

// ---- arguments -------------------------------------------------------------------

TEST_F(Standin, BadArgumentsAreRefusedWithUsage)
{
    struct Case { const char *tool; std::vector<std::string> args; };
    const Case cases[] = {
        {"kv_exa", {}},
        {"kv_exa", {"frobnicate"}},
        {"kv_exa", {"cache", "--json", "-x", "1"}},
        {"kv_exa", {"cache", "--json", "extra"}},
        {"kv_exa", {"cache", "-s"}},
        {"kv_exa", {"add", "-s", "10.0.0.1"}},  // only kv_ace adds
        {"kv_ace", {"mount", "-s", "u", "-t", "d"}},
        {"kv_ace", {"stop", "--json", "-s", "u"}},
        {"kv_ace", {"cache", "--json", "--json"}},
        {"kv_img", {"start", "-d", "-v"}},
        {"kv_img", {"stop", "-n", "a", "-n", "b"}},
        {"kv_ssh", {"status", "--json", "-u", "root", "-p", "x"}},
        {"kv_win", {"start", "-s", "h", "-u", "a", "-p", "b", "-z"}},
        {"kv-standin", {"reset", "galaxy"}},
    };
    // Each refusal exits non-zero, writes nothing to standard output and names the tool on
    // standard error.
    for (const Case &c : cases) {
        Result r = run(c.tool, c.args);
        EXPECT_NE(r.status, 0) << c.tool << " " << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << c.tool;
        EXPECT_NE(r.err.find(c.tool), std::string::npos) << r.err;
    }
    // --help, by contrast, succeeds and writes its usage to standard output.
    for (const char *tool : {"kv_exa", "kv_ace", "kv_img", "kv_ssh", "kv_win", "kv-standin"}) {
        Result r = run(tool, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage:"), std::string::npos) << tool;
    }
}

TEST_F(Standin, FailuresAreOneLineOnStandardError)
{
    struct Case { const char *tool; std::vector<std::string> args; };
    const Case cases[] = {
        {"kv_exa", {"cache", "--json", "-s", "10.99.99.99:3262/sub"}},
        {"kv_ace", {"umount", "-s", "127.0.0.1:3262/sub", "-t", "/dev/sda"}},
        {"kv_ace", {"mount", "-s", "127.0.0.1:3262/sub", "-t", "/dev/nope", "-m", "/tmp", "-d"}},
        {"kv_ace", {"mount", "-s", "127.0.0.1:3262/sub", "-t", "/dev/sda", "-m", "/no/such/dir", "-d"}},
        {"kv_ace", {"remove", "-s", "10.99.99.99:3262/sub"}},
        {"kv_ace", {"add", "-s", "127.0.0.1:3262/sub"}},
        {"kv_ace", {"add", "-s", "host:99999"}},
        {"kv_ace", {"beacon", "-l", "/dev/kvtac/none", "-w", "100"}},
        {"kv_img", {"stop", "-n", "no-such-image"}},
        {"kv_img", {"remove", "-n", "no-such-image"}},
        {"kv_img", {"restart", "-n", "case-2024-117-dc02-c", "-d", "-v"}},  // completed
        {"kv_img", {"start", "-c", "/no/such/doc.json", "-d", "-v"}},
    };
    for (const Case &c : cases) {
        Result r = run(c.tool, c.args);
        // Every case here fails with exit 1 in particular, not just any non-zero code.
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        // The first newline is the last character, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// ---- infinite subjects -------------------------------------------------------------

TEST_F(Standin, HostileValuesArriveAsDataAndRunNothing)
{
    // Each value puts quotes, a space, a newline, command substitution or a leading dash into an
    // address. None of it may be run by a shell.
    const std::vector<std::string> hostile = {
        "it's:3262/sub", "two words:3262/sub", "x;touch pwned1:3262/sub", "line\nbreak:3262/sub",
        "$(touch pwned2):3262/sub", "`touch pwned3`:3262/a\"b", "-s:3262/sub"};
    for (const std::string &h : hostile) {
        Result r = run("kv_ace", {"add", "-s", h});
        EXPECT_EQ(r.status, 0) << h << r.err;
    }
    std::multiset<std::string> urls = cached_urls("kv_ace");
    for (const std::string &h : hostile) {
        // The listed url is the value exactly as given.
        EXPECT_TRUE(urls.count(h)) << h;
        json_t *td = doc("kv_ace", {"cache", "--json", "-s", h});
        EXPECT_EQ(json_array_size(json_object_get(td, "targets")), 1u);
        json_decref(td);
        EXPECT_EQ(run("kv_ace", {"remove", "-s", h}).status, 0) << h;
    }
    // The tools run in work, so a touch that a shell had run would leave its file there.
    for (const char *f : {"pwned1", "pwned2", "pwned3"})
        EXPECT_NE(access((work + "/" + f).c_str(), F_OK), 0) << f;
    // credentials with shell characters reach the deployment tools as one value each
    EXPECT_EQ(run("kv_win", {"install", "-s", "h; touch pwned4", "-u", "CORP\\al'ice", "-p", "p w\n$(x)"}).status, 0);
    EXPECT_NE(access((work + "/pwned4").c_str(), F_OK), 0);
}

TEST_F(Standin, AddFillsDefaultsAndRemoveAcceptsTheDeployedHost)
{
    // A bare address gets the port 3262 and the path /sub, as the cache lookup below shows.
    ASSERT_EQ(run("kv_ace", {"add", "-s", "10.1.2.3"}).status, 0);
    json_t *td = doc("kv_ace", {"cache", "--json", "-s", "10.1.2.3:3262/sub"});
    EXPECT_EQ(json_array_size(json_object_get(td, "targets")), 1u);
    json_decref(td);
    EXPECT_EQ(run("kv_ace", {"add", "-s", "10.1.2.3", "-v"}).status, 1) << "already listed";
    // Remove takes the same bare address the add was given.
    EXPECT_EQ(run("kv_ace", {"remove", "-s", "10.1.2.3", "-v"}).status, 0);
    // The url is gone, so looking it up exits 1.
    EXPECT_EQ(run("kv_ace", {"cache", "--json", "-s", "10.1.2.3:3262/sub"}).status, 1);
}

TEST_F(Standin, ConcurrentInvocationsKeepTheStateConsistent)
{
    json_decref(doc("kv_ace", {"cache", "--json"}));  // create the world first
    // Twenty adds start together and are not waited for until the readers below have run.
    const int n = 20;
    std::vector<pid_t> pids;
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        int o, e;
        pids.push_back(spawn("kv_ace", {"add", "-s", "10.9.0." + std::to_string(i) + ":3262/sub"}, &o, &e));
        fds.push_back(o);
        fds.push_back(e);
    }
    // readers beside the writers always see one whole document
    for (int i = 0; i < 5; ++i) {
        json_t *d = doc("kv_ace", {"cache", "--json"});
        EXPECT_TRUE(json_is_array(json_object_get(d, "subjects")));
        json_decref(d);
    }
    // Each writer is reaped and must have exited 0.
    for (size_t i = 0; i < pids.size(); ++i) {
        int ws;
        waitpid(pids[i], &ws, 0);
        EXPECT_EQ(decode(ws), 0);
    }
    for (int fd : fds)
        close(fd);
    pids.clear();
    fds.clear();
    // Then the even-numbered half is removed, again all at once.
    for (int i = 0; i < n; i += 2) {
        int o, e;
        pids.push_back(spawn("kv_ace", {"remove", "-s", "10.9.0." + std::to_string(i) + ":3262/sub"}, &o, &e));
        fds.push_back(o);
        fds.push_back(e);
    }
    for (pid_t p : pids) {
        int ws;
        waitpid(p, &ws, 0);
        EXPECT_EQ(decode(ws), 0);
    }
    for (int fd : fds)
        close(fd);
    std::multiset<std::string> urls = cached_urls("kv_ace");
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(urls.count("10.9.0." + std::to_string(k) + ":3262/sub"), k % 2 ? 1u : 0u) << k;
    // The three subjects present before the adds plus the ten odd ones: 3 + 20/2 = 13.
    EXPECT_EQ(urls.size(), 3u + n / 2);
}

// ---- mounting ----------------------------------------------------------------------------

TEST_F(Standin, MountRunsALiveProcessUntilUmount)
{
    const std::string u = "127.0.0.1:3262/sub";
    // -m places the mounted target's file in work.
    Result m = run("kv_ace", {"mount", "-s", u, "-t", "/dev/sda", "-m", work, "-d"});
    ASSERT_EQ(m.status, 0) << m.err;
    json_t *d = doc("kv_ace", {"active", "--json"});
    json_t *s = json_array_get(json_object_get(d, "subjects"), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(url(s), u);
    json_t *t = json_array_get(json_object_get(s, "targets"), 0);
    EXPECT_EQ(str(t, "name"), "/dev/sda");
    EXPECT_EQ(str(t, "mount_path"), work);
    ASSERT_TRUE(decimal(t, "pid"));
    // The pid is a decimal string in the target entry.
    pid_t pid = (pid_t)std::stol(str(t, "pid"));
    json_decref(d);
    EXPECT_TRUE(process_live(pid));
    struct stat st;
    ASSERT_EQ(stat((work + "/sda").c_str(), &st), 0);
    // The mounted file is 2 MiB and has no write bits.
    EXPECT_EQ(st.st_size, 2 << 20);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
    // The text starts three bytes into the file.
    EXPECT_EQ(read_file(work + "/sda").find("KORVANE DEMO TARGET"), 3u);
    // the target cache shows the same mount; kv_exa's subject of that url does not
    json_t *tc = doc("kv_ace", {"cache", "--json", "-s", u});
    EXPECT_EQ(str(json_array_get(json_object_get(tc, "targets"), 0), "pid"), std::to_string(pid));
    json_decref(tc);
    // kv_exa keeps its own mounts, so the same url shows nothing active there.
    json_t *ex = doc("kv_exa", {"active", "--json"});
    EXPECT_EQ(json_array_size(json_object_get(ex, "subjects")), 0u);
    json_decref(ex);

    // Unmount ends the process and removes the file.
    Result um = run("kv_ace", {"umount", "-s", u, "-t", "/dev/sda"});
    EXPECT_EQ(um.status, 0) << um.err;
    EXPECT_FALSE(process_live(pid));
    EXPECT_NE(access((work + "/sda").c_str(), F_OK), 0);
    d = doc("kv_ace", {"active", "--json"});
    EXPECT_EQ(json_array_size(json_object_get(d, "subjects")), 0u);
    json_decref(d);
}

TEST_F(Standin, MountWhoseProcessDiedIsNoLongerActive)
{
    ASSERT_EQ(run("kv_exa", {"mount", "-s", "172.16.9.12:3262", "-t", "/dev/hdisk1", "-m", work, "-d"}).status, 0);
    json_t *d = doc("kv_exa", {"active", "--json"});
    // Pid of the first target of the first active subject.
    pid_t pid = (pid_t)std::stol(str(json_array_get(json_object_get(json_array_get(json_object_get(d, "subjects"), 0), "targets"), 0), "pid"));
    json_decref(d);
    kill(pid, SIGKILL);
    // Up to 100 polls 20 ms apart, about two seconds, for the killed process to go.
    for (int i = 0; i < 100 && process_live(pid); ++i)
        usleep(20000);
    d = doc("kv_exa", {"active", "--json"});
    EXPECT_EQ(json_array_size(json_object_get(d, "subjects")), 0u);
    json_decref(d);
    // the target can be mounted again
    EXPECT_EQ(run("kv_exa", {"umount", "-s", "172.16.9.12:3262", "-t", "/dev/hdisk1"}).status, 1);
    EXPECT_EQ(run("kv_exa", {"mount", "-s", "172.16.9.12:3262", "-t", "/dev/hdisk1", "-m", work, "-d"}).status, 0);
}

TEST_F(Standin, StopDropsTheSubjectAndEndsItsMounts)
{
    ASSERT_EQ(run("kv_exa", {"mount", "-s", "10.20.8.42:3262/sub", "-t", "/dev/disk0s2", "-m", work, "-d"}).status, 0);
    // Stopping a subject removes it from the cache and ends its mount, whose file disappears.
    EXPECT_EQ(run("kv_exa", {"stop", "-s", "10.20.8.42:3262/sub"}).status, 0);
    EXPECT_EQ(run("kv_exa", {"cache", "--json", "-s", "10.20.8.42:3262/sub"}).status, 1);
    EXPECT_NE(access((work + "/disk0s2").c_str(), F_OK), 0);
    // A second stop finds no subject and exits 1.
    EXPECT_EQ(run("kv_exa", {"stop", "-s", "10.20.8.42:3262/sub"}).status, 1);
}

// ---- imaging ---------------------------------------------------------------------------------

TEST_F(Standin, ImageOfADemoTargetPassesEwfverify)
{
    // Both hashes are asked for at once. The image name has a space, so the image file is
    // "evidence one.E01" in work.
    std::string c = write_image_doc("127.0.0.1:3262/sub", "/dev/sda", "evidence one", "md5 & sha1");
    Result r = run("kv_img", {"start", "-c", c, "-d", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    json_t *e = wait_image("evidence one", {"completed", "stopped"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e, "status"), "completed");
    // Completed means every byte was read: offset equals length, 2 MiB for this target.
    EXPECT_EQ(str(e, "offset"), str(e, "length"));
    EXPECT_EQ(str(e, "length"), std::to_string(2 << 20));
    for (const char *k : {"offset", "length", "read_bps"})
        EXPECT_TRUE(decimal(e, k)) << k;
    EXPECT_NE(str(e, "image_info").find("md5 "), std::string::npos);
    EXPECT_NE(str(e, "image_info").find("sha1 "), std::string::npos);
    json_decref(e);

    std::string image = work + "/evidence one.E01";
    // The image must pass the EWF verifier.
    Result v = run("/usr/bin/ewfverify", {"-q", image});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    // ewfinfo must show the header values written into the image document.
    Result info = run("/usr/bin/ewfinfo", {image});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string &text = info.out;
    EXPECT_NE(text.find("CASE 2024-117"), std::string::npos) << text;
    EXPECT_NE(text.find("Dana O'Brien"), std::string::npos);
    EXPECT_NE(text.find("EV-3"), std::string::npos);
    EXPECT_NE(text.find("seized; sealed bag"), std::string::npos);
    // the same name is taken now
    EXPECT_EQ(run("kv_img", {"start", "-c", c, "-d", "-v"}).status, 1);
}

TEST_F(Standin, ImageStatesFollowStopRestartAndRemove)
{
    // a throttled target (3 MiB at 2 MiB/s) stays running long enough to stop it
    std::string c = write_image_doc("10.20.8.42:3262/sub", "/dev/disk0s2", "slow");
    ASSERT_EQ(run("kv_img", {"start", "-c", c, "-d", "-v", "-r"}).status, 0);
    // Waiting for "started" returns as soon as the image runs.
    json_t *e = wait_image("slow", {"started"});
    ASSERT_NE(e, nullptr);
    json_decref(e);
    EXPECT_EQ(run("kv_img", {"remove", "-n", "slow"}).status, 1) << "running images are not removed";
    EXPECT_EQ(run("kv_img", {"stop", "-n", "slow"}).status, 0);
    e = wait_image("slow", {"stopped"});
    ASSERT_NE(e, nullptr);
    // the stop says it was asked for
    EXPECT_EQ(str(e, "reason"), "stopped by request");
    json_decref(e);
    // Stopping a stopped image fails with 1.
    EXPECT_EQ(run("kv_img", {"stop", "-n", "slow"}).status, 1);
    // Restart resumes the same image and runs it to completion.
    EXPECT_EQ(run("kv_img", {"restart", "-n", "slow", "-d", "-v"}).status, 0);
    e = wait_image("slow", {"completed"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(json_object_get(e, "reason"), nullptr) << "only a stop carries a reason";
    json_decref(e);
    // Remove only drops the status entry, as the file check below shows.
    EXPECT_EQ(run("kv_img", {"remove", "-n", "slow"}).status, 0);
    json_t *d = doc("kv_img", {"status", "--json"});
    EXPECT_EQ(json_object_get(d, "slow"), nullptr);
    json_decref(d);
    EXPECT_EQ(access((work + "/slow.E01").c_str(), F_OK), 0) << "remove keeps the image files";
}

TEST_F(Standin, SubjectDisconnectStopsAnImageWithoutRecovery)
{
    // fbsd-gw01's disk drops the connection once at half way
    std::string c1 = write_image_doc("10.20.1.1:3262/sub", "/dev/ada0", "no-recover");
    ASSERT_EQ(run("kv_img", {"start", "-c", c1, "-d", "-v"}).status, 0);
    json_t *e = wait_image("no-recover", {"stopped", "completed"});
    ASSERT_NE(e, nullptr);
    // The drop ends the image as stopped, not completed.
    EXPECT_EQ(str(e, "status"), "stopped");
    EXPECT_NE(str(e, "image_info").find("disconnected"), std::string::npos);
    // told apart from a stop the examiner asked for
    EXPECT_EQ(str(e, "reason"), "subject disconnected");
    json_decref(e);
}

TEST_F(Standin, BadImageDocumentsAreRefusedWithoutRecord)
{
    // Documents with an unknown subject, an unknown target, an unknown hash name, or no
    // image_path.
    struct Case { std::string subject, target, hash; const char *drop; };
    const Case cases[] = {
        {"10.99.0.1:3262/sub", "/dev/sda", "md5", nullptr},
        {"127.0.0.1:3262/sub", "/dev/nope", "md5", nullptr},
        {"127.0.0.1:3262/sub", "/dev/sda", "crc32", nullptr},
        {"127.0.0.1:3262/sub", "/dev/sda", "md5", "image_path"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The names bad0 to bad3 keep each case's status check to its own image.
        std::string name = "bad" + std::to_string(n++);
        Result r = run("kv_img", {"start", "-c", write_image_doc(c.subject, c.target, name, c.hash, c.drop), "-d", "-v"});
        EXPECT_EQ(r.status, 1) << name;
        // Exactly one newline on standard error, so one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        json_t *d = doc("kv_img", {"status", "--json"});
        // A refused document leaves no status entry.
        EXPECT_EQ(json_object_get(d, name.c_str()), nullptr);
        json_decref(d);
    }
}

TEST_F(Standin, StatusDocumentHasTheImageMembers)
{
    // The status document of a fresh state folder.
    json_t *d = doc("kv_img", {"status", "--json"});
    std::set<std::string> states;
    const char *name;
    json_t *e;
    json_object_foreach(d, name, e) {
        for (const char *k : {"offset", "length", "read_bps"})
            EXPECT_TRUE(decimal(e, k)) << name << " " << k;
        EXPECT_TRUE(json_is_string(json_object_get(e, "image_info")));
        states.insert(str(e, "status"));
        // a stopped image says why; no other carries a reason
        EXPECT_EQ(str(e, "reason"), str(e, "status") == "stopped" ? "stopped by request" : "") << name;
    }
    // A fresh state holds exactly these three states and no running image.
    EXPECT_EQ(states, (std::set<std::string>{"completed", "stopped", "staged"}));
    json_decref(d);
}

// ---- tactical devices ------------------------------------------------------------------------

TEST_F(Standin, ScanAndBeaconOutcomes)
{
    // Scan gives an object mapping hardware id to device path.
    json_t *d = doc("kv_ace", {"scan", "--json"});
    std::map<std::string, std::string> paths;
    const char *hwid;
    json_t *v;
    json_object_foreach(d, hwid, v) {
        ASSERT_TRUE(json_is_string(v));
        paths[hwid] = json_string_value(v);
    }
    json_decref(d);
    ASSERT_GE(paths.size(), 3u);
    // A path with spaces and parentheses is passed as one argument.
    EXPECT_EQ(run("kv_ace", {"beacon", "-l", "/dev/kvtac/usb hub 4 (front)", "-w", "30000"}).status, 0);
    // usb-0002 fails even with a long wait, and usb-0003 fails with a short one.
    EXPECT_NE(run("kv_ace", {"beacon", "-l", "/dev/kvtac/usb-0002", "-w", "30000"}).status, 0);
    EXPECT_NE(run("kv_ace", {"beacon", "-l", "/dev/kvtac/usb-0003", "-w", "300"}).status, 0);
    // the silent device answers never: SIGTERM ends the beacon
    int o, e;
    // The silent device again, with a long wait, left running.
    pid_t pid = spawn("kv_ace", {"beacon", "-l", "/dev/kvtac/usb-0003", "-w", "30000"}, &o, &e);
    char c;
    // The one-byte read blocks until the beacon has written, so the signal reaches a beacon that
    // is already running.
    ASSERT_EQ(read(o, &c, 1), 1);  // it announced itself
    // Ended by the signal, the beacon does not report success.
    EXPECT_NE(terminate(pid, o, e), 0);
}

TEST_F(Standin, TacticalDevicesAddedByTheAdminCommand)
{
    // a path of any bytes is matched exactly by the beacon
    const std::string path = "/dev/it's \"q\" $(id)\nline -w 1";
    // Clearing first leaves only the two devices added below, as the scan's size of 2 confirms.
    ASSERT_EQ(run("kv-standin", {"tactical", "clear"}).status, 0);
    ASSERT_EQ(run("kv-standin", {"tactical", "add", "KVT-X", path, "success", "100"}).status, 0);
    ASSERT_EQ(run("kv-standin", {"tactical", "add", "KVT-Y", "/dev/y", "failure"}).status, 0);
    json_t *d = doc("kv_ace", {"scan", "--json"});
    EXPECT_EQ(json_object_size(d), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(d, "KVT-X")), path.c_str());
    json_decref(d);
    // The exact path, quotes and newline included, finds the device. The same path one byte
    // shorter does not.
    EXPECT_EQ(run("kv_ace", {"beacon", "-l", path, "-w", "5000"}).status, 0);
    EXPECT_EQ(run("kv_ace", {"beacon", "-l", path.substr(0, path.size() - 1), "-w", "5000"}).status, 1);
    // A device added with outcome failure makes the beacon exit 1.
    EXPECT_EQ(run("kv_ace", {"beacon", "-l", "/dev/y", "-w", "5000"}).status, 1);
    // usage and value errors
    EXPECT_EQ(run("kv-standin", {"tactical", "add", "KVT-Z", "/dev/z", "maybe"}).status, 1);
    EXPECT_EQ(run("kv-standin", {"tactical", "add", "KVT-Z", "/dev/z", "success", "1s"}).status, 1);
    EXPECT_EQ(run("kv-standin", {"tactical", "add", "KVT-Z"}).status, 2);
}

// ---- deployment -------------------------------------------------------------------------------

TEST_F(Standin, CredentialCombinations)
{
    // ok tells whether status with these credentials must succeed.
    struct Case { const char *tool; std::vector<std::string> creds; bool ok; };
    const Case cases[] = {
        {"kv_ssh", {"-u", "root", "-p", "pw"}, true},
        {"kv_ssh", {"-r", "rootpw", "-u", "bob", "-p", "pw"}, true},
        {"kv_ssh", {"-k", "/keys/id", "-u", "root"}, true},
        {"kv_ssh", {"-k", "/keys/id", "-w", "phrase", "-u", "bob", "-p", "pw"}, true},
        {"kv_ssh", {"-k", "/keys/id", "-u", "bob", "-r", "rootpw"}, true},
        {"kv_ssh", {"-u", "bob"}, false},
        {"kv_ssh", {"-p", "pw"}, false},
        {"kv_ssh", {"-w", "phrase", "-u", "bob", "-p", "pw"}, false},
        {"kv_ssh", {"-k", "/keys/id", "-u", "bob", "-p", "pw", "-r", "r"}, false},
        {"kv_win", {"-u", "CORP\\alice", "-p", "pw"}, true},
        {"kv_win", {"-u", "alice"}, false},
        {"kv_win", {"-k", "/keys/id", "-u", "alice", "-p", "pw"}, false},
    };
    for (const Case &c : cases) {
        // Every case asks the status of the same host, and only the credentials change.
        std::vector<std::string> args{"status", "--json", "-s", "host-a:22"};
        args.insert(args.end(), c.creds.begin(), c.creds.end());
        Result r = run(c.tool, args);
        // Compared as success against failure, so any non-zero exit counts as refused.
        EXPECT_EQ(r.status == 0, c.ok) << c.tool << ::testing::PrintToString(c.creds) << r.err;
    }
}

TEST_F(Standin, DeploymentMovesTheHostState)
{
    const std::vector<std::string> creds{"-u", "root", "-p", "secret"};
    // Returns (installed, started) from a status document that must have exactly these two integer
    // members.
    auto status = [&](const std::string &tool, const std::string &host) {
        std::vector<std::string> a{"status", "--json", "-s", host};
        a.insert(a.end(), creds.begin(), creds.end());
        json_t *d = doc(tool, a);
        EXPECT_EQ(json_object_size(d), 2u);
        json_t *i = json_object_get(d, "is_executable_installed"), *s = json_object_get(d, "is_executable_started");
        EXPECT_TRUE(json_is_integer(i) && json_is_integer(s));
        std::pair<int, int> r{(int)json_integer_value(i), (int)json_integer_value(s)};
        json_decref(d);
        return r;
    };
    // Runs one deployment command with the root credentials, adding -i when asked, and returns its
    // exit status.
    auto act = [&](const std::string &tool, const std::string &cmd, const std::string &host, bool infinite = false) {
        std::vector<std::string> a{cmd, "-s", host};
        a.insert(a.end(), creds.begin(), creds.end());
        if (infinite)
            a.push_back("-i");
        return run(tool, a).status;
    };
    for (const char *tool : {"kv_ssh", "kv_win"}) {
        // Each tool gets a host name in its own form, and both start from (0, 0).
        const std::string host = std::string(tool) == "kv_ssh" ? "new-host.lab:22" : "NEW-HOST";
        EXPECT_EQ(status(tool, host), std::make_pair(0, 0));
        // Start is refused before install.
        EXPECT_NE(act(tool, "start", host), 0) << "not installed yet";
        EXPECT_EQ(act(tool, "install", host), 0);
        EXPECT_EQ(status(tool, host), std::make_pair(1, 0));
        // Only start is given -i.
        EXPECT_EQ(act(tool, "start", host, true), 0);
        EXPECT_EQ(status(tool, host), std::make_pair(1, 1));
        EXPECT_EQ(act(tool, "stop", host), 0);
        EXPECT_EQ(status(tool, host), std::make_pair(1, 0));
        EXPECT_EQ(act(tool, "uninstall", host), 0);
        EXPECT_EQ(status(tool, host), std::make_pair(0, 0));
        // refuse-host rejects install, and its state stays (0, 0).
        EXPECT_NE(act(tool, "install", "refuse-host"), 0);
        EXPECT_EQ(status(tool, "refuse-host"), std::make_pair(0, 0));
        std::vector<std::string> a{"status", "--json", "-s", "unreachable-host"};
        a.insert(a.end(), creds.begin(), creds.end());
        // Status of unreachable-host fails.
        EXPECT_NE(run(tool, a).status, 0);
    }
}

// ---- fault injection, reset, listeners ------------------------------------------------------------

TEST_F(Standin, FaultsFileChangesTheAnswer)
{
    json_decref(doc("kv_exa", {"cache", "--json"}));  // create the world first
    // The faults are written to faults.json in the state folder and apply to the runs that follow.
    std::ofstream(home + "/faults.json") << R"({"faults": [
        {"tool": "kv_exa", "command": "cache", "output": "garbage", "count": 1},
        {"tool": "kv_img", "command": "status", "exit": 7, "message": "imager service down"},
        {"tool": "kv_ace", "command": "scan", "output": "large", "bytes": 300000},
        {"tool": "kv_ssh", "command": "*", "delay": 1}
    ]})";
    Result g = run("kv_exa", {"cache", "--json"});
    EXPECT_EQ(g.status, 0);
    // The garbage output exits 0 but is not JSON.
    EXPECT_EQ(json_loads(g.out.c_str(), 0, nullptr), nullptr);
    // That fault has count 1, so the next cache answer is a whole document again.
    json_decref(doc("kv_exa", {"cache", "--json"}));  // the counted fault is spent
    Result x = run("kv_img", {"status", "--json"});
    // The exit code and the message come from the fault entry.
    EXPECT_EQ(x.status, 7);
    EXPECT_NE(x.err.find("imager service down"), std::string::npos);
    // The output is exactly the byte count the fault names.
    EXPECT_EQ(run("kv_ace", {"scan", "--json"}).out.size(), 300000u);
    Result d = run("kv_ssh", {"status", "--json", "-s", "h:22", "-u", "root", "-p", "x"});
    EXPECT_EQ(d.status, 0);
    json_t *j = json_loads(d.out.c_str(), 0, nullptr);
    EXPECT_NE(j, nullptr) << "a delay alone leaves the answer intact";
    json_decref(j);
}

TEST_F(Standin, ResetEmptyAndDemo)
{
    // reset empty leaves both tools' caches empty, and reset demo brings the subjects back.
    ASSERT_EQ(run("kv-standin", {"reset", "empty"}).status, 0);
    for (const char *tool : {"kv_exa", "kv_ace"}) {
        json_t *d = doc(tool, {"cache", "--json"});
        EXPECT_EQ(json_array_size(json_object_get(d, "subjects")), 0u);
        json_decref(d);
    }
    ASSERT_EQ(run("kv-standin", {"reset", "demo"}).status, 0);
    json_t *d = doc("kv_exa", {"cache", "--json"});
    EXPECT_GE(json_array_size(json_object_get(d, "subjects")), 4u);
    json_decref(d);
}

TEST_F(Standin, ListenerAcceptsUntilTerminated)
{
    // a free loopback port: bind 0, read it back, release it
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(s, (sockaddr *)&sa, sizeof sa), 0);
    // Binding port 0 lets the kernel choose a port, which getsockname reads back into sa. sa is
    // reused later for connect.
    getsockname(s, (sockaddr *)&sa, &len);
    // Closed so the listener can bind the same port.
    close(s);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    int o, e;
    pid_t pid = spawn("kv-standin", {"listen", "-a", address}, &o, &e);
    char buf[256];
    // The listener's first output names the address it listens on.
    ssize_t n = read(o, buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    buf[n] = '\0';
    EXPECT_NE(std::string(buf).find(address), std::string::npos);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // A connect must succeed while the listener runs.
    EXPECT_EQ(connect(c, (sockaddr *)&sa, sizeof sa), 0);
    close(c);
    // SIGTERM ends the listener with status 0.
    EXPECT_EQ(terminate(pid, o, e), 0);
}

}  // namespace

// kv_ace reads an IPv6 address in brackets (with or without a port), bare
// without a port, and bare with a port after the last ":" as its urls are
// written.
TEST_F(Standin, AddReadsIpv6AddressesInBrackets)
{
    // Each address as given and the url it is cached under: bracketed, bracketed with port and
    // path, bare, and bare with a port after the last colon.
    struct {
        const char *address, *url;
    } cases[] = {
        {"[::1]", "::1:3262/sub"},
        {"[::2]:4000/data", "::2:4000/data"},
        {"::3", "::3:3262/sub"},
        {"::4:4000", "::4:4000/sub"},
    };
    for (auto &c : cases) {
        // e.g. "[::1]" loses its brackets and gets port 3262 and path /sub, giving "::1:3262/sub".
        Result r = run("kv_ace", {"add", "-s", c.address, "-v"});
        EXPECT_EQ(r.status, 0) << c.address << r.err;
        json_t *td = doc("kv_ace", {"cache", "--json", "-s", c.url});
        EXPECT_EQ(json_array_size(json_object_get(td, "targets")), 1u) << c.url;
        json_decref(td);
        // remove takes the address as it was given to add.
        EXPECT_EQ(run("kv_ace", {"remove", "-s", c.address, "-v"}).status, 0) << c.address;
    }
    // An unclosed bracket, text after the bracket, a port above 65535 and port 0 are each refused
    // with exit 1.
    for (const char *bad : {"[::1", "[::1]x", "[::1]:99999", "h:0"})
        EXPECT_EQ(run("kv_ace", {"add", "-s", bad}).status, 1) << bad;
}
