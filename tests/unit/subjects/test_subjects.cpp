// Loaders, merge by key, filtered views, answers, filter, size text, command
// lines and address lines of the list pages.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "activeObject.h"
#include "kv_answer.h"
#include "kv_dispose.h"
#include "kv_filter.h"
#include "kv_json.h"
#include "kv_json_walk.h"
#include "kv_log.h"
#include "kv_merge.h"
#include "kv_shown.h"
#include "subjectCommandLines.h"
#include "subjectObject.h"
#include "targetObject.h"

namespace {

// Collects the message part of every report made while it lives.
class Reports {
public:
    // Opens a channel whose sink is this object and swaps it into syserr_channel, so the member
    // now holds the earlier channel until the destructor puts it back.
    Reports() { log_channel_open_sink(&channel, sink, this); std::swap(channel, syserr_channel); }
    ~Reports()
    {
        // Swapping back before closing puts the earlier channel in place first, so reports after
        // this object dies never reach the channel being closed.
        std::swap(channel, syserr_channel);
        log_channel_close(&channel);
    }
    std::vector<std::string> messages;

private:
    // Keeps only the text between the first "); " and the last ".\n": "x (f:1); failed to get
    // subjects array.\n" becomes "failed to get subjects array". Without "); " it starts at 0;
    // without ".\n" the length npos takes the rest of the line.
    static void sink(const char *text, uint64_t length, void *data, int)
    {
        std::string line(text, length);
        size_t from = line.find("); ");
        size_t to = line.rfind(".\n");
        // Adding 3 skips the three characters of "); " themselves.
        from = from == std::string::npos ? 0 : from + 3;
        static_cast<Reports *>(data)->messages.push_back(line.substr(from, to == std::string::npos ? to : to - from));
    }
    log_channel *channel = nullptr;
};

struct Doc {
    explicit Doc(const std::string &text)
    {
        // The length passed counts the terminating NUL byte. A decode failure is recorded as a
        // test failure with the text, and obj then stays as the decoder left it.
        EXPECT_EQ(0, kv_json_obj_decode(&obj, text.c_str(), text.size() + 1)) << text;
    }
    ~Doc() { kv_json_obj_free(&obj); }
    kv_json_obj *obj = nullptr;
};

// Turns a wxString into UTF-8 bytes so expectations can compare plain std::string values.
std::string s(const wxString &text)
{
    return text.utf8_string();
}

// Lists keys in the map's iteration order; the expectations compare these vectors in order, so
// they also check that records come out sorted by key.
std::vector<std::string> keys(const kv_subject_map &map)
{
    std::vector<std::string> out;
    for (auto &entry : map)
        out.push_back(entry.first);
    return out;
}

class SubjectsTest : public ::testing::Test {
protected:
    // Fixes the time zone to UTC and makes tzset take it up, so the checked-in time text ends in
    // "Z" whatever the host's zone is.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(SubjectsTest, SizeText)
{
    // Each case is a count, a unit size and the text of their product: 2048 x 512 = 1048576 is
    // 1.00 MB, while 2^20 - 1 bytes stays under 1 MB, so it is shown in KB and rounds to 1024.00
    // KB.
    struct {
        uint64_t count, size;
        const char *text;
    } cases[] = {
        {512, 1, "512.00 B"},          {1, 1023, "1023.00 B"},
        {1, 1024, "1.00 KB"},          {2048, 512, "1.00 MB"},
        {3, 1u << 30, "3.00 GB"},      {uint64_t(1) << 31, 512, "1.00 TB"},
        {0, 512, "0.00 B"},            {(uint64_t(1) << 20) - 1, 1, "1024.00 KB"},
        {uint64_t(1) << 63, 2, "0.00 B"},  // the product wraps like the tools'
    };
    // The failure message names both factors, since the text depends only on their product.
    for (auto &c : cases)
        EXPECT_EQ(c.text, s(kv_size_text(c.count, c.size))) << c.count << " x " << c.size;
}

TEST_F(SubjectsTest, SubjectLoaderBuildsUrlsAndSkipsBadElements)
{
    // A case lists the keys expected in sorted order and the report messages expected for the one
    // document.
    struct {
        const char *json;
        std::vector<std::string> urls;
        std::vector<std::string> reports;
    } cases[] = {
        {R"({"subjects":[{"address":"10.0.0.5","port":"3262","path":"/sub"}]})", {"10.0.0.5:3262/sub"}, {}},
        // no port: the path is not appended
        {R"({"subjects":[{"address":"h","path":"/sub"}]})", {"h"}, {}},
        // no address: empty url, port and path not read; one such subject per tool
        {R"({"subjects":[{"hostname":"a","port":"1"},{"hostname":"b"}]})", {""}, {}},
        // first element with a url wins
        {R"({"subjects":[{"address":"b","hostname":"first"},{"address":"a"},{"address":"b","hostname":"second"}]})",
         {"a", "b"},
         {}},
        // members of another type count as missing
        {R"({"subjects":[{"address":"h","port":3262,"hostname":"x"}]})", {"h"}, {}},
        // elements that are not objects are reported by index and skipped
        {R"({"subjects":[1,{"address":"h"},"x"]})",
         {"h"},
         {"failed to get subject object -- 0", "failed to get subject object -- 2"}},
        {R"({"subjects":{}})", {}, {"failed to get subjects array"}},
        {R"({"other":[]})", {}, {"failed to get subjects array"}},
    };
    // Each case gets its own Reports, so messages from one document never show up in the next
    // case's expectation.
    for (auto &c : cases) {
        Reports reports;
        Doc doc(c.json);
        kv_subject_map map;
        // An empty search still filters: the next test shows it dropping a record with no
        // non-empty searched field, and every kept record here has one.
        kv_filter filter("");
        // The loader fills map in place; its return value is not checked in this test.
        kv_subject_cache_load(doc.obj, &filter, kvToolExa, map);
        EXPECT_EQ(c.urls, keys(map)) << c.json;
        EXPECT_EQ(c.reports, reports.messages) << c.json;
    }
}

TEST_F(SubjectsTest, SubjectRecordFields)
{
    Doc doc(R"({"subjects":[{"hostname":"ws1","address":"10.1.1.1","port":"3262","path":"/sub",
        "module":"field","version":"7.1","platform":"x86_64","subject_type":"lin",
        "seconds":"116444736010000000","time":"x","uuid":"y"},
        {"address":"10.1.1.2","seconds":"12x"}]})");
    kv_subject_map map;
    // A null filter keeps every record, and the loader returns 0 even though the second element
    // has a bad seconds value.
    ASSERT_EQ(0, kv_subject_cache_load(doc.obj, nullptr, kvToolAce, map));
    ASSERT_EQ(2u, map.size());
    const subjectObject &a = *map.at("10.1.1.1:3262/sub");
    EXPECT_EQ("ws1", s(a.hostName));
    EXPECT_EQ("field", s(a.edition));
    EXPECT_EQ("7.1", s(a.version));
    EXPECT_EQ("x86_64", s(a.platform));
    EXPECT_EQ("lin", s(a.hostOs));
    // The seconds string is converted to a UTC timestamp text; this relies on the TZ set in SetUp.
    EXPECT_EQ("1970-01-01T00:00:01Z", s(a.lastCheckedIn));
    // A freshly loaded record starts not busy, and it takes the tool that was passed to the
    // loader.
    EXPECT_EQ(0, a.busy);
    EXPECT_EQ(kvToolAce, a.tool);
    // "12x" is not a whole number, so the record is still built but its time text stays empty.
    EXPECT_EQ("", s(map.at("10.1.1.2")->lastCheckedIn));
}

