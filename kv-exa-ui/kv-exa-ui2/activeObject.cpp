/*
 * Builds the map of active targets from an active document. The outer function walks the
 * "subjects" array and hands each element to kv_active_cache_load_target, which walks that
 * element's "targets" and decides, target by target, whether each one enters out.
 */
#include "activeObject.h"

#include "kv_filter.h"
#include "kv_json.h"
#include "kv_json_walk.h"

int kv_active_cache_load(kv_json_obj *doc, const kv_filter *filter, kv_active_map &out, const kv_active_map *known)
{
    // The lambda discards the value kv_active_cache_load_target returns, so an element with
    // unusable targets does not change this function's result.
    return KV_JSON_EACH_OBJECT(doc, "subjects", "subject", [&](kv_json_obj *element) {
        kv_active_cache_load_target(element, filter, out, known);
    });
}

int kv_active_cache_load_target(kv_json_obj *element, const kv_filter *filter, kv_active_map &out,
                                const kv_active_map *known)
{
    // the subject part is the same for every target of the element
    subjectObject subject;
    subject.load(element);
    // The UTF-8 buffers are made once per element and live through the whole walk, so the pointers
    // handed to the filter stay valid for every target.
    const wxScopedCharBuffer hostName = subject.hostName.utf8_str();
    const wxScopedCharBuffer hostUrl = subject.hostUrl.utf8_str();
    return KV_JSON_EACH_OBJECT(element, "targets", "target", [&](kv_json_obj *item) {
        auto active = std::make_unique<activeObject>();
        active->target.load(item);
        active->key = std::string(hostUrl.data(), hostUrl.length()) + "/" + active->target.name.utf8_string();
        // The first key wins: a key already in out is dropped before the filter is tried. The
        // target's temporary UTF-8 buffers live until the end of this full expression, which
        // covers the matches call.
        bool keep = out.find(active->key) == out.end() &&
                    (!filter || filter->matches({hostName.data(), hostUrl.data(), active->target.name.utf8_str().data(),
                                                 active->target.size.utf8_str().data(),
                                                 active->target.mountPid.utf8_str().data(),
                                                 active->target.mountPath.utf8_str().data()}));
        if (!keep)
            return;
        std::string key = active->key;
        // A key the caller already knows enters with a null record, and only a new key gets the
        // subject copied into its record.
        if (known && known->count(key)) {
            out.emplace(std::move(key), nullptr);
        } else {
            active->subject = subject;
            out.emplace(std::move(key), std::move(active));
        }
    });
}
