// The display-free half of imaging: status loader, cell texts, the keep hook
// and the merge it drives, which state allows which action, the kv_img
// command lines, the image configuration document and the start kv_img_start
// prepares.
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "imageObject.h"
#include "kv_json.h"
#include "kv_merge.h"
#include "test_support.h"

namespace {

// Converts a wxString to a UTF-8 std::string so that gtest compares and prints plain bytes.
std::string s(const wxString &text)
{
    return text.utf8_string();
}

// Decodes JSON text into a kv_json_obj that lives as long as the Doc; the length passed counts the
// terminating NUL.
struct Doc {
    explicit Doc(const std::string &text)
    {
        EXPECT_EQ(0, kv_json_obj_decode(&obj, text.c_str(), text.size() + 1)) << text;
    }
    ~Doc() { kv_json_obj_free(&obj); }
    kv_json_obj *obj = nullptr;
};

// Builds an image record named "img" with the fields the cell texts read; the rate defaults to 0.
imageObject image(const char *status, uint64_t offset, uint64_t length, uint64_t bps = 0)
{
    imageObject i;
    i.name = "img";
    i.status = status;
    i.offset = offset;
    i.length = length;
    i.readBps = bps;
    return i;
}

// Returns the keys in the map's iteration order. The loader cases expect them sorted, for example
// "a" before "b" even though the JSON lists "b" first.
std::vector<std::string> keys(const kv_image_map &map)
{
    std::vector<std::string> out;
    for (auto &entry : map)
        out.push_back(entry.first);
    return out;
}

// Encodes doc into heap text, copies it out and releases the buffer with free(); a null text gives
// an empty string.
std::string encoded(kv_json_obj *doc)
{
    char *text = nullptr;
    size_t length = 0;
    EXPECT_EQ(0, kv_json_obj_encode_(doc, &text, &length));
    std::string out(text ? text : "");
    free(text);
    return out;
}

}  // namespace

// ---- cells

TEST(ImageCells, PercentProgressAndPercentText)
{
    // percent is offset / length as a truncated whole percent and 0 when length is 0: 50 of 200
    // gives 25, and 199 of 200 gives 99. progress equals percent except when the status is exactly
    // "completed", where it is 100. A huge ratio stops at INT_MAX, and UINT64_MAX - 1 of
    // UINT64_MAX gives 100 because both values become the same double.
    struct {
        const char *status;
        uint64_t offset, length;
        int percent, progress;
        const char *text;
    } cases[] = {
        {"started", 50, 200, 25, 25, "25%"},
        {"started", 0, 0, 0, 0, "0%"},          // length 0: 0, whatever the offset
        {"started", 10, 0, 0, 0, "0%"},
        {"stopped", 199, 200, 99, 99, "99%"},   // truncated, never rounded up
        {"started", 200, 200, 100, 100, "100%"},
        {"started", 300, 200, 150, 150, "150%"},  // not clamped: the bar draws full
        {"completed", 0, 0, 0, 100, "100%"},      // completed: 100 whatever the numbers
        {"completed", 1, 200, 0, 100, "100%"},
        {"Completed", 1, 200, 0, 0, "0%"},        // states are compared exactly
        {"started", UINT64_MAX, 1, INT_MAX, INT_MAX, "2147483647%"},
        {"started", UINT64_MAX - 1, UINT64_MAX, 100, 100, "100%"},  // double precision
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.offset) + "/" + std::to_string(c.length));
        const imageObject i = image(c.status, c.offset, c.length);
        EXPECT_EQ(kv_image_percent(i), c.percent);
        EXPECT_EQ(kv_image_progress(i), c.progress);
        EXPECT_EQ(s(kv_image_percent_text(i)), c.text);
    }
}

TEST(ImageCells, ReadRateThresholds)
{
    // Each unit steps up at 1024 of the unit below, and whole units are truncated. 1048575 B/s is
    // about 1023.999 KB/s and shows as 1023 KB/s; UINT64_MAX B/s is just under 2^34 GB/s and shows
    // as 17179869183 GB/s.
    struct {
        uint64_t bps;
        const char *text;
    } cases[] = {
        {0, "0 B/s"},
        {512, "512 B/s"},
        {1023, "1023 B/s"},
        {1024, "1 KB/s"},
        {1048575, "1023 KB/s"},
        {1048576, "1 MB/s"},
        {3145728, "3 MB/s"},
        {1073741823, "1023 MB/s"},
        {1073741824, "1 GB/s"},
        {UINT64_MAX, "17179869183 GB/s"},
    };
    for (auto &c : cases)
        EXPECT_EQ(s(kv_read_rate_text(c.bps)), c.text) << c.bps;
    // the download cell is empty once completed
    EXPECT_EQ(s(kv_image_download_text(image("started", 0, 1, 2048))), "2 KB/s");
    EXPECT_EQ(s(kv_image_download_text(image("completed", 0, 1, 2048))), "");
}