TEST_F(SubjectsTest, FilterSearchesNameUrlEditionVersionPlatform)
{
    const char *json = R"({"subjects":[
        {"address":"a","hostname":"winbox"},
        {"address":"b","subject_type":"win"},
        {"address":"c","platform":"Windows"},
        {"address":"d","path":"/x","port":"9","module":"m-win"},
        {"subject_type":"lin"}]})";
    // A case pairs a search text with the sorted keys of the records it keeps.
    struct {
        const char *search;
        std::vector<std::string> urls;
    } cases[] = {
        {"win", {"a", "d:9/x"}},  // host os is not searched; case-sensitive
        {"", {"a", "b", "c", "d:9/x"}},  // "." needs one non-empty searched field
        {"[", {"", "a", "b", "c", "d:9/x"}},  // does not compile: no filter
        {"^[bc]$", {"b", "c"}},
        {"d:9/", {"d:9/x"}},
    };
    for (auto &c : cases) {
        Doc doc(json);
        kv_subject_map map;
        // Each search gets a fresh document, map and filter, so the cases do not depend on one
        // another.
        kv_filter filter(c.search);
        kv_subject_cache_load(doc.obj, &filter, kvToolExa, map);
        EXPECT_EQ(c.urls, keys(map)) << c.search;
    }
}

