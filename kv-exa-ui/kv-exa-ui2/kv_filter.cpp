#include "kv_filter.h"

kv_filter::kv_filter(const std::string &search)
{
    const std::string pattern = search.empty() ? std::string(".") : search;
    if (pattern == ".") {
        // "." matches exactly the non-empty texts; the check needs no regexec
        // per field, which counts with tens of thousands of rows
        mode = modeAnyChar;
        return;
    }
    if (regcomp(&expression, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0)
        mode = modeRegex;
}

kv_filter::~kv_filter()
{
    if (mode == modeRegex)
        regfree(&expression);
}

bool kv_filter::matches(std::initializer_list<const char *> fields) const
{
    if (mode == modeNone)
        return true;
    for (const char *field : fields) {
        const char *text = field ? field : "";
        if (mode == modeAnyChar ? *text != '\0' : regexec(&expression, text, 0, nullptr, 0) == 0)
            return true;
    }
    return false;
}
