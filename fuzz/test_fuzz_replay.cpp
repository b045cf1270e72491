// Replays the committed corpus of every fuzz harness: each input must be
// handled (the harness returns 0 and does not abort), and no corpus is empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

// fuzz_harnesses.inc, written by the build, names each harness of this build
// once: KV_FUZZ_HARNESS(fuzz_json_decode) ...
#define KV_FUZZ_HARNESS(name) extern "C" int kv_replay_##name(const uint8_t *data, size_t size);
#include "fuzz_harnesses.inc"
#undef KV_FUZZ_HARNESS

namespace {

struct Harness {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

// Test names and messages show the harness by its name.
void PrintTo(const Harness &harness, std::ostream *out)
{
    *out << harness.name;
}

class FuzzReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EveryCorpusInputIsHandled)
{
    const std::filesystem::path folder = std::filesystem::path(KV_FUZZ_CORPUS_DIR) / GetParam().name;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    size_t inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        ASSERT_TRUE(in) << entry.path();
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0, GetParam().run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())) << entry.path();
        inputs++;
    }
    EXPECT_GT(inputs, 0u) << folder;
}

#define KV_FUZZ_HARNESS(name) Harness{#name, kv_replay_##name},
const Harness harnesses[] = {
#include "fuzz_harnesses.inc"
};
#undef KV_FUZZ_HARNESS

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, ::testing::ValuesIn(harnesses),
                         [](const ::testing::TestParamInfo<Harness> &info) { return std::string(info.param.name); });

}  // namespace
