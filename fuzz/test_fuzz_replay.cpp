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

extern "C" int kv_replay_fuzz_json_decode(const uint8_t *data, size_t size);
#ifdef KV_REPLAY_FUZZ_TOOL_ANSWER
extern "C" int kv_replay_fuzz_tool_answer(const uint8_t *data, size_t size);
#endif
#ifdef KV_REPLAY_FUZZ_IMAGE_STATUS
extern "C" int kv_replay_fuzz_image_status(const uint8_t *data, size_t size);
#endif
#ifdef KV_REPLAY_FUZZ_TACTICAL_SCAN
extern "C" int kv_replay_fuzz_tactical_scan(const uint8_t *data, size_t size);
#endif
#ifdef KV_REPLAY_FUZZ_USER_FILE
extern "C" int kv_replay_fuzz_user_file(const uint8_t *data, size_t size);
#endif
#ifdef KV_REPLAY_FUZZ_DEPLOY_STATUS
extern "C" int kv_replay_fuzz_deploy_status(const uint8_t *data, size_t size);
#endif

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

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay,
                         ::testing::Values(Harness{"fuzz_json_decode", kv_replay_fuzz_json_decode}
#ifdef KV_REPLAY_FUZZ_TOOL_ANSWER
                                           ,
                                           Harness{"fuzz_tool_answer", kv_replay_fuzz_tool_answer}
#endif
#ifdef KV_REPLAY_FUZZ_IMAGE_STATUS
                                           ,
                                           Harness{"fuzz_image_status", kv_replay_fuzz_image_status}
#endif
#ifdef KV_REPLAY_FUZZ_TACTICAL_SCAN
                                           ,
                                           Harness{"fuzz_tactical_scan", kv_replay_fuzz_tactical_scan}
#endif
#ifdef KV_REPLAY_FUZZ_USER_FILE
                                           ,
                                           Harness{"fuzz_user_file", kv_replay_fuzz_user_file}
#endif
#ifdef KV_REPLAY_FUZZ_DEPLOY_STATUS
                                           ,
                                           Harness{"fuzz_deploy_status", kv_replay_fuzz_deploy_status}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<Harness> &info) { return std::string(info.param.name); });

}  // namespace
