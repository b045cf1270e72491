// JSON helpers: format of the encoder, its growth rule, the NUL-counting
// decoder, number conventions, ownership of handles, messages, atomic files.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "kv_json.h"

using Messages = std::vector<std::string>;

namespace {

// Owns one object handle for a test.
struct Obj {
    // Null until the constructor fills it; the destructor frees it through kv_json_obj_free(&p),
    // which empties the variable, so a test may free p itself first without the destructor freeing
    // it twice.
    kv_json_obj *p = nullptr;
    // EXPECT rather than ASSERT, since a constructor cannot return early from the test; on failure
    // p stays null.
    Obj() { EXPECT_EQ(0, kv_json_obj_init(&p)); }
    explicit Obj(const std::string &text)
    {
        // The length passed counts the string's own NUL, because the decoder parses length minus
        // one bytes; the text "{}" is passed as 3.
        EXPECT_EQ(0, kv_json_obj_decode(&p, text.c_str(), text.size() + 1)) << text;
    }
    ~Obj() { kv_json_obj_free(&p); }
};

// Returns the encoded text with its terminator, since the length the encoder reports counts the
// NUL; the caller owns the buffer and releases it with free. A failing encode yields a marker text
// that no test expects.
std::string encode(kv_json_obj *obj)
{
    char *text = nullptr;
    size_t length = 0;
    if (kv_json_obj_encode_(obj, &text, &length))
        return "<failed>";
    // Copies by length, so the trailing NUL stays in the returned string.
    std::string out(text, length);
    free(text);
    return out;
}

}  // namespace

// "b" is added before "a" but printed after it, so the encoder orders members by key rather than
// by insertion.
TEST(Json, EncodesSortedWithFourSpacesAndCountsTheNul)
{
    ScratchDir dir;
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "b", 1));
    ASSERT_EQ(0, kv_json_obj_string(obj.p, "a", "x", 1));
    const std::string expected = "{\n    \"a\": \"x\",\n    \"b\": 1\n}";
    EXPECT_EQ(expected + std::string(1, '\0'), encode(obj.p));

    std::string path = dir / "doc.json";
    ASSERT_EQ(0, kv_json_obj_encode_file(obj.p, path.c_str()));
    // The file gets the text without the NUL and no newline is added after the closing brace.
    EXPECT_EQ(expected, read_file(path));  // no NUL, no final newline
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so the check also proves none
    // of them is set.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Only the document remains, so the temporary file used for the atomic write is gone.
    EXPECT_EQ(Messages{"doc.json"}, list_dir(dir.path()));  // no temporary left
}

// The totals sit at and just around 256 and 512; for 256 the value is 241 characters and the
// encoded text 257 bytes, so the terminator lands on the first byte past a multiple of 256.
TEST(Json, EncodedTextOfAnySizeKeepsItsTerminator)
{
    // {"k": "<v>"} over four lines is 15 characters plus the value
    for (size_t total : {255u, 256u, 257u, 511u, 512u, 6000u}) {
        Obj obj;
        std::string value(total - 15, 'v');
        ASSERT_EQ(0, kv_json_obj_string(obj.p, "k", value.data(), value.size()));
        std::string text = encode(obj.p);
        ASSERT_EQ(total + 1, text.size()) << total;
        EXPECT_EQ('\0', text.back());
        // strlen equal to the total shows there is no NUL before the end of the text.
        EXPECT_EQ(total, strlen(text.c_str()));
        EXPECT_NE(std::string::npos, text.find(value));
    }
}