TEST_F(SubjectsTest, MergeKeepsRecordsAppendsNewAndDropsGone)
{
    // The page starts empty, so the first merge adds every loaded record and removes nothing.
    kv_subject_map page;
    {
        Doc doc(R"({"subjects":[{"address":"b","version":"1"},{"address":"c"},{"address":"a"}]})");
        kv_subject_map fresh;
        kv_subject_cache_load(doc.obj, nullptr, kvToolExa, fresh);
        // After the merge the records live in page; result.added points at them, which is why
        // page.at("b") works below.
        auto result = kv_merge_by_key(page, fresh);
        ASSERT_EQ(3u, result.added.size());
        // The document lists b, c, a, but added rows come sorted by url: a first, c last.
        EXPECT_EQ("a", s(result.added[0]->hostUrl));  // new rows come in url order
        EXPECT_EQ("c", s(result.added[2]->hostUrl));
    }
    // Marking b busy and keeping its address lets both branches prove that the kept record is the
    // same object with the same state.
    subjectObject *b = page.at("b").get();
    b->busy = 1;
    // b changed its version and stays; c is gone; d is new
    for (bool withKnown : {false, true}) {
        SCOPED_TRACE(withKnown);
        kv_subject_map copy;
        if (withKnown) {
            Doc doc(R"({"subjects":[{"address":"d"},{"address":"b","version":"2"},{"address":"a"}]})");
            kv_subject_map fresh;
            // Passing page as the known map makes the loader leave the entries for keys already on
            // the page null instead of building them.
            kv_subject_cache_load(doc.obj, nullptr, kvToolExa, fresh, &page);
            EXPECT_EQ(nullptr, fresh.at("b").get());  // never built
            auto result = kv_merge_by_key(page, fresh);
            // Only d is new; a and b are still present, so nothing is removed.
            ASSERT_EQ(1u, result.added.size());
            EXPECT_EQ("d", s(result.added[0]->hostUrl));
            EXPECT_TRUE(result.removed.empty());
        } else {
            Doc doc(R"({"subjects":[{"address":"b","version":"2"},{"address":"a"}]})");
            kv_subject_map fresh;
            kv_subject_cache_load(doc.obj, nullptr, kvToolExa, fresh);
            auto result = kv_merge_by_key(page, fresh);
            EXPECT_TRUE(result.added.empty());
            ASSERT_EQ(1u, result.removed.size());
            EXPECT_EQ("c", s(result.removed[0]->hostUrl));
            // The fresh map keeps its own copies of the kept keys a and b, and the caller frees
            // them; kept records stay in page.
            EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys(fresh));  // the fresh copies of kept keys, to free
        }
        EXPECT_EQ(b, page.at("b").get());
        // Without a keep hook the kept record is not updated, so b keeps version "1" even though
        // the answer said "2".
        EXPECT_EQ("1", s(b->version));
        EXPECT_EQ(1, b->busy);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "d"}), keys(page));
    // Clearing lists every record as removed and leaves the page empty.
    auto cleared = kv_merge_clear(page);
    EXPECT_EQ(3u, cleared.removed.size());
    EXPECT_TRUE(page.empty());
}

