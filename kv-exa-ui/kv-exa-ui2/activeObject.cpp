#include "activeObject.h"

#include "kv_filter.h"
#include "kv_json.h"
#include "kv_log.h"

int kv_active_cache_load(kv_json_obj *doc, const kv_filter *filter, kv_active_map &out, const kv_active_map *known)
{
    kv_json_arr *subjects = nullptr;
    if (kv_json_obj_get_array(doc, "subjects", &subjects))
        return SYSERR("failed to get subjects array");
    size_t count = 0;
    if (kv_json_arr_size(subjects, &count)) {
        kv_json_arr_free(&subjects);
        return SYSERR("failed to get subjects array size");
    }
    for (size_t i = 0; i < count; i++) {
        kv_json_obj *element = nullptr;
        if (kv_json_arr_get_object(subjects, &element, i)) {
            SYSERR("failed to get subject object -- %zu", i);
            continue;
        }
        kv_active_cache_load_target(element, filter, out, known);
        kv_json_obj_free(&element);
    }
    kv_json_arr_free(&subjects);
    return 0;
}

int kv_active_cache_load_target(kv_json_obj *element, const kv_filter *filter, kv_active_map &out,
                                const kv_active_map *known)
{
    kv_json_arr *targets = nullptr;
    if (kv_json_obj_get_array(element, "targets", &targets))
        return SYSERR("failed to get targets array");
    size_t count = 0;
    if (kv_json_arr_size(targets, &count)) {
        kv_json_arr_free(&targets);
        return SYSERR("failed to get targets array size");
    }
    // the subject part is the same for every target of the element
    subjectObject subject;
    subject.load(element);
    const wxScopedCharBuffer hostName = subject.hostName.utf8_str();
    const wxScopedCharBuffer hostUrl = subject.hostUrl.utf8_str();
    for (size_t i = 0; i < count; i++) {
        kv_json_obj *item = nullptr;
        if (kv_json_arr_get_object(targets, &item, i)) {
            SYSERR("failed to get target object -- %zu", i);
            continue;
        }
        auto active = std::make_unique<activeObject>();
        active->target.load(item);
        active->key = std::string(hostUrl.data(), hostUrl.length()) + "/" + active->target.name.utf8_string();
        bool keep = out.find(active->key) == out.end() &&
                    (!filter || filter->matches({hostName.data(), hostUrl.data(), active->target.name.utf8_str().data(),
                                                 active->target.size.utf8_str().data(),
                                                 active->target.mountPid.utf8_str().data(),
                                                 active->target.mountPath.utf8_str().data()}));
        if (keep) {
            std::string key = active->key;
            if (known && known->count(key)) {
                out.emplace(std::move(key), nullptr);
            } else {
                active->subject = subject;
                out.emplace(std::move(key), std::move(active));
            }
        }
        kv_json_obj_free(&item);
    }
    kv_json_arr_free(&targets);
    return 0;
}