// The result is the capacity plus the shortfall rounded up to whole multiples of the capacity: 256
// short by 257 needs two steps, 256 + 512 = 768; 512 short by 5000 needs ten, 512 + 5120 = 5632.
// Zero means no growth is possible, both when the sum overflows and when the capacity is zero.
TEST(Json, GrowthIsWholeMultiplesOfTheCapacity)
{
    struct Case {
        size_t capacity, shortfall, grown;
    } cases[] = {
        {256, 1, 512}, {256, 256, 512}, {256, 257, 768}, {256, 1000, 1280}, {512, 5000, 5632},
        {SIZE_MAX / 2 + 1, 1, 0},  // doubling overflows
        {0, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.grown, kv_json_grown_capacity(c.capacity, c.shortfall)) << c.capacity << " " << c.shortfall;
}

// Length 0 and 1 leave nothing to parse and fail without a message; length 9 parses the 8 bytes of
// {"a": 1} and ignores the X.
TEST(Json, DecodeParsesExactlyLengthMinusOneBytes)
{
    SyserrCapture syserr;
    const char *text = "{\"a\": 1}X";
    kv_json_obj *obj = nullptr;
    EXPECT_EQ(1, kv_json_obj_decode(&obj, text, 0));
    EXPECT_EQ(1, kv_json_obj_decode(&obj, text, 1));
    EXPECT_EQ(Messages{}, syserr.messages());  // quiet

    ASSERT_EQ(0, kv_json_obj_decode(&obj, text, 9));  // the X is the "terminator"
    uint64_t a = 0;
    EXPECT_EQ(0, kv_json_obj_get_number(obj, "a", &a));
    EXPECT_EQ(1u, a);
    // Decoding into a variable that already holds a handle fails quietly and leaves the handle in
    // place.
    EXPECT_EQ(1, kv_json_obj_decode(&obj, text, 9));  // variable not empty: quiet
    EXPECT_EQ(Messages{}, syserr.messages());
    kv_json_obj_free(&obj);

    // With length 10 the X is inside the parsed bytes, so decoding fails and the variable stays
    // null.
    EXPECT_EQ(1, kv_json_obj_decode(&obj, text, 10));  // now the X is parsed
    EXPECT_EQ(nullptr, obj);
    ASSERT_EQ(1u, syserr.messages().size());
    // rfind at position 0 is a starts-with test; the rest of the message comes from the parser.
    EXPECT_EQ(0u, syserr.messages()[0].rfind("failed to decode json; ", 0)) << syserr.messages()[0];
}

// A real, a string, a null and a missing key all fail quietly and leave the output at its starting
// 99.
TEST(Json, GetNumberTakesOnlyIntegers)
{
    SyserrCapture syserr;
    Obj obj("{\"int\": 3, \"real\": 3.0, \"text\": \"3\", \"null\": null}");
    struct Case {
        const char *key;
        int rc;
    } cases[] = {{"int", 0}, {"real", 1}, {"text", 1}, {"null", 1}, {"missing", 1}};
    for (const Case &c : cases) {
        uint64_t value = 99;
        EXPECT_EQ(c.rc, kv_json_obj_get_number(obj.p, c.key, &value)) << c.key;
        EXPECT_EQ(c.rc ? 99u : 3u, value) << c.key;
    }
    EXPECT_EQ(Messages{}, syserr.messages());
}

// Numbers are stored in signed 64-bit form, so the top bit and all-ones values must come back with
// the same bits.
TEST(Json, UnsignedBitsSurviveARoundTrip)
{
    for (uint64_t value : {uint64_t{0}, uint64_t{1} << 63, UINT64_MAX}) {
        Obj obj;
        ASSERT_EQ(0, kv_json_obj_number(obj.p, "n", value));
        // c_str() cuts the encoded text at its NUL; the Obj constructor then counts it again as
        // size()+1.
        Obj back(encode(obj.p).c_str());
        uint64_t got = 1;
        ASSERT_EQ(0, kv_json_obj_get_number(back.p, "n", &got));
        EXPECT_EQ(value, got);
    }
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "n", UINT64_MAX));
    // UINT64_MAX appears in the text as -1, its signed reading.
    EXPECT_NE(std::string::npos, encode(obj.p).find("\"n\": -1"));
}

