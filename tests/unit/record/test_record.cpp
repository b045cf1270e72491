// The session record: what each kind of line holds, that no credential
// reaches the file, the modes of the file and its folder, folders that
// cannot be written, concurrent writers, and the readable form.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <jansson.h>

#include "deployCommandLines.h"
#include "deployHost.h"
#include "deployUser.h"
#include "kv_command.h"
#include "kv_json.h"
#include "kv_misc.h"
#include "kv_options.h"
#include "kv_output.h"
#include "kv_record.h"
#include "subjectObject.h"
#include "test_support.h"

namespace {

using strings = std::vector<std::string>;

// Reads the file at path as lines without their newline characters; a file that cannot be opened
// gives an empty list, and a last line that lacks its newline is still returned.
strings fileLines(const std::string &path)
{
    strings lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A fresh folder, removed with everything in it.
class tempFolder {
public:
    tempFolder()
    {
        // mkdtemp replaces the six X in this local array with a unique suffix and creates the
        // folder with mode 0700; the string copies the name before the array goes out of scope.
        char pattern[] = "/tmp/kv-record-XXXXXX";
        folder = mkdtemp(pattern);
    }
    // Removes the folder through the shell with rm -rf, so the folders and files an opened record
    // made inside it are removed too.
    ~tempFolder() { std::system(("rm -rf '" + folder + "'").c_str()); }
    const std::string &path() const { return folder; }

private:
    std::string folder;
};

// A record open in a fresh folder.
class recordTest : public ::testing::Test {
protected:
    // Declared before record, so it is built first and destroyed last: the record is torn down
    // before its folder is removed.
    tempFolder dir;
    kv_record record;

    void SetUp() override
    {
        std::string error;
        // The start time 1456841109 names the file 20160301T140509Z.jsonl, as the name tests show;
        // a failed open stops the test here and prints the error text.
        ASSERT_EQ(record.open(dir.path(), 1456841109, &error), 0) << error;
    }
    // Reads the file afresh on each call, so each check sees what has reached the file, not what
    // the record holds in memory.
    strings lines() { return fileLines(record.path()); }
};

// The decoded line (owned by the caller).
json_t *decode(const std::string &line)
{
    json_error_t error;
    // json_loads returns null on bad text and fills error; the check reports it but still returns,
    // so callers assert the result is not null before using it.
    json_t *value = json_loads(line.c_str(), 0, &error);
    EXPECT_TRUE(json_is_object(value)) << line << ": " << error.text;
    return value;
}

std::string compact(json_t *value)
{
    // Sorted keys make nested objects compare as fixed text, and JSON_ENCODE_ANY lets a lone
    // string, number or null be dumped; the guard below turns a null result into an empty string.
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    free(text);
    return out;
}

kv_json_obj *imageDocument()
{
    kv_json_obj *doc = nullptr;
    const char text[] = "{\"ewf\": {\"case_number\": \"C-17\", \"examiner_name\": \"R. Lind\"}, "
                        "\"korvane\": {\"subject\": \"s1\"}}";
    // The caller owns the decoded document and frees it with kv_json_obj_free.
    kv_json_obj_decode(&doc, text, sizeof text);
    return doc;
}

}  // namespace

// Every kind: its fields, nothing more, and the UTC time.
TEST_F(recordTest, EachKindWritesItsFieldsWithATimeAndKind)
{
    // Kept until the end of the test: the image-start case writes it, and it is freed only after
    // every case has run.
    kv_json_obj *doc = imageDocument();
    const char output[] = "line one\nline two\n";
    // One call to the record, and the fields apart from kind and time that its single line must
    // hold.
    struct Case {
        const char *kind;
        // Called once per case; in the first ended case the wait status 3 << 8 (768) reads as exit
        // status 3, while the cases with ran false write a null status even though they pass 1.
        std::function<void()> write;
        std::map<std::string, std::string> fields;  // key -> compact JSON value
    };
    // The cases run in order against one file, so case i must leave exactly i + 1 lines; each
    // writer is a lambda that captures record and doc by reference.
    const std::vector<Case> cases = {
        {"startup", [&] { record.startup("0.1.0.1", {{"kv_ace", "/opt/kv/kv_ace"}, {"kv_win", ""}}); },
         {{"version", "\"0.1.0.1\""}, {"tools", "{\"kv_ace\":\"/opt/kv/kv_ace\",\"kv_win\":null}"}}},
        {"queued", [&] { record.queued(7, "kv_exa cache --json"); },
         {{"seq", "7"}, {"command", "\"kv_exa cache --json\""}}},
        {"started", [&] { record.started(7, "kv_exa cache --json"); },
         {{"seq", "7"}, {"command", "\"kv_exa cache --json\""}}},
        {"ended",
         [&] { record.ended(7, "kv_exa stop -s u1", true, false, 3 << 8, 1250, output, sizeof output, {}); },
         {{"seq", "7"}, {"command", "\"kv_exa stop -s u1\""}, {"ran", "true"}, {"cancelled", "false"},
          {"status", "768"}, {"result", "\"exit status 3\""}, {"duration_ms", "1250"},
          {"output", "\"line one\\nline two\\n\""}}},
        // a command that never ran has no wait status, only why it did not run
        {"ended", [&] { record.ended(8, "sleep 9", false, true, 1, 0, nullptr, 0, {}); },
         {{"seq", "8"}, {"command", "\"sleep 9\""}, {"ran", "false"}, {"cancelled", "true"}, {"status", "null"},
          {"result", "\"cancelled before it started\""}, {"duration_ms", "0"}, {"output", "\"\""}}},
        {"ended", [&] { record.ended(10, "true aaa", false, false, 1, 0, nullptr, 0, {}); },
         {{"seq", "10"}, {"command", "\"true aaa\""}, {"ran", "false"}, {"cancelled", "false"}, {"status", "null"},
          {"result", "\"never started\""}, {"duration_ms", "0"}, {"output", "\"\""}}},
        {"ended",  // invalid UTF-8 in tool output still gives a line
         [&] { record.ended(9, "cat x", true, false, 0, 5, "a\xff" "b", 3, {}); },
         {{"seq", "9"}, {"command", "\"cat x\""}, {"ran", "true"}, {"cancelled", "false"}, {"status", "0"},
          {"result", "\"exit status 0\""}, {"duration_ms", "5"}, {"output", "\"a\xef\xbf\xbd" "b\""}}},
        {"report", [&] { record.report("[syserr]: x.cpp (f:1); failed."); },
         {{"text", "\"[syserr]: x.cpp (f:1); failed.\""}}},
        {"image-start", [&] { record.imageStart("kv_img start -c /d/json -d -v", doc); },
         {{"command", "\"kv_img start -c /d/json -d -v\""},
          {"document", "{\"ewf\":{\"case_number\":\"C-17\",\"examiner_name\":\"R. Lind\"},\"korvane\":{\"subject\":\"s1\"}}"}}},
        {"beacon-start", [&] { record.beaconStart("H-1", "kv_ace beacon -l /p -w 30000"); },
         {{"device", "\"H-1\""}, {"command", "\"kv_ace beacon -l /p -w 30000\""}}},
        {"beacon-end", [&] { record.beaconEnd("H-1", "failed", "exit status 2"); },
         {{"device", "\"H-1\""}, {"state", "\"failed\""}, {"ending", "\"exit status 2\""}}},
        {"deploy-status", [&] { record.deployStatus("h1:22", "kv_ssh status --json -s h1:22 -p ********", 0, true, true, false); },
         {{"host", "\"h1:22\""}, {"command", "\"kv_ssh status --json -s h1:22 -p ********\""}, {"status", "0"},
          {"result", "\"exit status 0\""}, {"read", "true"}, {"installed", "true"}, {"started", "false"}}},
        {"image-state",
         [&] {
             kv_record_image_state image;
             image.name = "disk 1";
             image.state = "completed";
             image.previous = "reconnecting";
             image.percent = 100;
             image.offset = image.length = 18446744073709551615ULL;  // beyond a JSON integer: decimal text
             image.info = "md5 00ff, sha1 ?";
             // The sha1 value is a single byte that is not UTF-8; the expected hashes show it
             // written as U+FFFD, while info, which holds "?", is passed through as given.
             image.hashes = {{"md5", "00ff"}, {"sha1", "\xff"}};
             record.imageState(image);
         },
         {{"name", "\"disk 1\""}, {"state", "\"completed\""}, {"previous", "\"reconnecting\""}, {"percent", "100"},
          {"offset", "\"18446744073709551615\""}, {"length", "\"18446744073709551615\""},
          {"info", "\"md5 00ff, sha1 ?\""}, {"reason", "\"\""},
          {"hashes", "[{\"algorithm\":\"md5\",\"hex\":\"00ff\"},{\"algorithm\":\"sha1\",\"hex\":\"\xef\xbf\xbd\"}]"}}},
        {"image-state",
         [&] {
             // Small offsets are also written as decimal text, a missing hashes list as [], and a
             // set reason as given; the first image-state case leaves reason unset and gets an
             // empty string.
             kv_record_image_state image;
             image.name = "d";
             image.state = "stopped";
             image.previous = "started";
             image.percent = 40;
             image.offset = 40;
             image.length = 100;
             image.info = "subject disconnected at offset 40";
             image.reason = "subject disconnected";
             record.imageState(image);
         },
         {{"name", "\"d\""}, {"state", "\"stopped\""}, {"previous", "\"started\""}, {"percent", "40"},
          {"offset", "\"40\""}, {"length", "\"100\""}, {"info", "\"subject disconnected at offset 40\""},
          {"reason", "\"subject disconnected\""}, {"hashes", "[]"}}},
        {"shutdown", [&] { record.shutdown(); }, {}},
    };
    // Milliseconds and a trailing Z, the form the record's clock writes.
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.kind) + " case " + std::to_string(i));
        c.write();
        const strings now = lines();
        // An ASSERT, since a missing or extra line would shift every later case.
        ASSERT_EQ(now.size(), i + 1);
        json_t *line = decode(now.back());
        ASSERT_NE(line, nullptr);
        // The kind is compared in its JSON form, quotes included.
        EXPECT_EQ(compact(json_object_get(line, "kind")), "\"" + std::string(c.kind) + "\"");
        const char *time = json_string_value(json_object_get(line, "time"));
        ASSERT_NE(time, nullptr);
        EXPECT_TRUE(std::regex_match(time, utc)) << time;
        // Two more than the listed fields, for kind and time, so any unlisted field fails the
        // case.
        EXPECT_EQ(json_object_size(line), c.fields.size() + 2) << now.back();
        for (const auto &field : c.fields)
            EXPECT_EQ(compact(json_object_get(line, field.first.c_str())), field.second) << field.first;
        json_decref(line);
    }
    kv_json_obj_free(&doc);
}