TEST(ImageCells, RemainingTime)
{
    // Remaining time is (length - offset) / rate seconds, shown as h:mm:ss with hours that do not
    // wrap. 150 bytes left at 3 B/s gives 0:00:50, and 360059 s gives 100 hours, 0 minutes and 59
    // seconds. No rate, an offset past the length, or a completed image gives an empty cell.
    struct {
        imageObject image;
        const char *text;
    } cases[] = {
        {image("started", 0, 3600, 1), "1:00:00"},
        {image("started", 50, 200, 3), "0:00:50"},
        {image("started", 0, 359999 + 60, 1), "100:00:59"},
        {image("started", 200, 200, 5), "0:00:00"},
        {image("started", 0, 1000, 0), ""},    // no rate: unknown
        {image("started", 300, 200, 5), ""},   // past the end: unknown
        {image("completed", 0, 1000, 10), ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(s(kv_image_remaining_text(c.image)), c.text)
            << s(c.image.status) << " " << c.image.offset << "/" << c.image.length << " at " << c.image.readBps;
}

// Elapsed counts from when this console first saw the image running, and
// stops when it is first seen stopped or completed; a restart counts anew.
TEST(ImageCells, ElapsedFollowsTheStatesSeen)
{
    imageObject first = image("started", 0, 100);
    // A first sighting at time 1000 with a started status starts the clock.
    kv_image_first_seen(first, 1000);
    EXPECT_EQ(s(kv_image_elapsed_text(first)), "0:00:00");

    // changed is what keep answers, meaning whether anything shown changed. At 1003 the elapsed
    // time is 3 s; at 1003.5 it still shows 3 s, so nothing changed. "reconnecting" keeps
    // counting. The image completes at 4700 after 3700 s, which shows 1:01:40 and then stays
    // frozen. A restart at 9200 resets the clock, so 9265 shows 65 s, 0:01:05.
    struct {
        const char *status;  // of the next answer
        double at;
        const char *elapsed;
        bool changed;
    } steps[] = {
        {"started", 1003, "0:00:03", true},
        {"started", 1003.5, "0:00:03", false},  // same answer, same second: nothing to redraw
        {"reconnecting", 1010, "0:00:10", true},
        {"started", 4600, "1:00:00", true},
        {"completed", 4700, "1:01:40", true},
        {"completed", 9000, "1:01:40", false},
        {"stopped", 9100, "1:01:40", true},  // the status changed, the time did not
        {"started", 9200, "0:00:00", true},  // a restart images from the start again
        {"started", 9265, "0:01:05", true},
    };
    for (auto &step : steps) {
        SCOPED_TRACE(std::string(step.status) + " at " + std::to_string(step.at));
        imageObject fresh = image(step.status, 0, 100);
        EXPECT_EQ(kv_image_keep(first, &fresh, step.at), step.changed);
        EXPECT_EQ(s(kv_image_elapsed_text(first)), step.elapsed);
    }

    // first seen when already done: never seen running, no elapsed time
    imageObject done = image("completed", 100, 100);
    // Seen first as completed, the image never starts the clock, so its elapsed cell stays empty
    // even after keep.
    kv_image_first_seen(done, 50);
    EXPECT_EQ(s(kv_image_elapsed_text(done)), "");
    imageObject again = done;
    EXPECT_FALSE(kv_image_keep(done, &again, 60));
    EXPECT_EQ(s(kv_image_elapsed_text(done)), "");
}

// ---- loading and merging

TEST(ImageStatus, LoaderTakesEveryObjectMemberAndReportsTheRest)
{
    // Every member whose value is an object becomes an entry named by its key, even when its
    // number fields are missing or bad; each missing or unconvertible number gives one report. A
    // member that is not an object is reported with its key and skipped. An empty key is reported
    // by the member's position, for example 1 when it is the second member.
    struct {
        const char *json;
        std::vector<std::string> names;
        std::vector<std::string> reports;
    } cases[] = {
        {"{}", {}, {}},
        {R"({"b":{"status":"started","offset":"1","length":"2","read_bps":"3","image_info":"i"},"a":{}})",
         {"a", "b"},
         {"failed to get number string by key offset", "failed to get number string by key length",
          "failed to get number string by key read_bps"}},
        // not an object: skipped with its key
        {R"({"x":1,"y":{"offset":"0","length":"0","read_bps":"0"},"z":"text"})",
         {"y"},
         {"failed to get object -- x", "failed to get object -- z"}},
        // numbers must be decimal text: a JSON number or a sign is 0, reported
        {R"({"n":{"offset":5,"length":"-1","read_bps":" 7"}})",
         {"n"},
         {"failed to get number string by key offset", "failed to convert -1 to uint64_t",
          "failed to convert  7 to uint64_t"}},
        // names are taken as they are: blanks, quotes, non-ASCII
        {R"({"case 7 'a'":{"offset":"0","length":"0","read_bps":"0"},"\u00e9":{"offset":"0","length":"0","read_bps":"0"}})",
         {"case 7 'a'", "\xc3\xa9"},
         {}},
        // one odd member costs only itself, whatever its place
        {R"({"":{"status":"started","offset":"1","length":"2","read_bps":"3"},"a":{"offset":"0","length":"0","read_bps":"0"}})",
         {"a"},
         {"failed to get key -- 0"}},
        {R"({"a":{"offset":"0","length":"0","read_bps":"0"},"":{},"x":[],"b":{"offset":"0","length":"0","read_bps":"0"}})",
         {"a", "b"},
         {"failed to get key -- 1", "failed to get object -- x"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.json);
        SyserrCapture reports;
        Doc doc(c.json);
        kv_image_map map;
        // The loader returns 0 even when it has reported some members.
        EXPECT_EQ(0, kv_image_status_load(doc.obj, map));
        EXPECT_EQ(keys(map), c.names);
        EXPECT_EQ(reports.messages(), c.reports);
        for (auto &entry : map)
            EXPECT_EQ(s(entry.second->name), entry.first);
    }

    // Checks how members map to fields: image_info fills info, read_bps fills readBps and reason
    // fills reason.
    Doc doc(R"({"b":{"status":"started","offset":"50","length":"200","read_bps":"3145728","image_info":"imaging",
                     "reason":"why"}})");
    kv_image_map map;
    kv_image_status_load(doc.obj, map);
    const imageObject &b = *map.at("b");
    EXPECT_EQ(s(b.status), "started");
    EXPECT_EQ(s(b.info), "imaging");
    EXPECT_EQ(s(b.reason), "why");
    EXPECT_EQ(b.offset, 50u);
    EXPECT_EQ(b.length, 200u);
    EXPECT_EQ(b.readBps, 3145728u);
}

TEST(ImageStatus, AnswerThatIsNoObjectListsNothingAndSaysSo)
{
    // A top-level array, empty or not, is refused as a whole: the result is 1, the map stays empty
    // and there is one report.
    for (const char *json : {R"([{"a":{"offset":"0","length":"0","read_bps":"0"}}])", "[]", R"(["a", "b"])"}) {
        SCOPED_TRACE(json);
        SyserrCapture reports;
        Doc doc(json);
        ASSERT_NE(doc.obj, nullptr);
        kv_image_map map;
        EXPECT_EQ(1, kv_image_status_load(doc.obj, map));
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(reports.messages(),
                  std::vector<std::string>{"failed to get array -- the answer is not a JSON object"});
    }
}

TEST(ImageStatus, LoaderReportsUnderItsOwnName)
{
    SyserrCapture reports;
    Doc doc(R"({"x":1})");
    kv_image_map map;
    kv_image_status_load(doc.obj, map);
    // reports() keeps the full text of each report, and here that text must name the loader
    // function.
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_NE(reports.reports()[0].find("kv_image_status_load"), std::string::npos) << reports.reports()[0];
}

// The keep hook takes the new state and numbers, never the name nor the
// text of the "info" cell; rows of images that stay keep their records.
TEST(ImageStatus, MergeKeepsRecordsAndTheInfoCellTakesTheRest)
{
    // Loads an answer into a fresh map. The Doc is freed on return, while the map keeps its own
    // records.
    auto load = [](const char *json) {
        Doc doc(json);
        kv_image_map map;
        kv_image_status_load(doc.obj, map);
        return map;
    };
    // keep is called with time 0 for each key found both in the page and in the answer.
    auto keep = [](imageObject &kept, const imageObject *fresh) { return kv_image_keep(kept, fresh, 0); };
    kv_image_map page;
    kv_image_map first = load(R"({"c":{"status":"staged","image_info":"staged","offset":"0","length":"8","read_bps":"0"},
                                  "a":{"status":"stopped","image_info":"old","offset":"2","length":"8","read_bps":"0"}})");
    // The first merge into an empty page adds both records in key order, "a" before "c".
    auto added = kv_merge_by_key(page, first, keep);
    ASSERT_EQ(added.added.size(), 2u);
    EXPECT_EQ(s(added.added[0]->name), "a");  // key order
    // c points at the record held by the page; the checks after the second merge show that the
    // merge updated this same object instead of replacing it.
    imageObject *c = page.at("c").get();

    kv_image_map second = load(R"({"d":{"offset":"0","length":"0","read_bps":"0"},
                                   "c":{"status":"completed","image_info":"md5 0123","offset":"8","length":"8","read_bps":"0"},
                                   "b":{"offset":"0","length":"0","read_bps":"0"}})");
    // Against the page {a, c}, the answer {b, c, d} removes a, adds b and d, and updates c.
    auto merged = kv_merge_by_key(page, second, keep);
    ASSERT_EQ(merged.removed.size(), 1u);
    EXPECT_EQ(s(merged.removed[0]->name), "a");
    ASSERT_EQ(merged.added.size(), 2u);
    EXPECT_EQ(s(merged.added[0]->name), "b");  // b before d, after the kept rows
    EXPECT_EQ(s(merged.added[1]->name), "d");
    ASSERT_EQ(merged.updated.size(), 1u);
    EXPECT_EQ(merged.updated[0], c);
    EXPECT_EQ(page.at("c").get(), c);
    EXPECT_EQ(s(c->status), "completed");
    EXPECT_EQ(s(c->info), "md5 0123");
    EXPECT_EQ(c->offset, 8u);

    // the same answer again changes nothing that is shown
    kv_image_map third = load(R"({"d":{"offset":"0","length":"0","read_bps":"0"},
                                  "c":{"status":"completed","image_info":"md5 0123","offset":"8","length":"8","read_bps":"0"},
                                  "b":{"offset":"0","length":"0","read_bps":"0"}})");
    EXPECT_FALSE(kv_merge_by_key(page, third, keep).changed());
}