// Number strings hold a decimal text; reading one accepts only plain digits within uint64_t, so a
// sign, a leading blank, an empty text, trailing letters and 2^64 are each refused by name.
TEST(Json, NumberStrings)
{
    SyserrCapture syserr;
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number_string(obj.p, "max", UINT64_MAX));
    const char *text = nullptr;
    size_t length = 0;
    ASSERT_EQ(0, kv_json_obj_get_string(obj.p, "max", &text, &length));
    EXPECT_EQ("18446744073709551615", std::string(text, length));

    Obj doc("{\"max\": \"18446744073709551615\", \"zero\": \"0\", \"junk\": \"12x\", \"empty\": \"\","
            " \"neg\": \"-1\", \"plus\": \"+5\", \"blank\": \" 7\", \"over\": \"18446744073709551616\","
            " \"num\": 5}");
    struct Case {
        const char *key;
        uint64_t value;  // expected when message is empty
        const char *message;
    } cases[] = {
        {"max", UINT64_MAX, ""},
        {"zero", 0, ""},
        {"junk", 0, "failed to convert 12x to uint64_t"},
        {"empty", 0, "failed to convert  to uint64_t"},
        {"neg", 0, "failed to convert -1 to uint64_t"},
        {"plus", 0, "failed to convert +5 to uint64_t"},
        {"blank", 0, "failed to convert  7 to uint64_t"},
        {"over", 0, "failed to convert 18446744073709551616 to uint64_t"},
        {"num", 0, "failed to get number string by key num"},
        {"missing", 0, "failed to get number string by key missing"},
    };
    for (const Case &c : cases) {
        // A capture for each case, so every case sees only its own messages.
        SyserrCapture each;
        uint64_t value = 42;
        int rc = kv_json_obj_get_number_string(doc.p, c.key, &value);
        // An empty expected message marks the cases that succeed; on failure the output keeps its
        // starting 42.
        if (*c.message) {
            EXPECT_EQ(1, rc) << c.key;
            EXPECT_EQ(42u, value) << c.key;
            EXPECT_EQ(Messages{c.message}, each.messages()) << c.key;
        } else {
            EXPECT_EQ(0, rc) << c.key;
            EXPECT_EQ(c.value, value) << c.key;
            EXPECT_EQ(Messages{}, each.messages()) << c.key;
        }
    }
}

// Zero here means the member is null; zero, an empty string, an empty object and a missing key all
// give 1.
TEST(Json, IsNullOnlyForANullMember)
{
    Obj obj("{\"n\": null, \"z\": 0, \"s\": \"\", \"o\": {}}");
    EXPECT_EQ(0, kv_json_obj_is_null(obj.p, "n"));
    for (const char *key : {"z", "s", "o", "missing"})
        EXPECT_EQ(1, kv_json_obj_is_null(obj.p, key)) << key;
}

// Unlike the encoder, the key list follows insertion order: "b" comes before "a".
TEST(Json, KeysInIterationOrder)
{
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "b", 1));
    ASSERT_EQ(0, kv_json_obj_null(obj.p, "a"));
    kv_json_arr *keys = nullptr;
    ASSERT_EQ(0, kv_json_obj_keys(obj.p, &keys));
    size_t count = 0;
    ASSERT_EQ(0, kv_json_arr_size(keys, &count));
    ASSERT_EQ(2u, count);
    const char *text = nullptr;
    size_t length = 0;
    ASSERT_EQ(0, kv_json_arr_get_string(keys, &text, &length, 0));
    EXPECT_EQ("b", std::string(text, length));
    ASSERT_EQ(0, kv_json_arr_get_string(keys, &text, &length, 1));
    EXPECT_EQ("a", std::string(text, length));

    SyserrCapture syserr;
    // Index 2 equals the count, so it is out of range and reported with the index.
    EXPECT_EQ(1, kv_json_arr_get_string(keys, &text, &length, 2));
    EXPECT_EQ(Messages{"failed to get string at index -- 2"}, syserr.messages());
    kv_json_arr_free(&keys);
}

// An empty key makes the whole listing fail with no array, because adding a zero-length string to
// an array is refused, as in the array string failures below.
TEST(Json, KeysWithAnEmptyKeyGiveNoArray)
{
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "a", 1));
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "", 2));
    SyserrCapture syserr;
    kv_json_arr *keys = nullptr;
    EXPECT_EQ(1, kv_json_obj_keys(obj.p, &keys));
    EXPECT_EQ(nullptr, keys);
    EXPECT_EQ((Messages{"invalid paramaters", "failed to add key to array -- "}), syserr.messages());
}

// The member walk of the loaders: every key in the object's order, the empty
// one included; anything but an object has no members to walk.
// A decoded text may hold an array too; only an object has members to read.
TEST(Json, HoldsObjectOnlyForAnObject)
{
    const struct {
        const char *text;
        bool object;
    } cases[] = {
        {"{}", true}, {"{\"a\": [1]}", true}, {"[]", false}, {"[{}]", false}, {"[{\"a\": 1}]", false},
    };
    for (const auto &c : cases) {
        kv_json_obj *doc = nullptr;
        // The decoder accepts an array at the top level; only kv_json_obj_holds_object tells the
        // two apart.
        ASSERT_EQ(0, kv_json_obj_decode(&doc, c.text, strlen(c.text) + 1)) << c.text;
        EXPECT_EQ(c.object, kv_json_obj_holds_object(doc)) << c.text;
        kv_json_obj_free(&doc);
    }
    // A null handle holds no object.
    EXPECT_FALSE(kv_json_obj_holds_object(nullptr));
}

