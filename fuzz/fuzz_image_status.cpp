// libFuzzer harness for the image status loader (kv_image_status_load) and
// what the Images page makes of its records: every cell text, the keep hook
// and the merge by name. Any input is decoded as the console decodes the
// output of "kv_img status --json". Nothing may crash or leak, and:
// - every record sits under its own name, one per object member at most;
// - percent and progress agree, and a completed image shows "100%" and no rate;
// - merging the same answer twice changes nothing the second time, and a
//   merge into an empty page adds every record in name order.
//
// Build and run: see fuzz/README.md.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imageObject.h"
#include "fuzz_input.h"
#include "kv_json.h"
#include "kv_log.h"
#include "kv_merge.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// The number of members that may become records (every one but a member
// named ""), or -1 when the document is no object: the loader must then
// give 1.
long members(kv_json_obj *doc)
{
    long count = 0;
    auto named = [](const char *, size_t length, void *context) {
        if (length)
            ++*static_cast<long *>(context);
    };
    return kv_json_obj_each_key(doc, named, &count) == 0 ? count : -1;
}

void check_cells(const imageObject &image)
{
    const bool completed = image.status == "completed";
    const int percent = kv_image_percent(image);
    check(percent >= 0);
    check(image.length != 0 || percent == 0);
    check(kv_image_progress(image) == (completed ? 100 : percent));
    const wxString text = kv_image_percent_text(image);
    check(completed ? text == "100%" : text == wxString::Format("%d%%", percent));
    check(kv_image_download_text(image).empty() == completed);
    check(!completed || kv_image_remaining_text(image).empty());
    kv_image_elapsed_text(image);
    check(kv_image_row(&image).size() == 3);
    for (kvImageAction action : {kvImageAction::stop, kvImageAction::restart, kvImageAction::remove})
        kv_image_allows(action, image.status);
}

kv_image_map load(kv_json_obj *doc, long expectedMembers)
{
    kv_image_map map;
    check(kv_image_status_load(doc, map) == (expectedMembers < 0 ? 1 : 0));
    check(static_cast<long>(map.size()) <= std::max(expectedMembers, 0L));
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvfuzz::with_document(data, size, [&](kv_json_obj *doc) {
        const long count_members = members(doc);
        kv_image_map first = load(doc, count_members);
        for (const auto &entry : first) {
            check(entry.second != nullptr);
            check(entry.second->name.utf8_string() == entry.first);
            check_cells(*entry.second);
        }

        auto keep = [](imageObject &kept, const imageObject *fresh) { return kv_image_keep(kept, fresh, 10.0); };
        kv_image_map page;
        const size_t count = first.size();
        kv_merge_result<imageObject> added = kv_merge_by_key(page, first, keep);
        check(added.added.size() == count && added.removed.empty() && added.updated.empty());
        for (size_t i = 1; i < added.added.size(); i++)
            check(added.added[i - 1]->name.utf8_string() < added.added[i]->name.utf8_string());
        for (imageObject *image : added.added)
            kv_image_first_seen(*image, 10.0);

        kv_image_map second = load(doc, count_members);
        check(!kv_merge_by_key(page, second, keep).changed());
        for (const auto &entry : page)
            check_cells(*entry.second);

        kv_merge_result<imageObject> cleared = kv_merge_clear(page);
        check(cleared.removed.size() == count && page.empty());
    });
}