// ---- actions

TEST(ImageActions, AllowedStates)
{
    // Status texts are matched exactly, so a change of case or a trailing blank makes a state
    // unknown, and an unknown state allows nothing. stop fits started and reconnecting, restart
    // only stopped, and remove fits staged, stopped and completed.
    struct {
        const char *status;
        bool stop, restart, remove;
    } table[] = {
        {"staged", false, false, true},
        {"started", true, false, false},
        {"reconnecting", true, false, false},
        {"stopped", false, true, true},
        {"completed", false, false, true},
        {"Started", false, false, false},
        {"stopped ", false, false, false},
        {"", false, false, false},
        {"failed", false, false, false},
    };
    for (auto &row : table) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(kv_image_allows(kvImageAction::stop, row.status), row.stop);
        EXPECT_EQ(kv_image_allows(kvImageAction::restart, row.status), row.restart);
        EXPECT_EQ(kv_image_allows(kvImageAction::remove, row.status), row.remove);
    }
}

TEST(ImageActions, CommandLines)
{
    // The tool path holds a blank, so both forms must quote it.
    const wxString tool = "/opt/kv tools/kv_img";
    // line() puts the tool path and each value given with -n or -c in single quotes, and a quote
    // inside a value becomes '\''; "$(id)" therefore stays quoted text. restart and start add -d
    // -v, and a start with recovery also adds -r.
    struct {
        kv_command command;
        const char *line;
        const char *display;
    } cases[] = {
        {kv_img_status_command(tool), "'/opt/kv tools/kv_img' status --json", "'/opt/kv tools/kv_img' status --json"},
        {kv_img_action_command(kvImageAction::stop, tool, "case 1"), "'/opt/kv tools/kv_img' stop -n 'case 1'",
         "'/opt/kv tools/kv_img' stop -n 'case 1'"},
        {kv_img_action_command(kvImageAction::restart, tool, "it's"),
         "'/opt/kv tools/kv_img' restart -n 'it'\\''s' -d -v", "'/opt/kv tools/kv_img' restart -n 'it'\\''s' -d -v"},
        {kv_img_action_command(kvImageAction::remove, tool, "$(id)"), "'/opt/kv tools/kv_img' remove -n '$(id)'",
         "'/opt/kv tools/kv_img' remove -n '$(id)'"},
        {kv_img_start_command(tool, "/c/image/a b/json", false),
         "'/opt/kv tools/kv_img' start -c '/c/image/a b/json' -d -v", "'/opt/kv tools/kv_img' start -c '/c/image/a b/json' -d -v"},
        {kv_img_start_command(tool, "/c/image/a/json", true), "'/opt/kv tools/kv_img' start -c '/c/image/a/json' -d -v -r",
         "'/opt/kv tools/kv_img' start -c /c/image/a/json -d -v -r"},
    };
    // the display form quotes only what would read ambiguously
    for (auto &c : cases) {
        EXPECT_EQ(s(c.command.line()), c.line);
        EXPECT_EQ(s(c.command.display()), c.display);
    }
}

