// A target (block device) of a subject: one row of the device list, and the
// target half of an active target. Read from one element of a "targets"
// array; every member is optional (missing or mistyped members leave their
// field empty).
#ifndef TARGETOBJECT_H
#define TARGETOBJECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/string.h>

struct kv_json_obj;

class targetObject {
public:
    uint64_t blockCount = 0;  // "block_count", decimal text
    uint64_t blockSize = 0;   // "block_size", integer
    wxString name;            // "name"
    wxString size;            // size text; empty unless both block members were read
    wxString mountPid;        // "pid"
    wxString mountPath;       // "mount_path"

    // Fills the fields from one target element.
    void load(kv_json_obj *element);
    bool mounted() const { return !mountPid.empty(); }
};

// "%.2f %s" of blockCount * blockSize in B, KB, MB, GB or TB (powers of 1024;
// the largest unit whose size the total reaches).
wxString kv_size_text(uint64_t blockCount, uint64_t blockSize);

// A document's text member as a wxString; empty when missing or not a string.
wxString kv_json_text(kv_json_obj *obj, const char *key);

// Appends one new record per element of doc's "targets" array, in array
// order. Reports "failed to get targets array" / "... size" and returns 1
// when the array is unusable; elements that are not objects are reported with
// their index and skipped.
int kv_target_cache_load(kv_json_obj *doc, std::vector<std::unique_ptr<targetObject>> &out);

#endif