// The walk takes only the object's own keys in its order, the empty one included; the empty key
// nested under "a" is not visited.
TEST(Json, EachKeyVisitsEveryKeyEvenTheEmptyOne)
{
    auto visit = [](const char *key, size_t length, void *context) {
        // The key is copied by its length, so an empty key still yields an entry.
        static_cast<Messages *>(context)->emplace_back(key, length);
    };
    const struct {
        const char *json;
        int rc;
        Messages keys;
    } cases[] = {
        {R"({"b": 1, "": 2, "a": {"": 3}})", 0, {"b", "", "a"}},
        {R"({"": null})", 0, {""}},
        {"{}", 0, {}},
        {R"([{"a": 1}, "b"])", 1, {}},
        {"[]", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        Obj obj(c.json);
        SyserrCapture syserr;
        Messages keys;
        EXPECT_EQ(c.rc, kv_json_obj_each_key(obj.p, visit, &keys));
        EXPECT_EQ(c.keys, keys);
        EXPECT_EQ(Messages{}, syserr.messages());
    }
    Messages none;
    // A null object and a null callback both fail without visiting anything.
    EXPECT_EQ(1, kv_json_obj_each_key(nullptr, visit, &none));
    Obj obj(R"({"a": 1})");
    EXPECT_EQ(1, kv_json_obj_each_key(obj.p, nullptr, &none));
    EXPECT_EQ(Messages{}, none);
}

TEST(Json, ArrayStringFailures)
{
    kv_json_arr *arr = nullptr;
    ASSERT_EQ(0, kv_json_arr_init(&arr));
    struct Case {
        const char *text;
        size_t length;
        const char *message;
    } cases[] = {
        {"x", 0, "invalid paramaters"},
        {nullptr, 1, "detected invalid reference for argument 2"},
        {"a\xff", 2, "failed to create string -- a\xff"},
    };
    for (const Case &c : cases) {
        SyserrCapture syserr;
        EXPECT_EQ(1, kv_json_arr_string(arr, c.text, c.length));
        EXPECT_EQ(Messages{c.message}, syserr.messages());
    }
    // Starts at 9 so the check shows the size was written, and that no failed call added an
    // element.
    size_t count = 9;
    ASSERT_EQ(0, kv_json_arr_size(arr, &count));
    EXPECT_EQ(0u, count);
    kv_json_arr_free(&arr);
}

// Each null argument is reported by its 1-based position in the call that got it.
TEST(Json, NullArgumentsAreReportedByPosition)
{
    Obj obj;
    uint64_t n = 0;
    const char *text = nullptr;
    size_t length = 0;
    kv_json_obj *child = nullptr;
    struct Case {
        const char *what;
        // One shared signature lets capture-less lambdas convert to a plain function pointer, so
        // one table holds calls to functions with different parameters.
        int (*call)(kv_json_obj *, uint64_t *, const char **, size_t *, kv_json_obj **);
        const char *message;
    } cases[] = {
        {"number", [](kv_json_obj *, uint64_t *, const char **, size_t *, kv_json_obj **) {
             return kv_json_obj_number(nullptr, "k", 1); },
         "detected invalid reference for argument 1"},
        {"string", [](kv_json_obj *o, uint64_t *, const char **, size_t *, kv_json_obj **) {
             return kv_json_obj_string(o, "k", nullptr, 0); },
         "detected invalid reference for argument 3"},
        {"get_number", [](kv_json_obj *o, uint64_t *, const char **, size_t *, kv_json_obj **) {
             return kv_json_obj_get_number(o, nullptr, nullptr); },
         "detected invalid reference for argument 2"},
        {"get_string", [](kv_json_obj *o, uint64_t *, const char **t, size_t *, kv_json_obj **) {
             return kv_json_obj_get_string(o, "k", t, nullptr); },
         "detected invalid reference for argument 4"},
        {"get_object", [](kv_json_obj *o, uint64_t *, const char **, size_t *, kv_json_obj **) {
             return kv_json_obj_get_object(o, "k", nullptr); },
         "detected invalid reference for argument 3"},
        {"encode", [](kv_json_obj *o, uint64_t *, const char **, size_t *, kv_json_obj **) {
             size_t l = 0;
             return kv_json_obj_encode_(o, nullptr, &l); },
         "detected invalid reference for argument 2"},
    };
    for (const Case &c : cases) {
        SyserrCapture syserr;
        EXPECT_EQ(1, c.call(obj.p, &n, &text, &length, &child)) << c.what;
        EXPECT_EQ(Messages{c.message}, syserr.messages()) << c.what;
    }
}

TEST(Json, HandlesOwnTheirReferences)
{
    Obj parent("{\"child\": {\"v\": 7}, \"list\": [{\"i\": 0}, 5]}");
    kv_json_obj *child = nullptr;
    ASSERT_EQ(0, kv_json_obj_get_object(parent.p, "child", &child));
    // The second fetch fails because the variable already holds the child.
    EXPECT_EQ(1, kv_json_obj_get_object(parent.p, "child", &child));  // variable not empty
    kv_json_arr *list = nullptr;
    ASSERT_EQ(0, kv_json_obj_get_array(parent.p, "list", &list));
    // Freeing through the member empties it, so the Obj destructor later gets a null handle and
    // does not free the parent again.
    kv_json_obj_free(&parent.p);

    uint64_t v = 0;
    EXPECT_EQ(0, kv_json_obj_get_number(child, "v", &v));  // outlives the parent
    EXPECT_EQ(7u, v);

    SyserrCapture syserr;
    kv_json_obj *element = nullptr;
    EXPECT_EQ(0, kv_json_arr_get_object(list, &element, 0));
    // The element is freed to empty the variable; otherwise the next fetches would fail only
    // because it is full, not for the reasons tested.
    kv_json_obj_free(&element);
    // Neither a non-object element nor an index equal to the size gives a message, and the
    // variable stays null.
    EXPECT_EQ(1, kv_json_arr_get_object(list, &element, 1));  // not an object
    EXPECT_EQ(1, kv_json_arr_get_object(list, &element, 2));  // index == size
    EXPECT_EQ(nullptr, element);
    EXPECT_EQ(Messages{}, syserr.messages());

    // a put adds its own reference: the stored child survives its handle
    Obj holder;
    ASSERT_EQ(0, kv_json_obj_object(holder.p, "c", child));
    // list still holds {"i": 0} and 5 from the parent, so the child is appended as the third
    // element and is also stored under "c".
    ASSERT_EQ(0, kv_json_arr_object(list, child));
    ASSERT_EQ(0, kv_json_obj_array(holder.p, "l", list));
    kv_json_obj_free(&child);
    kv_json_arr_free(&list);
    // Putting an object into itself is refused.
    EXPECT_EQ(1, kv_json_obj_object(holder.p, "self", holder.p));
    ASSERT_EQ(0, kv_json_obj_number(holder.p, "n", 1));
    ASSERT_EQ(0, kv_json_obj_number(holder.p, "n", 2));  // replaces
    const char *expected =
        "{\n"
        "    \"c\": {\n"
        "        \"v\": 7\n"
        "    },\n"
        "    \"l\": [\n"
        "        {\n"
        "            \"i\": 0\n"
        "        },\n"
        "        5,\n"
        "        {\n"
        "            \"v\": 7\n"
        "        }\n"
        "    ],\n"
        "    \"n\": 2\n"
        "}";
    EXPECT_EQ(std::string(expected) + std::string(1, '\0'), encode(holder.p));
}

TEST(Json, CreationNeedsAnEmptyVariable)
{
    kv_json_obj *obj = nullptr;
    ASSERT_EQ(0, kv_json_obj_init(&obj));
    kv_json_obj *kept = obj;
    // A second init into a filled variable fails and leaves the existing handle untouched.
    EXPECT_EQ(1, kv_json_obj_init(&obj));
    EXPECT_EQ(kept, obj);
    EXPECT_EQ(1, kv_json_obj_init(nullptr));
    EXPECT_EQ(0, kv_json_obj_free(&obj));
    EXPECT_EQ(nullptr, obj);
    // Freeing an already empty variable, or a null address, returns 1.
    EXPECT_EQ(1, kv_json_obj_free(&obj));
    EXPECT_EQ(1, kv_json_obj_free(nullptr));
}

TEST(Json, EncodeFileReplacesThePreviousFile)
{
    ScratchDir dir;
    std::string path = dir / "doc.json";
    // The previous content is longer than the new document, so an exact match shows no old bytes
    // are left at the end.
    write_file(path, "previous, longer than the new document ....................");
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "v", 2));
    ASSERT_EQ(0, kv_json_obj_encode_file(obj.p, path.c_str()));
    EXPECT_EQ("{\n    \"v\": 2\n}", read_file(path));
    EXPECT_EQ(Messages{"doc.json"}, list_dir(dir.path()));
}

