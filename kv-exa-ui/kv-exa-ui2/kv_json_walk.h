// The walks the loaders of a tool's answer make: over an array of objects
// (subject and target caches) and over the members of an object (answers keyed
// by name: image status, tactical scan).
#ifndef KV_JSON_WALK_H
#define KV_JSON_WALK_H

#include <cstddef>
#include <string>
#include <vector>

#include "kv_json.h"
#include "kv_log.h"

// Calls visit(element) for each object element of the array member `array`
// of doc, in order; the element handle is released after the visit. A missing
// array reports "failed to get <array> array" (or "... array size") and gives
// 1; an element that is not an object reports "failed to get <item> object --
// <index>" and is skipped. Reports name the caller (KV_JSON_EACH_OBJECT).
template <typename Visit>
int kv_json_each_object(kv_json_obj *doc, const char *array, const char *item, const char *file, const char *func,
                        int line, Visit visit)
{
    kv_json_arr *elements = nullptr;
    if (kv_json_obj_get_array(doc, array, &elements))
        return syserr_report(file, func, line, "failed to get %s array", array);
    size_t count = 0;
    if (kv_json_arr_size(elements, &count)) {
        kv_json_arr_free(&elements);
        return syserr_report(file, func, line, "failed to get %s array size", array);
    }
    for (size_t i = 0; i < count; i++) {
        kv_json_obj *element = nullptr;
        if (kv_json_arr_get_object(elements, &element, i)) {
            syserr_report(file, func, line, "failed to get %s object -- %zu", item, i);
            continue;
        }
        visit(element);
        kv_json_obj_free(&element);
    }
    kv_json_arr_free(&elements);
    return 0;
}

#define KV_JSON_EACH_OBJECT(doc, array, item, visit) \
    kv_json_each_object(doc, array, item, __FILE__, __func__, __LINE__, visit)

// Calls visit(key) for each member key of doc, in the document's key order;
// the visitor reads the member itself (as an object, a string...) and
// reports what it cannot use. One odd member costs only itself: a member
// named "" (no page can key a row by it) reports "failed to get key --
// <index>" and is skipped, the others are still visited. A document whose
// keys cannot be listed reports "failed to get array" and gives 1; one that
// is no object (a JSON array, say) reports "failed to get array -- the
// answer is not a JSON object" and gives 1. Reports name the caller
// (KV_JSON_EACH_MEMBER).
template <typename Visit>
int kv_json_each_member(kv_json_obj *doc, const char *file, const char *func, int line, Visit visit)
{
    if (!doc)
        return syserr_report(file, func, line, "failed to get array");
    // the keys are taken first: the visitor may look its member up in doc
    std::vector<std::string> keys;
    auto collect = [](const char *key, size_t length, void *context) {
        static_cast<std::vector<std::string> *>(context)->emplace_back(key ? key : "", key ? length : 0);
    };
    if (kv_json_obj_each_key(doc, collect, &keys))
        return syserr_report(file, func, line, "failed to get array -- the answer is not a JSON object");
    for (size_t i = 0; i < keys.size(); i++) {
        if (keys[i].empty()) {
            syserr_report(file, func, line, "failed to get key -- %zu", i);
            continue;
        }
        visit(keys[i]);
    }
    return 0;
}

#define KV_JSON_EACH_MEMBER(doc, visit) kv_json_each_member(doc, __FILE__, __func__, __LINE__, visit)

#endif