TEST_F(SubjectsTest, MergeIgnoresNullRecordForUnknownKey)
{
    kv_subject_map page, fresh;
    // A null entry stands for a known record; for a key that is not on the page it adds nothing
    // and reports no change.
    fresh.emplace("x", nullptr);
    auto result = kv_merge_by_key(page, fresh);
    EXPECT_FALSE(result.changed());
    EXPECT_TRUE(page.empty());
}

TEST_F(SubjectsTest, TargetLoader)
{
    Reports reports;
    // Only a string block_count combined with a numeric block_size gives a size: "2048" x 512 =
    // 1048576 is 1.00 MB. The element [] at index 2 is reported and skipped.
    Doc doc(R"({"targets":[
        {"name":"sda","block_count":"2048","block_size":512,"pid":"77","mount_path":"/mnt/a"},
        {"name":"sdb","block_count":2048,"block_size":512},
        [],
        {"name":"sdc","block_count":"12x","block_size":512},
        {"block_size":"512","block_count":"1"}]})");
    std::vector<std::unique_ptr<targetObject>> out;
    // The loader returns 0 despite the skipped element and the bad numbers; only a missing targets
    // array makes it return 1.
    ASSERT_EQ(0, kv_target_cache_load(doc.obj, out));
    // Four records from five elements: only the array element is skipped, the others are kept even
    // with empty fields.
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ("sda", s(out[0]->name));
    EXPECT_EQ("1.00 MB", s(out[0]->size));
    // sda carries a pid and a mount path and counts as mounted; sdb has neither and does not.
    EXPECT_TRUE(out[0]->mounted());
    EXPECT_EQ("/mnt/a", s(out[0]->mountPath));
    EXPECT_EQ("", s(out[1]->size));  // block count of the wrong type
    EXPECT_FALSE(out[1]->mounted());
    EXPECT_EQ("", s(out[2]->size));  // not a decimal number
    EXPECT_EQ("", s(out[3]->size));  // block size of the wrong type
    EXPECT_EQ("", s(out[3]->name));
    ASSERT_EQ(2u, reports.messages.size());
    EXPECT_EQ("failed to get target object -- 2", reports.messages[0]);
    // The report about the bad block count includes the offending text "12x".
    EXPECT_NE(std::string::npos, reports.messages[1].find("12x"));

    Doc bad(R"({"targets":"sda"})");
    EXPECT_EQ(1, kv_target_cache_load(bad.obj, out));
    // The same vector is passed again; the call fails because "targets" is a string, not an array.
    EXPECT_EQ("failed to get targets array", reports.messages.back());
}

TEST_F(SubjectsTest, ActiveLoader)
{
    // A key is the subject url, "/" and the target name. The subject without an address has url
    // "", giving "/vda"; "none" has no targets array; 7 is index 3.
    const char *json = R"({"subjects":[
        {"hostname":"h1","address":"10.0.0.1","port":"3262","path":"/sub","targets":[
            {"name":"sda","block_count":"1","block_size":512,"pid":"5","mount_path":"/mnt/one"},
            {"name":"sda","pid":"6","mount_path":"/mnt/dup"},
            {"name":"sdb","pid":"7","mount_path":"/mnt/two"}]},
        {"hostname":"nohost","targets":[{"name":"vda","mount_path":"/mnt/three"}]},
        {"hostname":"none"},
        7]})";
    struct {
        const char *search;
        std::vector<std::string> keys;
    } cases[] = {
        {"", {"/vda", "10.0.0.1:3262/sub/sda", "10.0.0.1:3262/sub/sdb"}},
        {"/mnt/t", {"/vda", "10.0.0.1:3262/sub/sdb"}},  // mount path only
        {"512.00 B", {"10.0.0.1:3262/sub/sda"}},          // size text
    };
    for (auto &c : cases) {
        Reports reports;
        Doc doc(json);
        kv_active_map map;
        kv_filter filter(c.search);
        kv_active_cache_load(doc.obj, &filter, map);
        std::vector<std::string> got;
        for (auto &entry : map)
            got.push_back(entry.first);
        // The same two reports come back whatever the search, so the filter never hides a
        // structural problem.
        EXPECT_EQ(c.keys, got) << c.search;
        EXPECT_EQ((std::vector<std::string>{"failed to get targets array", "failed to get subject object -- 3"}),
                  reports.messages);
    }
    Doc doc(json);
    kv_active_map map;
    kv_active_cache_load(doc.obj, nullptr, map);
    // The second sda under h1 duplicates the key, and the first element is the one kept.
    const activeObject &first = *map.at("10.0.0.1:3262/sub/sda");
    EXPECT_EQ("/mnt/one", s(first.target.mountPath));  // first wins
    EXPECT_EQ("h1", s(first.subject.hostName));
    EXPECT_EQ("10.0.0.1:3262/sub", s(first.subject.hostUrl));
}

