// An active target: a target mounted by kv_exa or kv_ace, one row of the
// Targets page. Its key is the subject's host url, "/", the target's name.
#ifndef ACTIVEOBJECT_H
#define ACTIVEOBJECT_H

#include <map>
#include <memory>
#include <string>

#include "subjectObject.h"
#include "targetObject.h"

class activeObject {
public:
    subjectObject subject;
    targetObject target;
    std::string key;  // UTF-8, "%s/%s" of host url and device name
};

typedef std::map<std::string, std::unique_ptr<activeObject>> kv_active_map;

// Loads the "targets" of every element of an active document's "subjects"
// array into out (a new map): first key wins; with a filter in force only
// records whose host name, host url, device name, size text, mount pid or
// mount path match are kept. Keys already in known are entered with a null
// record. Reports "failed to get subjects array" / "... size" and returns 1
// when the array is unusable; bad elements are reported with their index and
// skipped.
int kv_active_cache_load(kv_json_obj *doc, const kv_filter *filter, kv_active_map &out,
                         const kv_active_map *known = nullptr);
// The same for one subject element. Reports "failed to get targets array" /
// "... size" and returns 1 when its "targets" are unusable.
int kv_active_cache_load_target(kv_json_obj *element, const kv_filter *filter, kv_active_map &out,
                                const kv_active_map *known = nullptr);

#endif
