// libFuzzer harness for the loaders of the tools' JSON answers: the subject
// cache, the target cache and the active document. Any input is decoded as
// the console decodes a tool's output; every loader then runs on the document
// without a filter, with a filter, with a filter that does not compile and
// with a map of known keys. Nothing may crash or leak, and the results must
// agree with each other (any disagreement aborts).
//
// Build and run: see fuzz/README.md.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activeObject.h"
#include "kv_filter.h"
#include "fuzz_input.h"
#include "kv_json.h"
#include "kv_log.h"
#include "subjectObject.h"
#include "targetObject.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// The filters a search box can hold: any text, an expression, and one that
// does not compile (no filter in force).
const kv_filter &any_text_filter()
{
    static const kv_filter filter("");
    return filter;
}

const kv_filter &pattern_filter()
{
    static const kv_filter filter("^[0-9.]+$|dev|:3262|Enterprise|[^ -~]");
    return filter;
}

const kv_filter &broken_filter()
{
    static const kv_filter filter("(");
    return filter;
}

// Whether doc holds an array under key, and how many of its elements are
// objects (the elements a loader turns into records).
bool object_elements(kv_json_obj *doc, const char *key, size_t &objects)
{
    objects = 0;
    kv_json_arr *array = nullptr;
    if (kv_json_obj_get_array(doc, key, &array))
        return false;
    size_t count = 0;
    bool sized = kv_json_arr_size(array, &count) == 0;
    for (size_t i = 0; sized && i < count; i++) {
        kv_json_obj *element = nullptr;
        if (kv_json_arr_get_object(array, &element, i) == 0) {
            objects++;
            kv_json_obj_free(&element);
        }
    }
    kv_json_arr_free(&array);
    return sized;
}

template <typename Map>
bool same_keys(const Map &a, const Map &b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first)
            return false;
    return true;
}

template <typename Map>
bool keys_within(const Map &part, const Map &whole)
{
    for (const auto &entry : part)
        if (!whole.count(entry.first))
            return false;
    return true;
}

template <typename Map>
bool all_null(const Map &map)
{
    for (const auto &entry : map)
        if (entry.second)
            return false;
    return true;
}

void fuzz_subjects(kv_json_obj *doc, kvTool tool)
{
    size_t objects = 0;
    const int expected = object_elements(doc, "subjects", objects) ? 0 : 1;

    kv_subject_map all;
    check(kv_subject_cache_load(doc, nullptr, tool, all) == expected);
    check(all.size() <= objects);
    for (const auto &entry : all) {
        check(entry.second != nullptr);
        check(entry.second->tool == tool);
        check(entry.second->hostUrl.utf8_string() == entry.first);
    }

    kv_subject_map anyText, pattern, broken, again;
    check(kv_subject_cache_load(doc, &any_text_filter(), tool, anyText) == expected);
    check(keys_within(anyText, all));
    check(kv_subject_cache_load(doc, &pattern_filter(), tool, pattern) == expected);
    check(keys_within(pattern, all));
    check(kv_subject_cache_load(doc, &broken_filter(), tool, broken) == expected);
    check(same_keys(broken, all));

    // a refresh over a page that lists every url builds no record
    check(kv_subject_cache_load(doc, nullptr, tool, again, &all) == expected);
    check(same_keys(again, all) && all_null(again));
}

void fuzz_targets(kv_json_obj *doc)
{
    size_t objects = 0;
    const int expected = object_elements(doc, "targets", objects) ? 0 : 1;

    std::vector<std::unique_ptr<targetObject>> targets;
    check(kv_target_cache_load(doc, targets) == expected);
    check(targets.size() == objects);
    for (const auto &target : targets) {
        check(target != nullptr);
        check(target->size.empty() || target->size.EndsWith("B"));
        check(target->mounted() == !target->mountPid.empty());
    }
}

void check_active_records(const kv_active_map &map)
{
    for (const auto &entry : map) {
        check(entry.second != nullptr);
        check(entry.second->key == entry.first);
        check(entry.first ==
              entry.second->subject.hostUrl.utf8_string() + "/" + entry.second->target.name.utf8_string());
    }
}

void fuzz_active(kv_json_obj *doc)
{
    size_t objects = 0;
    const int expected = object_elements(doc, "subjects", objects) ? 0 : 1;

    kv_active_map all;
    check(kv_active_cache_load(doc, nullptr, all) == expected);
    check_active_records(all);

    kv_active_map anyText, pattern, broken, again;
    check(kv_active_cache_load(doc, &any_text_filter(), anyText) == expected);
    check(keys_within(anyText, all));
    check(kv_active_cache_load(doc, &pattern_filter(), pattern) == expected);
    check(keys_within(pattern, all));
    check_active_records(pattern);
    check(kv_active_cache_load(doc, &broken_filter(), broken) == expected);
    check(same_keys(broken, all));
    check(kv_active_cache_load(doc, nullptr, again, &all) == expected);
    check(same_keys(again, all) && all_null(again));

    // the document itself read as one subject element with its own targets
    size_t targetObjects = 0;
    const int targetsExpected = object_elements(doc, "targets", targetObjects) ? 0 : 1;
    kv_active_map one, oneFiltered;
    check(kv_active_cache_load_target(doc, nullptr, one) == targetsExpected);
    check(one.size() <= targetObjects);
    check_active_records(one);
    check(kv_active_cache_load_target(doc, &pattern_filter(), oneFiltered, &one) == targetsExpected);
    check(keys_within(oneFiltered, one) && all_null(oneFiltered));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvfuzz::with_document(data, size, [&](kv_json_obj *doc) {
        fuzz_subjects(doc, size % 2 ? kvToolAce : kvToolExa);
        fuzz_targets(doc);
        fuzz_active(doc);
    });
}