// A deploy command carries the user's credentials in its line; neither its
// record lines nor the tool output that echoes them may hold one.
TEST_F(recordTest, CredentialsOfADeployCommandNeverReachTheFile)
{
    // The user logs in by password and becomes root through su, so the command line carries both
    // passwords.
    deployUser user;
    user.deployment = kDeploySsh;
    user.authentication = kAuthPassword;
    user.administrator = kAdminSu;
    user.username = "alice";
    user.password = "Tr0ub4dor&3";
    user.rootPassword = "r00t pass word";
    deployHost host;
    host.host = "10.1.2.3:22";
    // line() holds the real arguments; display() is the form passed to every record call below.
    const kv_command install = kv_deploy_install_command("kv_ssh", user, host);
    const std::vector<std::string> secrets = {"Tr0ub4dor&3", "r00t pass word"};
    // the line does carry them (so the test is not vacuous)
    for (const std::string &secret : secrets)
        ASSERT_NE(install.line().utf8_string().find(secret), std::string::npos);

    // Output that repeats both passwords; the ended call gets install.secrets() so they can be
    // masked before the line is written.
    const std::string echoed = "connecting as alice with Tr0ub4dor&3\nsu: r00t pass word rejected\n";
    record.queued(1, install.display());
    record.started(1, install.display());
    // 1 << 8 is the wait status of exit status 1.
    record.ended(1, install.display(), true, false, 1 << 8, 20, echoed.data(), echoed.size(), install.secrets());
    record.deployStatus(host.host, kv_deploy_status_command("kv_ssh", user, host).display(), 0, true, true, true);
    // The record is closed before reading, and the file is then read by the name built from the
    // same start time, so the check looks at the file on disk and not through record.path().
    record.close();

    const std::string file = read_file(dir.path() + "/" + kv_record_file_name(1456841109));
    // Queued, started, ended and deploy-status: one line each.
    ASSERT_EQ(fileLines(dir.path() + "/" + kv_record_file_name(1456841109)).size(), 4u);
    for (const std::string &secret : secrets) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        // nor its JSON-escaped form
        json_t *quoted = json_string(secret.c_str());
        EXPECT_EQ(file.find(compact(quoted)), std::string::npos);
        json_decref(quoted);
    }
    // Each password became eight asterisks, and the newline keeps its escaped form inside the JSON
    // string.
    EXPECT_NE(file.find("connecting as alice with ********\\nsu: ******** rejected"), std::string::npos) << file;
}

