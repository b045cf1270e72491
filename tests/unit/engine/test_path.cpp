// Executable search: PATH in order, then /usr/local/bin, /usr/bin and the
// current directory; a candidate is a regular file with its owner-execute
// bit, and the path found is absolute.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "kv_misc.h"

namespace {

// A single "T" in every entry path and expected path is replaced by this name.
const char tool[] = "kv_engine_probe_tool";

// mode holds the permission bits given to the created entry, and dir chooses a directory instead
// of a regular file.
struct Entry {
    const char *path;  // below the scratch directory
    unsigned mode;
    bool dir;
};

struct PathCase {
    const char *name;
    const char *lookup;          // name looked up
    std::vector<Entry> entries;  // "@" stands for the scratch directory below
    const char *path_env;        // null: PATH unset
    const char *cwd;
    const char *expect;  // null: not found
    std::vector<std::string> messages;
};

// Replaces every "@" with root, so "@/a:@/b" becomes "R/a:R/b" for a root R.
std::string expand(const std::string &text, const std::string &root)
{
    std::string out;
    for (char c : text)
        out += c == '@' ? root : std::string(1, c);
    return out;
}

// In owner_execute_bit_decides, mode 0655 lacks the owner-execute bit, so a/T is skipped and b/T
// is found. In dot_element_made_absolute, "." is joined as it stands, giving "@/c/./T".
std::vector<PathCase> path_cases()
{
    const std::string t = tool;
    return {
        {"earlier_path_wins", tool, {{"a/T", 0755, false}, {"b/T", 0755, false}}, "@/a:@/b", "@", "@/a/T", {}},
        {"owner_execute_bit_decides", tool, {{"a/T", 0655, false}, {"b/T", 0700, false}}, "@/a:@/b", "@", "@/b/T", {}},
        // only an executable regular file counts: a directory is passed over
        {"directory_named_like_tool", tool, {{"a/T", 0700, true}, {"b/T", 0700, false}}, "@/a:@/b", "@", "@/b/T", {}},
        // a relative element is stored absolute, as it stands at the search
        {"relative_element_made_absolute", tool, {{"a/T", 0755, false}}, "a", "@", "@/a/T", {}},
        {"dot_element_made_absolute", tool, {{"c/T", 0755, false}}, ".:/nonexistent", "@/c", "@/c/./T", {}},
        {"trailing_slashes_dropped", tool, {{"a/T", 0755, false}}, "@/a//:/usr/bin", "@", "@/a/T", {}},
        {"fixed_directories_after_path", "sh", {}, "@/a", "@", "/usr/bin/sh", {}},
        {"current_directory_last", tool, {{"c/T", 0700, false}}, "@/a", "@/c", "@/c/T", {}},
        {"absent_is_quiet", tool, {{"a/T", 0644, false}}, "@/a", "@", nullptr, {}},
        {"path_unset_searches_nothing", tool, {{"c/T", 0700, false}}, nullptr, "@/c", nullptr,
         {"failed to find PATH environment variable"}},
    };
}

// Lets gtest print only the case name instead of the struct's bytes.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class PathTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTable, FindsTheRightCandidate)
{
    const PathCase &c = GetParam();
    ScratchDir scratch;
    const std::string root = scratch.path();
    // The directories a, b and c always exist, so missing files are the only difference between
    // cases.
    for (const char *sub : {"a", "b", "c"})
        make_entry(scratch / sub, 0755, true);
    for (const Entry &e : c.entries) {
        std::string rel = e.path;
        // Replaces the first "T" in the relative path with the tool name.
        rel.replace(rel.find('T'), 1, tool);
        make_entry(scratch / rel, e.mode, e.dir);
    }
    // EnvGuard restores PATH after the test, whether it was set or unset here.
    EnvGuard keep_path("PATH");
    if (c.path_env != nullptr)
        setenv("PATH", expand(c.path_env, root).c_str(), 1);
    else
        unsetenv("PATH");
    char previous[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    // The working directory is changed for relative PATH elements and the current-directory step
    // of the search.
    ASSERT_EQ(0, chdir(expand(c.cwd, root).c_str()));

    SyserrCapture capture;
    counted_text found = {nullptr, 0};
    int rc = kv_getenv_path(c.lookup, &found);

    // The directory is restored right after the call, before any assertion that could end the test
    // early.
    ASSERT_EQ(0, chdir(previous));
    if (c.expect == nullptr) {
        EXPECT_EQ(1, rc);
        EXPECT_EQ(nullptr, found.text);
    } else {
        std::string want = expand(c.expect, root);
        // The character after "/T" is the placeholder; "/usr/bin/sh" has no "/T" and is kept as
        // is.
        size_t at = want.find("/T");
        if (at != std::string::npos)
            want.replace(at + 1, 1, tool);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(want, std::string(found.text));
        EXPECT_EQ(want.size(), found.length);
    }
    EXPECT_EQ(c.messages, capture.messages());
    // In the not-found cases found.text stays null, and free does nothing for null.
    free(found.text);
}

// Each instantiated test takes its case's name, so a failure names the path rule it broke.
INSTANTIATE_TEST_SUITE_P(GetenvPath, PathTable, ::testing::ValuesIn(path_cases()),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

}  // namespace