TEST_F(SubjectsTest, LockKeyNamesToolAndUrl)
{
    subjectObject subject;
    subject.tool = kvToolAce;
    subject.hostUrl = "h:1/sub";
    // tool starts as a different value, so a passing check shows that parsing wrote it.
    kvTool tool = kvToolExa;
    wxString url;
    ASSERT_TRUE(kv_subject_lock_key_parse(subject.lockKey(), tool, url));
    EXPECT_EQ(kvToolAce, tool);
    EXPECT_EQ("h:1/sub", s(url));
    // A bare url without the tool part is not a lock key and fails to parse.
    EXPECT_FALSE(kv_subject_lock_key_parse("h:1/sub", tool, url));
}

TEST_F(SubjectsTest, CommandLinesQuoteEveryValue)
{
    const wxString exa = "/usr/bin/kv_exa";
    // Every value is put in single quotes; an embedded quote becomes '\'', and an empty value
    // becomes '' so it still counts as one word.
    struct {
        kv_command command;
        wxString expected;
    } cases[] = {
        {kv_cache_command(exa), "'/usr/bin/kv_exa' cache --json"},
        {kv_active_command(exa), "'/usr/bin/kv_exa' active --json"},
        {kv_cache_target_command(exa, "h:1/sub"), "'/usr/bin/kv_exa' cache --json -s 'h:1/sub'"},
        {kv_add_command(exa, "a b;$(x)"), "'/usr/bin/kv_exa' add -s 'a b;$(x)'"},
        {kv_remove_command(exa, "it's"), "'/usr/bin/kv_exa' remove -s 'it'\\''s'"},
        {kv_stop_command(exa, ""), "'/usr/bin/kv_exa' stop -s ''"},
        {kv_mount_command(exa, "u", "sd a", "/mnt/x y"), "'/usr/bin/kv_exa' mount -s 'u' -t 'sd a' -m '/mnt/x y' -d"},
        {kv_umount_command(exa, "u", "sda"), "'/usr/bin/kv_exa' umount -s 'u' -t 'sda'"},
    };
    // line() renders the whole command in shell form, and the test compares it as UTF-8.
    for (auto &c : cases)
        EXPECT_EQ(s(c.expected), s(c.command.line()));
}

