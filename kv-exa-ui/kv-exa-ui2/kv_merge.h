// Merge by key: how every list page (subjects, active targets, images,
// tacticals) takes a tool's new answer.
//
// A page keeps, per tool, a map from key to the record its row shows; a
// loader fills a fresh map from the answer. Merging
// - keeps every key listed by both, with the page's record untouched (its
//   values and busy mark stay; the fresh record is dropped),
// - takes every key missing from the fresh map out of the page,
// - moves every key only in the fresh map into the page, in key order.
// A loader may enter a key with a null record when the page already lists
// it: the record would be dropped anyway, so it is never built.
//
// The caller gets the removed records (still alive, so the view can let go of
// them first) and the added ones (to append as rows, in key order).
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

    bool changed() const { return !removed.empty() || !added.empty(); }
};

// One pass over both maps (both are ordered by key). fresh is emptied.
template <class Key, class Record, class Compare>
kv_merge_result<Record> kv_merge_by_key(std::map<Key, std::unique_ptr<Record>, Compare> &page,
                                        std::map<Key, std::unique_ptr<Record>, Compare> &fresh)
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
            ++f;
        } else {
            ++p;
            ++f;
        }
    }
    fresh.clear();
    return result;
}

// Takes every record out of the page (a failed answer).
template <class Key, class Record, class Compare>
kv_merge_result<Record> kv_merge_clear(std::map<Key, std::unique_ptr<Record>, Compare> &page)
{
    kv_merge_result<Record> result;
    for (auto &entry : page)
        result.removed.push_back(std::move(entry.second));
    page.clear();
    return result;
}

// A tool's answer taken into the page: without an answer (the command failed
// or its output did not decode) every record goes; otherwise load(fresh)
// fills a fresh map, which is merged as above.
template <class Key, class Record, class Compare, class Load>
kv_merge_result<Record> kv_merge_answer(std::map<Key, std::unique_ptr<Record>, Compare> &page, bool answered,
                                        Load load)
{
    if (!answered)
        return kv_merge_clear(page);
    std::map<Key, std::unique_ptr<Record>, Compare> fresh;
    load(fresh);
    return kv_merge_by_key(page, fresh);
}

#endif
