// Merge by key: how every list page (subjects, active targets, images,
// tacticals, deployment hosts) takes a tool's new answer.
//
// A page keeps, per tool, a map from key to the record its row shows; a
// loader fills a fresh map from the answer. Merging
// - keeps every key listed by both with the page's record (its busy mark
//   and identity stay); the page's keep hook decides what of the fresh
//   record it takes (nothing for subjects and tacticals, the new state for
//   images) and says whether the kept record changed,
// - takes every key missing from the fresh map out of the page,
// - moves every key only in the fresh map into the page, in key order.
// A loader may enter a key with a null record when the page already lists
// it: nothing would be taken from it, so it is never built (the keep hook
// then gets null for the fresh record).
//
// The caller gets the removed records (still alive, so the view can let go of
// them first), the added ones (to append as rows, in key order) and the kept
// ones whose hook reported a change (to redraw). fresh is left holding the
// fresh records of kept keys, for the caller to free (a page hands large
// answers to kv_dispose, so the GUI thread does not spend its time freeing).
#ifndef KV_MERGE_H
#define KV_MERGE_H

#include <map>
#include <memory>
#include <utility>
#include <vector>

template <class Record>
struct kv_merge_result {
    std::vector<std::unique_ptr<Record>> removed;
    std::vector<Record *> added;
    std::vector<Record *> updated;

    bool changed() const { return !removed.empty() || !added.empty() || !updated.empty(); }
};

// The keep hook of pages that keep their records unchanged.
struct kv_keep_unchanged {
    template <class Record>
    bool operator()(Record &, const Record *) const
    {
        return false;
    }
};

// One pass over both maps (both are ordered by key). fresh keeps only the
// entries of kept keys.
// keep(kept, freshOrNull) -> bool: true when kept now shows other values.
template <class Key, class Record, class Compare, class Keep = kv_keep_unchanged>
kv_merge_result<Record> kv_merge_by_key(std::map<Key, std::unique_ptr<Record>, Compare> &page,
                                        std::map<Key, std::unique_ptr<Record>, Compare> &fresh, Keep keep = Keep())
{
    kv_merge_result<Record> result;
    Compare less = page.key_comp();
    auto p = page.begin();
    auto f = fresh.begin();
    while (p != page.end() || f != fresh.end()) {
        if (f == fresh.end() || (p != page.end() && less(p->first, f->first))) {
            // listed before, gone now
            result.removed.push_back(std::move(p->second));
            p = page.erase(p);
        } else if (p == page.end() || less(f->first, p->first)) {
            // new key; a null record means the loader expected the key to be
            // listed already, which it is not: nothing to show for it
            if (f->second) {
                result.added.push_back(f->second.get());
                page.emplace_hint(p, f->first, std::move(f->second));
            }
            f = fresh.erase(f);
        } else {
            if (keep(*p->second, f->second.get()))
                result.updated.push_back(p->second.get());
            ++p;
            ++f;
        }
    }
    return result;
}

// Takes every record out of the page.
template <class Key, class Record, class Compare>
kv_merge_result<Record> kv_merge_clear(std::map<Key, std::unique_ptr<Record>, Compare> &page)
{
    kv_merge_result<Record> result;
    for (auto &entry : page)
        result.removed.push_back(std::move(entry.second));
    page.clear();
    return result;
}

#endif
