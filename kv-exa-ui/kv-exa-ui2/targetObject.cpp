#include "targetObject.h"

#include <cstdio>

#include "kv_json.h"
#include "kv_json_walk.h"

wxString kv_json_text(kv_json_obj *obj, const char *key)
{
    const char *text = nullptr;
    size_t length = 0;
    if (kv_json_obj_get_string(obj, key, &text, &length))
        return wxString();
    return wxString::FromUTF8(text, length);
}

wxString kv_size_text(uint64_t blockCount, uint64_t blockSize)
{
    const uint64_t total = blockCount * blockSize;  // wraps like the tools' own arithmetic
    static const struct {
        int shift;
        const char *unit;
    } units[] = {{40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
    double value = static_cast<double>(total);
    const char *unit = "B";
    for (const auto &u : units) {
        if (total > (uint64_t(1) << u.shift) - 1) {
            value = static_cast<double>(total) / static_cast<double>(uint64_t(1) << u.shift);
            unit = u.unit;
            break;
        }
    }
    char text[64];
    snprintf(text, sizeof text, "%.2f %s", value, unit);
    return wxString::FromAscii(text);
}

void targetObject::load(kv_json_obj *element)
{
    // block_count is a decimal text: only a string member is converted, so a
    // missing one stays quiet while a malformed number is still reported
    const char *text = nullptr;
    size_t length = 0;
    bool haveCount = kv_json_obj_get_string(element, "block_count", &text, &length) == 0 &&
                     kv_json_obj_get_number_string(element, "block_count", &blockCount) == 0;
    bool haveSize = kv_json_obj_get_number(element, "block_size", &blockSize) == 0;
    name = kv_json_text(element, "name");
    if (haveCount && haveSize)
        size = kv_size_text(blockCount, blockSize);
    mountPid = kv_json_text(element, "pid");
    mountPath = kv_json_text(element, "mount_path");
}

int kv_target_cache_load(kv_json_obj *doc, std::vector<std::unique_ptr<targetObject>> &out)
{
    return KV_JSON_EACH_OBJECT(doc, "targets", "target", [&](kv_json_obj *element) {
        auto target = std::make_unique<targetObject>();
        target->load(element);
        out.push_back(std::move(target));
    });
}