TEST_F(SubjectsTest, AddressLines)
{
    // Lines are split on newlines with any \r dropped, empty lines are skipped, and reading stops
    // at the first line that starts with "--", so d is lost, and "--x" at the top yields nothing.
    EXPECT_EQ((std::vector<wxString>{"a", "b:1", "c"}), kv_address_lines("a\n\nb:1\r\nc\n-- failed\nd\n"));
    EXPECT_EQ((std::vector<wxString>{}), kv_address_lines("--x\na"));
    struct {
        // line is what the user typed; test is the host:port that is connected to, with 3262 as
        // the default port; added is the full address, with sub as the default path.
        const char *line, *test, *added;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5:3262", "10.0.0.5:3262/sub"},
        {"host:4000", "host:4000", "host:4000/sub"},
        {"host:4000/data", "host:4000", "host:4000/data"},  // explicit path kept, not tested
        {"host/data", "host:3262", "host:3262/data"},       // the port goes before the path
        {"fe80::1", "[fe80::1]:3262", "[fe80::1]:3262/sub"},  // one address: the default port
        {"[::1]:3262/data", "[::1]:3262", "[::1]:3262/data"},
        {"::1:3262", "[::1]:3262", "[::1]:3262/sub"},
    };
    for (auto &c : cases) {
        wxString shown, connect, why;
        // A refused line stops the whole test here, because the expectations that follow would
        // read empty outputs.
        ASSERT_TRUE(kv_address_line(c.line, "3262", shown, connect, why)) << c.line;
        EXPECT_EQ(c.test, s(connect)) << c.line;
        EXPECT_EQ(c.added, s(kv_address_complete(c.line, "3262", "sub"))) << c.line;
    }
    // a port out of range or an option-like host is refused, with its reason
    for (const char *line : {"host:99999", "-oProxyCommand=x", "-h:22/sub"}) {
        wxString shown, connect, why;
        EXPECT_FALSE(kv_address_line(line, "3262", shown, connect, why)) << line;
        EXPECT_FALSE(why.empty()) << line;
        EXPECT_TRUE(kv_address_complete(line, "3262", "sub").empty()) << line;
    }
}

// The keep hook decides what a kept record takes from the fresh one; the
// caller learns which kept records changed.
TEST_F(SubjectsTest, MergeKeepHookUpdatesKeptRecords)
{
    struct rec {
        int value;
    };
    std::map<std::string, std::unique_ptr<rec>> page, fresh;
    page.emplace("a", new rec{1});
    page.emplace("b", new rec{2});
    rec *a = page.at("a").get();
    fresh.emplace("a", new rec{10});
    fresh.emplace("b", new rec{2});
    fresh.emplace("c", nullptr);  // expected to be listed, is not: nothing shown
    // The hook updates a only when the fresh value differs; returning false for b keeps it out of
    // updated, and a null update changes nothing.
    auto result = kv_merge_by_key(page, fresh, [](rec &kept, const rec *update) {
        if (!update || update->value == kept.value)
            return false;
        kept.value = update->value;
        return true;
    });
    ASSERT_EQ(1u, result.updated.size());
    EXPECT_EQ(a, result.updated[0]);
    EXPECT_EQ(10, a->value);
    EXPECT_TRUE(result.added.empty());
    EXPECT_TRUE(result.removed.empty());
    // The null entry for c is not added, so the page still holds exactly a and b.
    EXPECT_EQ(2u, page.size());
}