// ---- the image configuration document

TEST(ImageDocument, ThreeSectionsOfStringsSortedAndIndented)
{
    // The fields carry newlines, a tab, double quotes, backslashes and non-ASCII bytes so that the
    // expected text checks the JSON escaping.
    kvImageFields f;
    f.caseNumber = "2026-117";
    f.evidenceNumber = "E-4";
    f.examinerName = wxString::FromUTF8("J\xc3\xb6rg");
    f.uniqueDescription = "first line\nsecond \"line\"";
    f.notes = "tab\there\n";
    f.subject = "10.20.0.10:3262/sub";
    f.target = "\\\\.\\C:";
    f.hash = "md5 & sha1";
    f.imageName = "dc02 c";
    f.imagePath = "/srv/images";
    kv_json_obj *doc = nullptr;
    ASSERT_EQ(0, kv_image_document(f, &doc));
    // Members are grouped into three sections, sorted by key inside each one and indented four
    // blanks per level. Escaping doubles each backslash, so the three backslashes of the target
    // become six.
    EXPECT_EQ(encoded(doc), "{\n"
                            "    \"ewf\": {\n"
                            "        \"case_number\": \"2026-117\",\n"
                            "        \"evidence_number\": \"E-4\",\n"
                            "        \"examiner_name\": \"J\xc3\xb6rg\",\n"
                            "        \"notes\": \"tab\\there\\n\",\n"
                            "        \"unique_description\": \"first line\\nsecond \\\"line\\\"\"\n"
                            "    },\n"
                            "    \"imager\": {\n"
                            "        \"hash\": \"md5 & sha1\",\n"
                            "        \"image_name\": \"dc02 c\",\n"
                            "        \"image_path\": \"/srv/images\"\n"
                            "    },\n"
                            "    \"korvane\": {\n"
                            "        \"subject\": \"10.20.0.10:3262/sub\",\n"
                            "        \"target\": \"\\\\\\\\.\\\\C:\"\n"
                            "    }\n"
                            "}");
    kv_json_obj_free(&doc);

    // empty fields are empty strings, not missing members
    ASSERT_EQ(0, kv_image_document(kvImageFields(), &doc));
    const std::string empty = encoded(doc);
    EXPECT_NE(empty.find("\"notes\": \"\""), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"target\": \"\""), std::string::npos) << empty;
    kv_json_obj_free(&doc);

    // the out variable must be empty
    SyserrCapture reports;
    // Any non-null value marks the out variable as taken; here it points at f, and the call must
    // refuse with 1 and one report.
    kv_json_obj *taken = reinterpret_cast<kv_json_obj *>(&f);
    EXPECT_EQ(1, kv_image_document(f, &taken));
    EXPECT_EQ(reports.messages(), std::vector<std::string>{"failed to create object"});
}

