// libFuzzer harness for the tactical scan loader: any input is decoded as the
// console decodes kv_ace's scan output, loaded into a map of devices, and
// merged into a page that already lists devices (as a rescan does). Nothing
// may crash or leak, and the results must agree with the document (any
// disagreement aborts):
// - exactly the members whose value is a string are listed, under their key,
//   with that string as their path, each device initialized and idle;
// - a device whose lock cannot be created is never listed;
// - after the merge the page lists exactly the new keys, and a device listed
//   before keeps its record.
//
// Build and run: see fuzz/README.md.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kv_json.h"
#include "kv_json_walk.h"
#include "kv_log.h"
#include "kv_merge.h"
#include "tacticalObject.h"

namespace {

// A failed check names itself before aborting, so a crash input is read at once.
#define check(condition)                                                                   \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "fuzz_tactical_scan: %s (line %d)\n", #condition, __LINE__); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

int noLock(pthread_mutex_t **)
{
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvfuzz::with_document(data, size, [&](kv_json_obj *doc) {
        kv_tactical_map fresh;
        const int loaded = kv_tactical_scan_load(doc, fresh);

        // what the document says, member by member
        size_t strings = 0;
        KV_JSON_EACH_MEMBER(doc, [&](const std::string &key) {
            const char *path = nullptr;
            size_t length = 0;
            const bool isString = kv_json_obj_get_string(doc, key.c_str(), &path, &length) == 0 && path != nullptr;
            auto found = fresh.find(key);
            check(isString == (found != fresh.end()));
            if (!isString)
                return;
            strings++;
            const tacticalObject &device = *found->second;
            check(device.key == key);
            check(device.path.utf8_string() == std::string(path, length));
            check(device.usable());
        });
        check(loaded == 0 || fresh.empty());
        check(fresh.size() == strings);
        for (auto &entry : fresh) {
            check(entry.second->getStatus() == "initialized");
            check(entry.second->getProgress() == 0);
            check(!entry.second->isBusy());
        }

        // without locks nothing is listed
        kv_tactical_map lockless;
        kv_tactical_scan_load(doc, lockless, noLock);
        check(lockless.empty());

        // a rescan: the page lists every other key of this answer plus one of
        // its own; the merge leaves exactly the answer's keys, keeping records
        kv_tactical_map page;
        bool odd = false;
        for (auto &entry : fresh) {
            if ((odd = !odd))
                page.emplace(entry.first, std::make_unique<tacticalObject>(entry.second->hwid, "old"));
        }
        page.emplace(std::string("\x7f-listed-before"), std::make_unique<tacticalObject>("\x7f-listed-before", "old"));
        std::map<std::string, const tacticalObject *> before;
        for (auto &entry : page)
            before[entry.first] = entry.second.get();
        const size_t expected = fresh.size();
        kv_merge_result<tacticalObject> merged = kv_merge_by_key(page, fresh);
        // the fresh records left over are those of keys the page kept
        for (auto &entry : fresh)
            check(before.count(entry.first) == 1);
        check(page.size() == expected);
        for (auto &entry : page) {
            auto was = before.find(entry.first);
            if (was != before.end())
                check(entry.second.get() == was->second && entry.second->path == "old");
        }
        for (auto &gone : merged.removed)
            check(gone && page.find(gone->key) == page.end());
    });
}