TEST(recordFolder, NewFoldersAre0700AndTheFile0600WhateverTheUmask)
{
    tempFolder dir;
    const std::string folder = dir.path() + "/share/korvane/sessions";
    // With umask 0 nothing is masked off, so the modes checked below are the ones the record sets
    // itself.
    const mode_t saved = umask(0);
    kv_record record;
    std::string error;
    const int rc = record.open(folder, 0, &error);
    // Restored before any assertion, since a failed ASSERT returns at once and would leave umask 0
    // for the later tests.
    umask(saved);
    ASSERT_EQ(rc, 0) << error;
    // Start time 0 is 1970-01-01 00:00:00 UTC.
    EXPECT_EQ(record.path(), folder + "/19700101T000000Z.jsonl");
    struct stat st;
    // Every folder that open created on the way is checked, not just the last one.
    for (const std::string &made : {dir.path() + "/share", dir.path() + "/share/korvane", folder}) {
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        // The mask 07777 also keeps the setuid, setgid and sticky bits, so any of them being set
        // fails the check.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    ASSERT_EQ(stat(record.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(recordFolder, ARecordIsNeverOverwritten)
{
    tempFolder dir;
    kv_record first, second, third;
    // A null error pointer is accepted.
    ASSERT_EQ(first.open(dir.path(), 1456841109, nullptr), 0);
    first.report("first run");
    ASSERT_EQ(second.open(dir.path(), 1456841109, nullptr), 0);
    ASSERT_EQ(third.open(dir.path(), 1456841109, nullptr), 0);
    EXPECT_EQ(first.path(), dir.path() + "/20160301T140509Z.jsonl");
    // The second and third opens at the same start time get the suffixes -2 and -3 instead of
    // reusing the first name.
    EXPECT_EQ(second.path(), dir.path() + "/20160301T140509Z-2.jsonl");
    EXPECT_EQ(third.path(), dir.path() + "/20160301T140509Z-3.jsonl");
    second.report("second run");
    // The second record's report went to its own file, so the first file still holds its one line.
    EXPECT_EQ(fileLines(first.path()).size(), 1u);
    EXPECT_NE(read_file(first.path()).find("first run"), std::string::npos);
    // closing leaves the file
    first.close();
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/20160301T140509Z.jsonl").c_str(), &st), 0);
}

// Folders that cannot be written (the tests run as root, so a plain file in
// the way stands for every reason): one sentence naming the folder, no
// record, and writing is a no-op.
TEST(recordFolder, AFolderThatCannotBeWrittenGivesOneErrorAndNoRecord)
{
    tempFolder dir;
    // A plain file where folders are wanted, so opens at or below it cannot make their folders.
    std::ofstream(dir.path() + "/plain") << "x";
    struct Case {
        std::string folder;
        std::string named;  // the folder the error names
    };
    // The third case names dir/plain/korvane, the first folder that could not be made, not the
    // last folder asked for; an empty folder gives an error that names an empty folder.
    const std::vector<Case> cases = {
        {dir.path() + "/plain", dir.path() + "/plain"},
        {dir.path() + "/plain/sessions", dir.path() + "/plain/sessions"},
        {dir.path() + "/plain/korvane/sessions", dir.path() + "/plain/korvane"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        kv_record record;
        std::string error;
        // open returns 1 when it fails.
        EXPECT_EQ(record.open(c.folder, 0, &error), 1);
        // rfind with position 0 can only match at the start, so this checks that the error begins
        // with that sentence.
        EXPECT_EQ(error.rfind("cannot write the session record folder -- " + c.named + ": ", 0), 0u) << error;
        EXPECT_FALSE(record.isOpen());
        EXPECT_EQ(record.path(), "");
        // A record that is not open accepts calls without failing; writeLine reports the failure
        // through a nonzero return.
        record.report("nowhere");
        EXPECT_NE(record.writeLine("{}"), 0);
    }
    // The file that stood in the way is left as it was.
    EXPECT_EQ(read_file(dir.path() + "/plain"), "x");
}

// A write that fails (the file size limit here) closes the record and calls
// the hook once; later lines are dropped without another call.
TEST(recordFolder, AFailedWriteIsReportedOnceAndClosesTheRecord)
{
    tempFolder dir;
    kv_record record;
    ASSERT_EQ(record.open(dir.path(), 0, nullptr), 0);
    strings messages;
    // The hook collects every message it is given, so the count below shows how often it was
    // called.
    record.setFailureHook([&](const std::string &message) { messages.push_back(message); });
    record.report("fits");
    // Only the soft file size limit drops to 200 bytes; the hard limit is kept so it can be raised
    // again.
    rlimit limit{}, small{};
    getrlimit(RLIMIT_FSIZE, &limit);
    small = limit;
    small.rlim_cur = 200;
    // A write past the limit raises SIGXFSZ, whose default action ends the process; with the
    // signal ignored, the write fails with EFBIG instead.
    auto *previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // A 400-byte line cannot fit under 200 bytes, so this write fails and the record closes.
    record.report(std::string(400, 'x'));
    // Dropped, with no second call to the hook.
    record.report("after");
    // The limit and the signal action are restored before the assertions, so a failed ASSERT
    // leaves neither behind.
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previous);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("failed to write session record -- " + dir.path() + "/19700101T000000Z.jsonl: ", 0), 0u)
        << messages[0];
    EXPECT_FALSE(record.isOpen());
    const strings kept = fileLines(dir.path() + "/19700101T000000Z.jsonl");
    // At least one line: the report that fit; the failed write may have left part of its line up
    // to the limit.
    ASSERT_GE(kept.size(), 1u);
    EXPECT_NE(kept[0].find("fits"), std::string::npos);
}

// A long answer keeps its first bytes (cut at a character, after masking),
// its size and a mark; a short one is kept whole with no mark.
TEST_F(recordTest, LongOutputKeepsItsHeadSizeAndAMark)
{
    // The cases are built around kv_record_output_limit so that they fall just at the cut, just
    // past it, and across it.
    const size_t limit = kv_record_output_limit;
    const std::string secret = "hunter2-long-secret";
    struct Case {
        const char *name;
        std::string output;
    };
    // In the third case the two-byte character begins at limit - 1, so its second byte falls past
    // the cut and the head ends before it, at limit - 1 bytes; in the fourth the 19-byte secret
    // starts at limit - 5 and would be split by the cut.
    const std::vector<Case> cases = {
        {"exactly the limit", std::string(limit, 'a')},
        {"one byte more", std::string(limit + 1, 'b')},
        // a two-byte character across the limit is left out whole
        {"character at the cut", std::string(limit - 1, 'c') + "\xc3\xa9" + std::string(10, 'c')},
        // a credential across the limit is masked before the cut
        {"credential at the cut", std::string(limit - 5, 'd') + secret + std::string(100000, 'd')},
    };
    // seq is the case index, and the secret is given so that each output is masked.
    for (size_t i = 0; i < cases.size(); ++i)
        record.ended(i, cases[i].name, true, false, 0, 1, cases[i].output.data(), cases[i].output.size(), {secret});
    const strings all = lines();
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // No piece of the secret, not even one cut in half, is in the line.
        EXPECT_EQ(all[i].find("hunter2"), std::string::npos);
        json_t *value = decode(all[i]);
        ASSERT_NE(value, nullptr);
        const std::string kept = json_string_value(json_object_get(value, "output"));
        std::string masked = cases[i].output;
        kv_mask_secrets(masked, {secret});
        // Whether output is cut is judged on the masked output, whose size changes once the secret
        // is replaced.
        const bool cut = masked.size() > limit;
        EXPECT_EQ(json_is_true(json_object_get(value, "output_truncated")), cut);
        if (cut) {
            EXPECT_EQ(json_integer_value(json_object_get(value, "output_bytes")), json_int_t(masked.size()));
            // A UTF-8 character is at most four bytes, so leaving out one that crosses the cut
            // drops at most three bytes; the head stays between limit - 3 and limit.
            EXPECT_LE(kept.size(), limit);
            EXPECT_GE(kept.size(), limit - 3);
            EXPECT_EQ(masked.compare(0, kept.size(), kept), 0);  // a head of the masked output, no U+FFFD
        } else {
            // Output that was kept whole carries no output_bytes field.
            EXPECT_EQ(json_object_get(value, "output_bytes"), nullptr);
            EXPECT_EQ(kept, masked);
        }
        json_decref(value);
    }
    std::string text;
    // all[1] is the case one byte over the limit; its readable form names both the kept bytes and
    // the total.
    ASSERT_TRUE(kv_record_line_text(all[1], &text));
    EXPECT_NE(text.find("[first " + std::to_string(limit) + " of " + std::to_string(limit + 1) + " bytes]"),
              std::string::npos);
}

