// The search filter of the list pages: the search text as an extended,
// case-sensitive regular expression that must match anywhere in at least one
// of a record's searched fields. An empty search text stands for ".", which
// matches every record with at least one non-empty searched field; a text
// that does not compile gives no filter at all (everything is listed).
#ifndef KV_FILTER_H
#define KV_FILTER_H

#include <regex.h>

#include <initializer_list>
#include <string>

class kv_filter {
public:
    // search: UTF-8 text of the search control.
    explicit kv_filter(const std::string &search);
    ~kv_filter();
    kv_filter(const kv_filter &) = delete;
    kv_filter &operator=(const kv_filter &) = delete;

    // False when the expression did not compile: no filter is in force.
    bool active() const { return mode != modeNone; }
    // True when matching needs the texts themselves: otherwise (no filter,
    // or the empty search) only whether a field is empty counts.
    bool readsText() const { return mode == modeRegex; }
    // True when no filter is in force or the expression matches in one of
    // the NUL-terminated UTF-8 texts (null pointers count as empty).
    bool matches(std::initializer_list<const char *> fields) const;

private:
    enum { modeNone, modeAnyChar, modeRegex } mode = modeNone;
    regex_t expression;
};

#endif