// ---- kv_img_start

namespace {

// Builds the document for an image name with a fixed path and notes that hold a newline; tests
// build it again to compare with the file that was written.
kv_json_obj *newDocument(const char *name)
{
    kvImageFields f;
    f.imageName = name;
    f.imagePath = "/srv/images";
    f.notes = "a\nb";
    kv_json_obj *doc = nullptr;
    EXPECT_EQ(0, kv_image_document(f, &doc));
    return doc;
}

// Fixture for kv_img_start. Each test gets its own scratch directory and points the cache-root
// variable at a "korvane" folder inside it that does not exist yet; EnvGuard restores the variable
// afterwards.
class ImageStart : public ::testing::Test {
protected:
    ScratchDir scratch{"kv-image-start-"};
    EnvGuard env{KV_CACHE_ROOT_VARIABLE};
    std::string root;
    // the last start prepared, and the hook run once its document is written
    kvImageStart prepared;
    // Empty unless a test sets it; every start() call passes it on.
    std::function<void()> written;

    void SetUp() override
    {
        root = scratch / "korvane";
        setenv(KV_CACHE_ROOT_VARIABLE, root.c_str(), 1);
    }
    // Builds the document for name, runs kv_img_start with it and frees it. The prepared start
    // lands in prepared, and the return code is passed back.
    int start(const char *name, bool recover)
    {
        kv_json_obj *doc = newDocument(name);
        const int rc = kv_img_start("kv_img", doc, "/srv/images", wxString::FromUTF8(name), recover, &prepared, written);
        kv_json_obj_free(&doc);
        return rc;
    }
};

}  // namespace