// The worker and the GUI thread write at once: every line stays whole.
TEST_F(recordTest, LinesOfSeveralThreadsNeverInterleave)
{
    // Four threads write 1200 lines of over 20000 bytes each; with lines this long, any torn or
    // mixed write shows up as a line that does not decode.
    const int threads = 4, each = 300;
    const std::string output(20000, 'o');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                record.ended(uint64_t(t * each + i), "cmd", true, false, 0, 1, output.data(), output.size(), {});
        });
    for (std::thread &writer : writers)
        writer.join();
    const strings all = lines();
    ASSERT_EQ(all.size(), size_t(threads * each));
    // Marks each seq, so a line written twice or lost shows up.
    std::vector<bool> seen(threads * each, false);
    for (const std::string &line : all) {
        json_t *value = decode(line);
        ASSERT_NE(value, nullptr);
        const json_int_t seq = json_integer_value(json_object_get(value, "seq"));
        // Guards the index into seen.
        ASSERT_LT(seq, threads * each);
        EXPECT_FALSE(seen[seq]);
        seen[seq] = true;
        // json_string_length counts the bytes of the decoded string, so the full output must be in
        // every line.
        EXPECT_EQ(json_string_length(json_object_get(value, "output")), output.size());
        json_decref(value);
    }
}