// A page that keeps every record but shows those that match its search: the
// view loses removed and no-longer-matching rows, gains new and newly
// matching ones in key order, and redraws only shown changed rows.
TEST_F(SubjectsTest, ViewAfterMergeFollowsTheSearch)
{
    struct rec {
        std::string text;
    };
    typedef std::map<std::string, std::unique_ptr<rec>> map;
    map page;
    for (const char *k : {"a", "b", "c", "d"})
        page.emplace(k, new rec{k});
    // Before the merge the view shows a, b and c, but not d.
    std::unordered_set<const rec *> shown = {page.at("a").get(), page.at("b").get(), page.at("c").get()};
    rec *b = page.at("b").get();
    rec *d = page.at("d").get();
    map fresh;
    for (const char *k : {"b", "d", "e"})  // a, c gone; e new
        fresh.emplace(k, new rec{k});
    // A hook that always returns true marks every kept record, b and d, as updated.
    auto merged = kv_merge_by_key(page, fresh, [](rec &, const rec *) { return true; });
    // the search now keeps b, d and e
    auto change = kv_view_after_merge(
        page, std::move(merged), [&](const rec *r) { return shown.count(r) != 0; },
        [](const rec &r) { return r.text != "x"; });
    EXPECT_EQ(2u, change.gone.size());  // a and c were shown and are gone
    // The removed records a and c are handed back to be freed, separately from the rows leaving
    // the view.
    EXPECT_EQ(2u, change.freed.size());
    ASSERT_EQ(2u, change.added.size());
    EXPECT_EQ(d, change.added[0]);  // kept but newly matching, before the new e
    EXPECT_EQ("e", change.added[1]->text);
    ASSERT_EQ(1u, change.updated.size());  // d changed too, but was not shown
    EXPECT_EQ(b, change.updated[0]);

    // a search that drops a kept, shown record takes its row but keeps it
    shown = {b, d};
    // All three keys are already on the page, so null entries mean nothing is added or removed.
    map again;
    again.emplace("b", nullptr);
    again.emplace("d", nullptr);
    again.emplace("e", nullptr);
    auto second = kv_view_after_merge(
        page, kv_merge_by_key(page, again), [&](const rec *r) { return shown.count(r) != 0; },
        [](const rec &r) { return r.text == "d"; });
    // b was shown but no longer matches, so its row goes, while the record itself stays on the
    // page and is not freed.
    EXPECT_EQ((std::unordered_set<const void *>{b}), second.gone);
    EXPECT_TRUE(second.freed.empty());
    EXPECT_EQ(3u, page.size());
}

TEST_F(SubjectsTest, MemberWalkVisitsKeysAndReportsWhatItCannotList)
{
    Doc doc(R"({"b":{"x":1},"a":"text","c":[]})");
    std::vector<std::string> seen;
    // Keys are passed to the callback one by one; their order is not relied on, hence the sort.
    EXPECT_EQ(0, KV_JSON_EACH_MEMBER(doc.obj, [&](const std::string &key) { seen.push_back(key); }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), seen);

    Reports reports;
    // A null object yields 1 and one report, and the callback is never run.
    EXPECT_EQ(1, KV_JSON_EACH_MEMBER(nullptr, [&](const std::string &) { ADD_FAILURE(); }));
    EXPECT_EQ((std::vector<std::string>{"failed to get array"}), reports.messages);
}

TEST_F(SubjectsTest, StatusTextAndOutputHead)
{
    // 3 << 8 is the wait status for exit code 3; a raw 9 is the status for termination by signal
    // 9.
    EXPECT_EQ("exit status 3", s(kv_status_text(3 << 8)));
    EXPECT_EQ("killed by signal 9", s(kv_status_text(9)));
    // The explicit length of 26 keeps the four lines, and the appended NUL mirrors how output
    // buffers end; only the first three lines are joined with " | ".
    const std::string out = std::string("first\nsecond\nthird\nfourth\n", 26) + '\0';
    EXPECT_EQ("first | second | third", s(kv_output_head(out.data(), out.size())));
    const std::string nul("a\0b\n\0", 5);
    // An embedded NUL is shown as \0, while the trailing NUL ends the text, and the newline after
    // b ends the first line.
    EXPECT_EQ("a\\0b", s(kv_output_head(nul.data(), nul.size())));
    const std::string latin("caf\xe9\n", 5);
    // The lone byte e9 is not valid UTF-8; it comes out as é, the character with the same code
    // point.
    EXPECT_EQ(s(wxString::FromUTF8("caf\xc3\xa9")), s(kv_output_head(latin.data(), latin.size())));
}

TEST_F(SubjectsTest, Utf8RepairReplacesOnlyBadBytes)
{
    struct {
        // out is the text after repair; replaced counts the U+FFFD marks (bytes ef bf bd) that
        // were inserted.
        std::string in, out;
        size_t replaced;
    } cases[] = {
        {"plain", "plain", 0},
        {"caf\xc3\xa9", "caf\xc3\xa9", 0},
        {"a\xff" "b", "a\xef\xbf\xbd" "b", 1},
        {"\xc3", "\xef\xbf\xbd", 1},                       // cut sequence
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", 2},     // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 3},  // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 0},
    };
    for (auto &c : cases) {
        std::string text = c.in;
        EXPECT_EQ(c.replaced, kv_utf8_repair(text)) << c.in;
        EXPECT_EQ(c.out, text) << c.in;
    }
}

