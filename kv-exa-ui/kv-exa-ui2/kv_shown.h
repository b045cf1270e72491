// The rule of a searched list view (kvListView.h), free of the display so
// that it can be checked alone. A page that keeps every record of a tool's
// last answer shows only the records that match its search: after a merge
// (kv_merge.h) the rows to drop
// are the removed records that were shown and the kept ones that no longer
// match; the rows to append are the records, new or kept, that match and are
// not shown yet, in key order.
#ifndef KV_SHOWN_H
#define KV_SHOWN_H

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "kv_merge.h"

template <class Record>
struct kv_view_change {
    std::vector<std::unique_ptr<Record>> freed;  // free once the view has let go
    std::unordered_set<const void *> gone;
    std::vector<Record *> added;
    std::vector<Record *> updated;  // shown, with new values

    bool empty() const { return gone.empty() && added.empty() && updated.empty(); }
};

// isShown(record): the view lists record; match(record): the search keeps it.
template <class Key, class Record, class Compare, class IsShown, class Match>
kv_view_change<Record> kv_view_after_merge(const std::map<Key, std::unique_ptr<Record>, Compare> &all,
                                           kv_merge_result<Record> &&merged, IsShown isShown, Match match)
{
    kv_view_change<Record> change;
    for (auto &record : merged.removed)
        if (isShown(record.get()))
            change.gone.insert(record.get());
    change.freed = std::move(merged.removed);
    for (auto &entry : all) {
        Record *record = entry.second.get();
        const bool shown = isShown(record);
        const bool wanted = match(*record);
        if (shown && !wanted)
            change.gone.insert(record);
        else if (!shown && wanted)
            change.added.push_back(record);
    }
    for (Record *record : merged.updated)
        if (isShown(record) && !change.gone.count(record))
            change.updated.push_back(record);
    return change;
}

#endif