TEST(recordNames, DefaultFolderFollowsXdgDataHomeThenHome)
{
    const char *oldData = getenv("XDG_DATA_HOME");
    const char *oldHome = getenv("HOME");
    // Copied now, since the setenv calls below may invalidate the pointers that getenv returned.
    const std::string savedData = oldData ? oldData : "", savedHome = oldHome ? oldHome : "";
    struct Case {
        const char *data;  // null: unset
        const char *home;
        std::string expected;
    };
    // A trailing slash is dropped; a relative or empty XDG_DATA_HOME counts as unset, and the
    // folder falls back to HOME/.local/share.
    const std::vector<Case> cases = {
        {"/srv/data", "/home/ex", "/srv/data/korvane/sessions"},
        {"/srv/data/", "/home/ex", "/srv/data/korvane/sessions"},
        {"relative/data", "/home/ex", "/home/ex/.local/share/korvane/sessions"},
        {"", "/home/ex", "/home/ex/.local/share/korvane/sessions"},
        {nullptr, "/home/ex", "/home/ex/.local/share/korvane/sessions"},
    };
    for (const Case &c : cases) {
        if (c.data)
            setenv("XDG_DATA_HOME", c.data, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        EXPECT_EQ(kv_record_default_folder(), c.expected) << (c.data ? c.data : "(unset)");
    }
    // Each variable is put back as it was, or unset if it had not been set.
    oldData ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

TEST(recordNames, FileNameIsTheUtcStartTime)
{
    // Start time 0 is the epoch, 1456841109 is the start time the fixture uses, and 951782400
    // falls on the leap day 2000-02-29.
    EXPECT_EQ(kv_record_file_name(0), "19700101T000000Z.jsonl");
    EXPECT_EQ(kv_record_file_name(1456841109), "20160301T140509Z.jsonl");
    EXPECT_EQ(kv_record_file_name(951782400), "20000229T000000Z.jsonl");
}

// --show-record: one dated line per event.
TEST(recordShow, EachKindReadsAsOneDatedLine)
{
    // Every case shares this time, which the readable line puts first.
    const std::string t = "\"time\":\"2016-03-01T14:05:09.120Z\"";
    struct Case {
        std::string line;
        std::string text;
    };
    // The tools read kv_ace before kv_win although the line lists kv_win first, and a null path
    // reads "not found"; 1500 ms reads 1.500 s; a newline and U+0001 in output read as \n and
    // \x01; an ended line with a null status gives only its result; the document reads as dotted
    // keys in name order; an empty previous state reads "newly listed"; an unknown kind lists
    // every field by name, kind and time included.
    const std::vector<Case> cases = {
        {"{" + t + ",\"kind\":\"startup\",\"version\":\"0.1.0.1\",\"tools\":{\"kv_win\":null,\"kv_ace\":\"/b/kv_ace\"}}",
         "start-up: Korvane Management Console 0.1.0.1; kv_ace /b/kv_ace; kv_win not found"},
        {"{" + t + ",\"kind\":\"queued\",\"seq\":4,\"command\":\"kv_exa cache --json\"}",
         "queued #4: kv_exa cache --json"},
        {"{" + t + ",\"kind\":\"started\",\"seq\":4,\"command\":\"kv_exa cache --json\"}",
         "started #4: kv_exa cache --json"},
        {"{" + t + ",\"kind\":\"ended\",\"seq\":4,\"command\":\"x\",\"ran\":true,\"cancelled\":false,\"status\":512,"
                   "\"result\":\"exit status 2\",\"duration_ms\":1500,\"output\":\"no\\nway\\u0001\"}",
         "ended #4 (exit status 2, 1.500 s): x -- output: no\\nway\\x01"},
        {"{" + t + ",\"kind\":\"ended\",\"seq\":5,\"command\":\"y\",\"ran\":false,\"cancelled\":true,\"status\":256,"
                   "\"result\":\"exit status 1\",\"duration_ms\":0,\"output\":\"\"}",
         "ended #5 (cancelled, not run, exit status 1, 0.000 s): y"},
        {"{" + t + ",\"kind\":\"ended\",\"seq\":6,\"command\":\"z\",\"ran\":false,\"cancelled\":true,\"status\":null,"
                   "\"result\":\"cancelled before it started\",\"duration_ms\":0,\"output\":\"\"}",
         "ended #6 (cancelled before it started, 0.000 s): z"},
        {"{" + t + ",\"kind\":\"report\",\"text\":\"[syserr]: a (b:1); c.\"}", "report: [syserr]: a (b:1); c."},
        {"{" + t + ",\"kind\":\"image-start\",\"command\":\"kv_img start -c /j -d -v\","
                   "\"document\":{\"korvane\":{\"subject\":\"s\"},\"ewf\":{\"case_number\":\"C 1\"}}}",
         "image start: kv_img start -c /j -d -v -- ewf.case_number C 1, korvane.subject s"},
        {"{" + t + ",\"kind\":\"beacon-start\",\"device\":\"H1\",\"command\":\"kv_ace beacon\"}",
         "beacon to H1 started: kv_ace beacon"},
        {"{" + t + ",\"kind\":\"beacon-end\",\"device\":\"H1\",\"state\":\"done\",\"ending\":\"exit status 0\"}",
         "beacon to H1 ended: done (exit status 0)"},
        {"{" + t + ",\"kind\":\"deploy-status\",\"host\":\"h:22\",\"command\":\"s\",\"status\":0,\"result\":\"exit "
                   "status 0\",\"read\":true,\"installed\":true,\"started\":false}",
         "deploy status of h:22: installed yes, started no -- s"},
        {"{" + t + ",\"kind\":\"deploy-status\",\"host\":\"h:22\",\"command\":\"s\",\"status\":256,\"result\":\"exit "
                   "status 1\",\"read\":false,\"installed\":false,\"started\":false}",
         "deploy status of h:22: no answer (exit status 1) -- s"},
        {"{" + t + ",\"kind\":\"image-state\",\"name\":\"d\",\"state\":\"stopped\",\"previous\":\"started\","
                   "\"percent\":40,\"offset\":\"40\",\"length\":\"100\",\"info\":\"at 40\\n\","
                   "\"reason\":\"subject disconnected\",\"hashes\":[]}",
         "image d stopped (40%, 40 of 100 bytes), was started -- subject disconnected: at 40\\n"},
        {"{" + t + ",\"kind\":\"image-state\",\"name\":\"e\",\"state\":\"staged\",\"previous\":\"\","
                   "\"percent\":0,\"offset\":\"0\",\"length\":\"9\",\"info\":\"\",\"reason\":\"\",\"hashes\":[]}",
         "image e staged (0%, 0 of 9 bytes), newly listed"},
        {"{" + t + ",\"kind\":\"image-state\",\"name\":\"f\",\"state\":\"removed\",\"previous\":\"completed\","
                   "\"percent\":100,\"offset\":\"9\",\"length\":\"9\",\"info\":\"md5 0f\",\"reason\":\"\",\"hashes\":[]}",
         "image f removed, was completed: md5 0f"},
        {"{" + t + ",\"kind\":\"shutdown\"}", "shut-down"},
        {"{" + t + ",\"kind\":\"later-kind\",\"note\":\"n\"}", "later-kind: kind later-kind, note n, time 2016-03-01T14:05:09.120Z"},
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_TRUE(kv_record_line_text(c.line, &text)) << c.line;
        EXPECT_EQ(text, "2016-03-01T14:05:09.120Z " + c.text);
    }
    // Empty text, text that is not JSON, a JSON array, and objects lacking either time or kind are
    // all refused.
    for (const char *bad : {"", "not json", "[1]", "{\"kind\":\"queued\"}", "{\"time\":\"t\"}"}) {
        std::string text;
        EXPECT_FALSE(kv_record_line_text(bad, &text)) << bad;
    }
}

TEST(recordShow, PrintsAWrittenRecordAndFlagsForeignLines)
{
    tempFolder dir;
    kv_record record;
    ASSERT_EQ(record.open(dir.path(), 0, nullptr), 0);
    record.queued(1, "echo hi");
    record.ended(1, "echo hi", true, false, 0, 3, "hi\n", 3, {});
    const std::string path = record.path();
    record.close();
    std::ofstream(path, std::ios::app) << "garbage\n";

    char *printed = nullptr;
    size_t size = 0;
    // open_memstream collects standard output in memory; standard error goes to a temporary file
    // that is not read here.
    FILE *out = open_memstream(&printed, &size);
    FILE *err = tmpfile();
    // Status 1 because of the foreign line, yet the good lines before it are still printed.
    EXPECT_EQ(kv_record_show(path, out, err), 1);
    fclose(out);
    const strings shown = [&] {
        strings split;
        std::istringstream in(printed);
        for (std::string line; std::getline(in, line);)
            split.push_back(line);
        return split;
    }();
    free(printed);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(std::regex_match(shown[0], std::regex(R"(\S+Z queued #1: echo hi)"))) << shown[0];
    // 3 ms reads as 0.003 s, and the newline in the output is shown as a backslash followed by n.
    EXPECT_TRUE(std::regex_match(shown[1], std::regex(R"(\S+Z ended #1 \(exit status 0, 0\.003 s\): echo hi -- output: hi\\n)")))
        << shown[1];
    // The foreign line is named by its number on standard output, not skipped silently.
    EXPECT_EQ(shown[2], "line 3: not a record line");

    out = tmpfile();
    // A missing file also gives status 1.
    EXPECT_EQ(kv_record_show(dir.path() + "/missing.jsonl", out, err), 1);
    fclose(out);
    fclose(err);
}

TEST(consoleOptions, OwnOptionsAreTakenToolkitOptionsPassedOnAndOthersRefused)
{
    struct Case {
        strings args;
        std::string error;  // empty: parsed
        std::string recordDir, showRecord;
        strings rest;
        bool help, version;
    };
    // --record-dir takes "--" as its value rather than as the end of the options; after "--" every
    // argument is refused, even --help or a second "--"; -h sets help; --display, --name and
    // --class go to rest as written; an option without its value is an error; and --displayx=:1
    // does not match --display.
    const std::vector<Case> cases = {
        {{}, "", "", "", {}, false, false},
        {{"--record-dir", "/cases/17"}, "", "/cases/17", "", {}, false, false},
        {{"--record-dir=/cases/17", "--display", ":1"}, "", "/cases/17", "", {"--display", ":1"}, false, false},
        {{"--show-record", "r.jsonl"}, "", "", "r.jsonl", {}, false, false},
        {{"--show-record=r.jsonl", "--name=kv", "--class", "Kv"},
         "", "", "r.jsonl", {"--name=kv", "--class", "Kv"}, false, false},
        // GTK's warnings at start would end the console: not offered
        {{"--g-fatal-warnings"}, "unknown option -- --g-fatal-warnings", "", "", {}, false, false},
        // "--" ends the options; the console takes no other argument
        {{"--"}, "", "", "", {}, false, false},
        {{"--record-dir", "/cases/17", "--"}, "", "/cases/17", "", {}, false, false},
        {{"--record-dir", "--"}, "", "--", "", {}, false, false},
        {{"--", "--help"}, "unexpected argument -- --help", "", "", {}, false, false},
        {{"--version", "--", "case-17"}, "unexpected argument -- case-17", "", "", {}, false, false},
        {{"--", "--"}, "unexpected argument -- --", "", "", {}, false, false},
        {{"--version"}, "", "", "", {}, false, true},
        {{"-h", "--display=:2"}, "", "", "", {"--display=:2"}, true, false},
        {{"--record-dir"}, "--record-dir needs a value", "", "", {}, false, false},
        {{"--record-dir="}, "--record-dir needs a value", "", "", {}, false, false},
        {{"--show-record", ""}, "--show-record needs a value", "", "", {}, false, false},
        {{"--display"}, "--display needs a value", "", "", {}, false, false},
        {{"--record-directory", "d"}, "unknown option -- --record-directory", "", "", {}, false, false},
        {{"--sync"}, "unknown option -- --sync", "", "", {}, false, false},
        {{"-v"}, "unknown option -- -v", "", "", {}, false, false},
        {{"--version", "case-17"}, "unexpected argument -- case-17", "", "", {}, false, false},
        {{"--displayx=:1"}, "unknown option -- --displayx=:1", "", "", {}, false, false},
    };
    for (const Case &c : cases) {
        kv_console_options options;
        strings rest;
        std::string error;
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Parsing returns true exactly when no error is expected.
        EXPECT_EQ(kv_options_parse(c.args, options, rest, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        // After an error, the other fields are not checked.
        if (!c.error.empty())
            continue;
        EXPECT_EQ(options.recordDir, c.recordDir);
        EXPECT_EQ(options.showRecord, c.showRecord);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(rest, c.rest);
    }
}

// A time a tool gives ("seconds" of a subject: 2026-03-14 17:46:24 UTC) reads
// the same instant, marked "Z", in every zone the examiner may be in.
TEST(toolTimes, LastCheckedInIsUtcInEveryZone)
{
    // Copied before setenv can invalidate the pointer.
    const char *saved = getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    const std::string seconds = "134179839840000000";
    // Zones with different offsets from UTC, the last a POSIX TZ string with no offset; the
    // expected text is the same in each.
    for (const char *zone : {"America/New_York", "Asia/Kolkata", "UTC0"}) {
        setenv("TZ", zone, 1);
        // tzset makes the time functions read the new TZ.
        tzset();
        EXPECT_EQ(std::string(kv_subject_date_text(seconds.data(), seconds.size()).utf8_str()), "2026-03-14T17:46:24Z")
            << zone;
    }
    // The zone is put back as it was, and tzset is called again so later tests see it.
    saved ? setenv("TZ", savedZone.c_str(), 1) : unsetenv("TZ");
    tzset();
}

// Each line's time is taken as it is written: a line written while another
// is being stamped comes after it in the file and in time.
TEST_F(recordTest, TimesFollowTheOrderOfTheFile)
{
    // calls counts calls to the clock; only the first call starts the second writer.
    std::atomic<int> calls{0};
    std::atomic<bool> secondWritten{false};
    std::thread second;
    // setClock replaces the record's time source; the first call happens while "first" is being
    // written.
    record.setClock([&] {
        const int n = ++calls;
        if (n == 1) {
            // second is assigned on the thread that runs the clock, and is joined below once
            // "first" has returned.
            second = std::thread([&] {
                record.report("second");
                secondWritten = true;
            });
            // the other writer may get ahead here unless the record holds it
            for (int i = 0; i < 100 && !secondWritten; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The stamps differ only in their milliseconds, numbered by call, so the first call gets
        // .001 and the second .002.
        char stamp[32];
        snprintf(stamp, sizeof stamp, "2016-03-01T14:05:09.%03dZ", n);
        return std::string(stamp);
    });
    record.report("first");
    second.join();
    const strings all = lines();
    ASSERT_EQ(all.size(), 2u);
    std::string previous;
    for (const std::string &line : all) {
        json_t *value = decode(line);
        ASSERT_NE(value, nullptr);
        const std::string time = json_string_value(json_object_get(value, "time"));
        // Fixed-width stamps compare as strings in time order; if "second", stamped .002, had
        // reached the file before "first", the times would fall here.
        EXPECT_LT(previous, time) << line;
        previous = time;
        json_decref(value);
    }
    // The first line in the file is the first report.
    EXPECT_NE(all[0].find("\"first\""), std::string::npos);
}

namespace {
// kv_record_show of path: status, standard output and standard error.
struct shown {
    int status;
    std::string out, err;
};
// Both streams write to memory; fclose brings the buffer pointers and sizes up to date, and assign
// with a size keeps every byte, including any NUL.
shown showRecord(const std::string &path)
{
    char *printed = nullptr, *complained = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE *out = open_memstream(&printed, &outSize);
    FILE *err = open_memstream(&complained, &errSize);
    shown result;
    result.status = kv_record_show(path, out, err);
    fclose(out);
    fclose(err);
    result.out.assign(printed, outSize);
    result.err.assign(complained, errSize);
    free(printed);
    free(complained);
    return result;
}
}  // namespace

// What a crafted or damaged file holds stays text on one line each; what is
// not a record file is refused, and a line is bounded.
TEST(recordShow, DamagedAndCraftedFilesAreShownSafely)
{
    tempFolder dir;
    const std::string t = "\"time\":\"2016-03-01T14:05:09.120Z\"";
    const std::string whole = "{" + t + ",\"kind\":\"shutdown\"}\n";
    struct Case {
        const char *name;
        std::string content;
        int status;
        std::string out;
        std::string err;  // a part of standard error; empty: nothing there
    };
    const std::vector<Case> cases = {
        {"a torn last line after whole ones", whole + whole + "{" + t + ",\"kind\":\"rep", 0,
         "2016-03-01T14:05:09.120Z shut-down\n2016-03-01T14:05:09.120Z shut-down\n",
         ": line 3 is torn (the record ends in the middle of it)\n"},
        {"a last line without its end that is whole", whole + "{" + t + ",\"kind\":\"shutdown\"}", 0,
         "2016-03-01T14:05:09.120Z shut-down\n2016-03-01T14:05:09.120Z shut-down\n", ""},
        {"an escape sequence in a report",
         "{" + t + ",\"kind\":\"report\",\"text\":\"\\u001b[2J\\u001b]0;owned\\u0007 \\u009b31m\"}\n", 0,
         "2016-03-01T14:05:09.120Z report: \\x1b[2J\\x1b]0;owned\\x07 \\u009b31m\n", ""},
        {"a time that forges a line",
         "{\"time\":\"2016-03-01T14:05:09.120Z shut-down\\n2016-03-01T14:05:10.000Z\",\"kind\":\"shutdown\"}\n", 0,
         "2016-03-01T14:05:09.120Z shut-down\\n2016-03-01T14:05:10.000Z shut-down\n", ""},
        {"control characters in a kind and its keys",
         "{" + t + ",\"kind\":\"x\\u001b[1m\",\"k\\u001b\":\"v\\r\"}\n", 0,
         "2016-03-01T14:05:09.120Z x\\x1b[1m: k\\x1b v\\r, kind x\\x1b[1m, time 2016-03-01T14:05:09.120Z\n", ""},
        {"a line past the limit", std::string(kv_record_line_limit + 10, 'x') + "\n" + whole, 1,
         "line 1: longer than " + std::to_string(kv_record_line_limit) +
             " bytes, not a record line\n2016-03-01T14:05:09.120Z shut-down\n",
         ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/case-" + std::to_string(n++) + ".jsonl";
        // Binary mode writes the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << c.content;
        const shown result = showRecord(path);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        // When a case expects nothing on standard error it must be empty; otherwise the expected
        // text need only appear in it, after whatever precedes it.
        if (c.err.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // not regular files: refused at once, nothing read
    for (const std::string &path : {std::string("/dev/zero"), dir.path()}) {
        // /dev/zero never ends when read, and a folder cannot be read as lines; both are refused
        // with one message and status 1.
        SCOPED_TRACE(path);
        const shown result = showRecord(path);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "korvane-console: cannot read " + path + ": not a regular file\n");
    }
}

// The queued and started lines of a command are encoded without the JSON
// library (one per command, thousands in one step): they must be byte for
// byte what the library writes for the same object, whatever the text holds.
TEST(recordCommandLines, EncodedAsTheJsonLibraryWouldForEveryText)
{
    // Texts that JSON must escape or may pass as they are: quote and backslash, a slash, the short
    // escapes, NUL and other controls, DEL, characters of two to four bytes and U+2028, a lone
    // surrogate, and the empty text.
    const wxString texts[] = {
        "kv_exa add -s 'https://10.0.0.1:8443'",
        "quote \" backslash \\ slash / done",
        "tab\tnewline\ncr\rbackspace\bformfeed\f",
        wxString("nul[") + wxUniChar(0) + "] unit sep[\x1f] del[\x7f] escape[\x1b]",
        wxString::FromUTF8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91 \xe2\x80\xa8"),
        wxString(wxUniChar(0xD800)) + "lone surrogate",
        "",
    };
    for (const char *kind : {"queued", "started"}) {
        for (const wxString &text : texts) {
            // (2^64 - 1) / 3 is 6148914691236517205, below 2^63, so it fits json_int_t and both
            // encoders get the same number.
            const uint64_t seq = 18446744073709551615ull / 3;
            const std::string fast = kv_record_command_line(kind, seq, text);
            // the library's line: the text as the builder repairs it
            const wxScopedCharBuffer utf8 = text.utf8_str();
            std::string bytes(utf8.data(), utf8.length());
            // The library is given the text after kv_utf8_repair, so the lone surrogate is
            // compared in the form the repair gives it.
            kv_utf8_repair(bytes);
            json_t *line = json_object();
            // The expected line uses this fixed time, so equality with fast requires
            // kv_record_command_line to write the same time text.
            json_object_set_new(line, "time", json_string("0000-00-00T00:00:00.000Z"));
            json_object_set_new(line, "kind", json_string(kind));
            json_object_set_new(line, "seq", json_integer(json_int_t(seq)));
            // json_stringn takes an explicit length, so the NUL in the fourth text is kept rather
            // than ending the string.
            json_object_set_new(line, "command", json_stringn(bytes.data(), bytes.size()));
            // Sorted keys give the order command, kind, seq, time, and the fast line must follow
            // it byte for byte.
            char *expected = json_dumps(line, JSON_COMPACT | JSON_SORT_KEYS);
            json_decref(line);
            ASSERT_NE(expected, nullptr);
            EXPECT_EQ(fast, std::string(expected)) << kind << ": " << text.utf8_string();
            free(expected);
        }
    }
}

// The record's clock: "YYYY-MM-DDTHH:MM:SS.mmmZ", the UTC time of now (its
// seconds' text is kept from one call to the next within a second).
TEST(recordCommandLines, RecordTimeIsNowInUtcWithMilliseconds)
{
    const char *saved = getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    // A zone 5:30 ahead of UTC, so any use of local time would shift the stamp.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    for (int i = 0; i < 3; i++) {
        // The stamped seconds must lie between these two readings of time.
        const time_t before = time(nullptr);
        const std::string now = kv_record_time_now();
        const time_t after = time(nullptr);
        ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << now;
        struct tm parts = {};
        // strptime reads up to the seconds and ignores the milliseconds; timegm takes the fields
        // as UTC.
        ASSERT_NE(strptime(now.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr);
        const time_t stamped = timegm(&parts);
        EXPECT_GE(stamped, before) << now;
        EXPECT_LE(stamped, after) << now;
        // With 0.4 s between calls, the three calls can straddle a second boundary, where the
        // seconds' text kept from the previous call must be replaced.
        usleep(400000);
    }
    // The zone is put back as it was, and tzset makes the change take effect.
    saved ? setenv("TZ", savedZone.c_str(), 1) : unsetenv("TZ");
    tzset();
}