TEST_F(ImageStart, WritesTheDocumentAtomicallyAndGivesTheStart)
{
    struct {
        const char *name;
        bool recover;
        // line holds %s where the cache root goes; wxString::Format fills it in.
        const char *line;
    } cases[] = {
        {"plain", false, "'kv_img' start -c '%s/image/plain/json' -d -v"},
        {"with space", true, "'kv_img' start -c '%s/image/with space/json' -d -v -r"},
        {"it's", false, "'kv_img' start -c '%s/image/it'\\''s/json' -d -v"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyserrCapture reports;
        EXPECT_EQ(0, start(c.name, c.recover));
        EXPECT_TRUE(prepared.ready());
        EXPECT_TRUE(reports.messages().empty());
        EXPECT_TRUE(prepared.command.valid());
        EXPECT_EQ(s(prepared.command.line()), s(wxString::Format(c.line, root)));
        const std::string path = root + "/image/" + c.name + "/json";
        EXPECT_EQ(prepared.document, path);
        kv_json_obj *doc = newDocument(c.name);
        // The file must hold exactly the encoding of the same document built again.
        EXPECT_EQ(read_file(path), encoded(doc));
        kv_json_obj_free(&doc);
        // nothing but the document: the temporary file went by rename
        EXPECT_EQ(list_dir(root + "/image/" + c.name), std::vector<std::string>{"json"});
    }
}

TEST_F(ImageStart, TakenNameLeavesTheDocumentAndGivesNoStart)
{
    ASSERT_EQ(0, start("taken", false));
    const std::string path = root + "/image/taken/json";
    write_file(path, "the examiner's first document");
    SyserrCapture reports;
    ASSERT_TRUE(prepared.ready());
    // A second start under a name whose document exists returns 1, even with recovery asked for.
    EXPECT_EQ(1, start("taken", true));
    // the start prepared before is not handed out again
    EXPECT_FALSE(prepared.ready());
    EXPECT_FALSE(prepared.command.valid());
    EXPECT_EQ(reports.messages(), std::vector<std::string>{"image name already exist -- " + path});
    // The existing document keeps its content.
    EXPECT_EQ(read_file(path), "the examiner's first document");
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_NE(reports.reports()[0].find("kv_img_start"), std::string::npos);
}

TEST_F(ImageStart, NameThatIsNotOnePathComponentIsRefusedBeforeAnythingIsWritten)
{
    // Each name is empty, a special component or more than one component; the report quotes the
    // name in single quotes.
    for (const char *name : {"", ".", "..", "a/b", "/abs", "../escape"}) {
        SCOPED_TRACE(name);
        SyserrCapture reports;
        EXPECT_EQ(1, start(name, false));
        EXPECT_FALSE(prepared.ready());
        EXPECT_FALSE(prepared.command.valid());
        EXPECT_EQ(reports.messages(),
                  std::vector<std::string>{std::string("image name is not a single path component -- '") + name + "'"});
        // The name is checked before any directory is made, so the cache root is never created.
        EXPECT_FALSE(exists(root));
    }
}

TEST_F(ImageStart, UnusableRootGivesOneReportWithPathAndReason)
{
    // A regular file and a symlink to a directory give roots that exist but are not usable
    // directories.
    make_entry(scratch / "file", 0600);
    symlink(scratch.path().c_str(), (scratch / "link").c_str());
    struct {
        std::string root;
        std::string reason;
    } cases[] = {
        {scratch / "missing/korvane", "No such file or directory"},
        {scratch / "file", "not a directory"},
        {scratch / "link", "a symbolic link, not a directory"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.root);
        setenv(KV_CACHE_ROOT_VARIABLE, c.root.c_str(), 1);
        SyserrCapture reports;
        EXPECT_EQ(1, start("x", false));
        EXPECT_FALSE(prepared.ready());
        EXPECT_EQ(reports.messages(), std::vector<std::string>{"image cache root unusable -- " + c.root + ": " + c.reason});
    }
    if (geteuid() != 0) {  // root may write anywhere
        // Mode 0500 leaves the directory readable and enterable but not writable.
        make_entry(scratch / "readonly", 0500, true);
        setenv(KV_CACHE_ROOT_VARIABLE, (scratch / "readonly").c_str(), 1);
        SyserrCapture reports;
        EXPECT_EQ(1, start("x", false));
        EXPECT_FALSE(prepared.ready());
        EXPECT_EQ(reports.messages(),
                  std::vector<std::string>{"image cache root unusable -- " + scratch / "readonly" + ": Permission denied"});
    }
}

TEST_F(ImageStart, MissingRootIsCreatedAndTheVariableFallsBackToTheDefault)
{
    EXPECT_EQ(0, start("x", false));
    EXPECT_TRUE(prepared.ready());
    struct stat st;
    // The root did not exist before this start, so the start must have created it.
    ASSERT_EQ(0, stat(root.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // An empty variable falls back to the default, just as an unset one does.
    setenv(KV_CACHE_ROOT_VARIABLE, "", 1);
    EXPECT_EQ(kv_image_cache_root(), "/var/lib/korvane");
    unsetenv(KV_CACHE_ROOT_VARIABLE);
    EXPECT_EQ(kv_image_cache_root(), "/var/lib/korvane");
    setenv(KV_CACHE_ROOT_VARIABLE, "/tmp/elsewhere", 1);
    EXPECT_EQ(kv_image_cache_root(), "/tmp/elsewhere");
}

// The verb withdraws a start the queue refused: the name is free again.
TEST_F(ImageStart, WithdrawnStartLeavesTheNameFree)
{
    ASSERT_EQ(0, start("x", false));
    ASSERT_TRUE(prepared.ready());
    // Withdrawing removes the document and, when nothing else is left in it, the name folder.
    kv_img_start_withdraw(prepared);
    EXPECT_FALSE(exists(root + "/image/x/json"));
    EXPECT_FALSE(exists(root + "/image/x"));
    EXPECT_TRUE(exists(root + "/image"));  // shared with the other examiners
    SyserrCapture reports;
    EXPECT_EQ(0, start("x", false));
    EXPECT_TRUE(prepared.ready());
    EXPECT_TRUE(reports.messages().empty());

    // a folder that holds more than the document keeps it, and nothing
    // outside the document goes
    write_file(root + "/image/x/notes", "kept");
    // Only json is removed; the folder stays because it still holds notes.
    kv_img_start_withdraw(prepared);
    EXPECT_FALSE(exists(root + "/image/x/json"));
    EXPECT_EQ(read_file(root + "/image/x/notes"), "kept");
    // a start that was never prepared withdraws nothing
    kv_img_start_withdraw(kvImageStart());
    EXPECT_EQ(read_file(root + "/image/x/notes"), "kept");
}

// Once the document is written the start is handed out, even when leaving
// the cache directories fails afterwards: the verb then queues it and marks
// the subject busy.
TEST_F(ImageStart, FailureToLeaveTheDirectoriesAfterWritingStillGivesTheStart)
{
    // take the directory locks away under the cache handle once the
    // document is written: their unlock then fails
    written = [this] {
        // Runs once the document is written. It finds every open descriptor of this process whose
        // /proc link points at the name folder and closes it, so the start's later step on that
        // folder fails.
        const std::string named = root + "/image/x";
        ASSERT_TRUE(exists(named + "/json"));
        DIR *fds = opendir("/proc/self/fd");
        ASSERT_NE(fds, nullptr);
        std::vector<int> close_these;
        while (dirent *entry = readdir(fds)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink adds no NUL, so the target text is built from its length n.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, n) == named)
                close_these.push_back(atoi(entry->d_name));
        }
        closedir(fds);
        // An ASSERT in the hook returns only from the hook.
        ASSERT_FALSE(close_these.empty());
        for (int fd : close_these)
            close(fd);
    };
    SyserrCapture reports;
    // The failure after the write makes the start return 1, yet prepared is ready and carries the
    // full command line.
    EXPECT_EQ(1, start("x", false));
    EXPECT_TRUE(prepared.ready());
    EXPECT_EQ(s(prepared.command.line()), s("'kv_img' start -c '" + root + "/image/x/json' -d -v"));
    EXPECT_TRUE(reports.has("failed to pop name directory")) << ::testing::PrintToString(reports.messages());
}

// ---- a cache root shared by the examiners of one group

namespace {

// Two examiners of one group, as numeric ids (no accounts needed).
const unsigned kGroup = 61710, kExaminer = 61711, kOther = 61712;

// Formats a mode and an owner as "mode uid:group", the form that mode_of results are compared
// against.
std::string owner(const char *mode, unsigned uid)
{
    return std::string(mode) + " " + std::to_string(uid) + ":" + std::to_string(kGroup);
}

// One start as an examiner (umask 002, so that only the modes the console
// sets count): "queued", or the reports of the refusal.
std::string startAs(unsigned uid, const std::string &name)
{
    // The result is "queued" only when the start returned 0 with a ready, valid command; each
    // report follows, joined by " | ".
    return run_as(uid, kGroup, 002, [&] {
        SyserrCapture reports;
        kv_json_obj *doc = newDocument(name.c_str());
        kvImageStart prepared;
        // No hook is passed here.
        const int rc = kv_img_start("kv_img", doc, "/srv/images", wxString::FromUTF8(name), false, &prepared);
        kv_json_obj_free(&doc);
        std::string out = rc == 0 && prepared.ready() && prepared.command.valid() ? "queued" : "";
        for (const std::string &m : reports.messages())
            out += (out.empty() ? "" : " | ") + m;
        return out;
    });
}

}  // namespace

// The root as the package makes it: root:korvane 2770, image/ 3770.
TEST_F(ImageStart, ExaminersOfOneGroupShareTheRootButNeverEachOthersFolders)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users of one group";
    struct Step {
        unsigned user;
        std::string name;
        std::string result;  // "queued" or the reports; %R stands for the root
    };
    struct Case {
        const char *what;
        const char *imageMode;  // null: no image folder yet
        std::function<void(const std::string &image)> before;
        std::vector<Step> steps;
        // Each case sets up the shared root, optionally an image folder of the given mode, runs
        // before as the other examiner, then runs the steps in order and checks the modes left
        // below the root, where "missing" means absent. A 256-byte name is refused and leaves
        // image/ as it was. A folder planted with 0770 shows 2770 because it inherits the setgid
        // bit of image/.
        std::vector<std::pair<std::string, std::string>> modes;  // below the root
    } cases[] = {
        {"a failed start keeps the shared image folder",
         "3770",
         nullptr,
         {{kExaminer, std::string(256, 'n'), "image name is too long -- 256 bytes, at most 255"},
          {kOther, "b", "queued"}},
         {{"image", owner("3770", 0)}, {"image/b", owner("2750", kOther)}}},
        {"a missing image folder is made shared and sticky, every name folder its examiner's alone",
         nullptr,
         nullptr,
         {{kExaminer, "a", "queued"}, {kOther, "b", "queued"}},
         {{"image", owner("3770", kExaminer)}, {"image/a", owner("2750", kExaminer)}, {"image/b", owner("2750", kOther)}}},
        {"a name folder planted by another member is refused",
         "3770",
         [](const std::string &image) {
             run_as(kOther, kGroup, 0, [&] { return std::to_string(mkdir((image + "/c").c_str(), 0770)); });
         },
         {{kExaminer, "c", "image name folder belongs to another user -- %R/image/c"}},
         {{"image/c", owner("2770", kOther)}, {"image/c/json", "missing"}}},
        {"another examiner's image name is refused",
         "3770",
         nullptr,
         {{kExaminer, "d", "queued"}, {kOther, "d", "image name folder belongs to another user -- %R/image/d"}},
         {{"image/d", owner("2750", kExaminer)}}},
        {"a link in place of the name folder is refused",
         "3770",
         [](const std::string &image) {
             run_as(kOther, kGroup, 0, [&] { return std::to_string(symlink("/tmp", (image + "/l").c_str())); });
         },
         {{kExaminer, "l", "image name folder unusable -- %R/image/l: a symbolic link, not a directory"}},
         {{"image/l", "0777 " + std::to_string(kOther) + ":" + std::to_string(kGroup)}}},
        {"a shared image folder without the sticky bit is refused",
         "2770",
         nullptr,
         {{kExaminer, "e", "image folder unusable -- %R/image: other users may write it but it is not sticky"}},
         {{"image", owner("2770", 0)}, {"image/e", "missing"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("kv-image-shared-");
        // Mode 0755 lets the examiners' ids pass through the scratch directory to the root.
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
        const std::string shared = dir / "korvane";
        setenv(KV_CACHE_ROOT_VARIABLE, shared.c_str(), 1);
        ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
        ASSERT_EQ(0, chown(shared.c_str(), 0, kGroup));
        // Mode 02770 makes the root group-writable and setgid, so entries made in it get kGroup.
        ASSERT_EQ(0, chmod(shared.c_str(), 02770));
        if (c.imageMode) {
            const std::string image = shared + "/image";
            ASSERT_EQ(0, mkdir(image.c_str(), 0700));
            ASSERT_EQ(0, chown(image.c_str(), 0, kGroup));
            ASSERT_EQ(0, chmod(image.c_str(), std::stoul(c.imageMode, nullptr, 8)));
        }
        if (c.before)
            c.before(shared + "/image");
        for (const Step &step : c.steps) {
            std::string expected = step.result;
            // Replaces every %R with the shared root.
            for (size_t at; (at = expected.find("%R")) != std::string::npos;)
                expected.replace(at, 2, shared);
            // Only the first 8 bytes of the name go into the message, which keeps the 256-byte
            // name out of it.
            EXPECT_EQ(startAs(step.user, step.name), expected) << step.user << " " << step.name.substr(0, 8);
        }
        for (auto &m : c.modes)
            EXPECT_EQ(mode_of(shared + "/" + m.first), m.second) << m.first;
    }
}