// A failed query is reported with its command, status and first lines; an
// answer with one text that is not UTF-8 keeps every other element.
TEST_F(SubjectsTest, AnswerDecodeReportsFailuresAndRepairsText)
{
    kv_work item;
    item.command = kv_command("/x/kv_exa").word("cache").word("--json");
    dyn_buffer *out = nullptr;
    ASSERT_EQ(0, dyn_buffer_create(&out, 64));
    // Resetting used reuses the buffer; the NUL is appended as well, matching the NUL-terminated
    // text that the decoder is given.
    auto put = [&](const std::string &text) {
        out->used = 0;
        dyn_buffer_append(out, reinterpret_cast<const unsigned char *>(text.c_str()), text.size() + 1);
    };
    {
        Reports reports;
        put("no such cache\nsecond line\n");
        // A nonzero status, here exit 1, returns null and reports the command, the status text and
        // the head of the output, rather than the given decode message.
        EXPECT_EQ(nullptr, kv_answer_decode(&item, 1 << 8, out, "failed to decode subject list"));
        ASSERT_EQ(1u, reports.messages.size());
        EXPECT_EQ("failed to query -- /x/kv_exa cache --json (exit status 1): no such cache | second line",
                  reports.messages[0]);
    }
    {
        Reports reports;
        put("not json");
        // Status 0 with text that is not JSON also returns null, and the last report is the
        // message passed in.
        EXPECT_EQ(nullptr, kv_answer_decode(&item, 0, out, "failed to decode subject list"));
        ASSERT_FALSE(reports.messages.empty());
        EXPECT_EQ("failed to decode subject list", reports.messages.back());
    }
    {
        Reports reports;
        put("{\"subjects\":[{\"address\":\"a\",\"hostname\":\"bad\xff\"},{\"address\":\"b\"}]}");
        kv_json_obj *doc = kv_answer_decode(&item, 0, out, "failed to decode subject list");
        ASSERT_NE(nullptr, doc);
        kv_subject_map map;
        kv_subject_cache_load(doc, nullptr, kvToolExa, map);
        // The document is freed before the fields are read, so the loaded records must hold their
        // own copies of the text.
        kv_json_obj_free(&doc);
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys(map));
        // The one bad byte in the hostname became U+FFFD, and the other subject loaded unchanged.
        EXPECT_EQ("bad\xef\xbf\xbd", s(map.at("a")->hostName));
        EXPECT_EQ("replaced bytes that are not UTF-8 in the answer -- 1", reports.messages.back());
    }
    dyn_buffer_destroy(&out);
}

// Garbage handed over is freed, every piece of it, and not on the thread that
// handed it over.
TEST_F(SubjectsTest, DisposalFreesEverythingAwayFromTheCaller)
{
    struct probe {
        std::atomic<int> *freed;
        std::atomic<int> *here;
        std::thread::id caller;
        // Every destruction is counted, and a second count records destructions that ran on the
        // thread that created the probe.
        ~probe()
        {
            ++*freed;
            if (std::this_thread::get_id() == caller)
                ++*here;
        }
    };
    std::atomic<int> freed{0}, here{0};
    for (int i = 0; i < 50; i++) {
        std::vector<std::unique_ptr<probe>> batch;
        for (int j = 0; j < 20; j++)
            batch.push_back(std::unique_ptr<probe>(new probe{&freed, &here, std::this_thread::get_id()}));
        // The batch is moved out, so the local vector destroys nothing itself; 50 batches of 20
        // make 1000 probes.
        kv_dispose_value(std::move(batch));
    }
    // After the flush all 1000 destructors are expected to have run, and none of them on this
    // thread.
    kv_dispose_flush();
    EXPECT_EQ(1000, freed.load());
    EXPECT_EQ(0, here.load());
}