TEST(Json, EncodeFileFailuresLeaveNoTrace)
{
    ScratchDir dir;
    ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
    Obj obj;
    ASSERT_EQ(0, kv_json_obj_number(obj.p, "v", 2));
    struct Case {
        std::string path, message;
    } cases[] = {
        {dir / "missing/doc.json", "failed to create json file on '" + dir.path() + "/missing/doc.json'"},
        {dir / "sub", "failed to create json file on '" + dir.path() + "/sub'"},  // a directory
    };
    for (const Case &c : cases) {
        SyserrCapture syserr;
        EXPECT_EQ(1, kv_json_obj_encode_file(obj.p, c.path.c_str()));
        ASSERT_EQ(1u, syserr.messages().size());
        EXPECT_EQ(c.message, syserr.messages()[0]);
        // The full report holds more than the message, among it the error number line.
        EXPECT_NE(std::string::npos, syserr.reports()[0].find("-> Error Number: "));
    }
    // Neither failure left a temporary file in the directory or inside sub.
    EXPECT_EQ(Messages{"sub"}, list_dir(dir.path()));
    EXPECT_EQ(Messages{}, list_dir(dir / "sub"));
}

TEST(Json, FailedWriteKeepsThePreviousFile)
{
    // A file size limit makes the write itself fail (EFBIG); run in a child so
    // the limit does not reach the rest of the tests.
    ScratchDir dir;
    std::string path = dir / "doc.json";
    const std::string previous(100, 'p');
    write_file(path, previous);
    // The file size limit is set in a forked child so it never applies to the other tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit of 64 bytes; the 100-byte previous file was written before the
        // limit, while the roughly 1000-byte document cannot be.
        struct rlimit limit = {64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        kv_json_obj *obj = nullptr;
        std::string big(1000, 'b');
        if (kv_json_obj_init(&obj) || kv_json_obj_string(obj, "big", big.data(), big.size()))
            _exit(11);
        SyserrCapture syserr;
        int rc = kv_json_obj_encode_file(obj, path.c_str());
        Messages got = syserr.messages();
        _exit(rc == 1 && got == Messages{"failed to write json file"} ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The previous file is intact and no temporary file was left beside it.
    EXPECT_EQ(previous, read_file(path));
    EXPECT_EQ(Messages{"doc.json"}, list_dir(dir.path()));
}

TEST(Json, DecodeFile)
{
    ScratchDir dir;
    // A trailing newline after the object is accepted.
    write_file(dir / "good.json", "{\"v\": 3}\n");
    write_file(dir / "bad.json", "{\"v\": ");
    {
        kv_json_obj *obj = nullptr;
        ASSERT_EQ(0, kv_json_obj_decode_file(&obj, (dir / "good.json").c_str()));
        uint64_t v = 0;
        EXPECT_EQ(0, kv_json_obj_get_number(obj, "v", &v));
        EXPECT_EQ(3u, v);
        SyserrCapture syserr;
        // A filled variable is refused with a creation message, before the file is read.
        EXPECT_EQ(1, kv_json_obj_decode_file(&obj, (dir / "good.json").c_str()));  // not empty
        EXPECT_EQ(Messages{"failed to create json object"}, syserr.messages());
        kv_json_obj_free(&obj);
    }
    struct Case {
        std::string path;
        // Messages are compared as prefixes, since decode messages end with parser text.
        Messages messages;  // only the start of the decode message is fixed
    } cases[] = {
        {dir / "missing.json", {"failed to open json file '" + dir.path() + "/missing.json'"}},
        {dir / "bad.json", {"failed to decode json; "}},
        {dir.path(), {"failed to read json object", "failed to decode json; "}},  // read: EISDIR
    };
    for (const Case &c : cases) {
        SyserrCapture syserr;
        kv_json_obj *obj = nullptr;
        EXPECT_EQ(1, kv_json_obj_decode_file(&obj, c.path.c_str())) << c.path;
        EXPECT_EQ(nullptr, obj);
        Messages got = syserr.messages();
        ASSERT_EQ(c.messages.size(), got.size()) << c.path;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(0u, got[i].rfind(c.messages[i], 0)) << got[i];
    }
}
