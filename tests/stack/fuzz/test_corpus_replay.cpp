// The committed fuzzing corpus replays cleanly through the fuzz target: no
// crash, no sanitizer report, no broken round-trip invariant (the target
// aborts on those), and no leak.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> CorpusFiles(const std::string& name)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KX_FUZZ_CORPUS_DIR) + "/" + name)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CorpusReplay, DecodeMessageCorpusRunsClean)
{
    std::vector<std::filesystem::path> files = CorpusFiles("decode_message");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

TEST(CorpusReplay, DegenerateInputsAreHarmless)
{
    const uint8_t none[1] = {0};
    EXPECT_EQ(LLVMFuzzerTestOneInput(none, 0), 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(none, 1), 0);
    const uint8_t selectorOnly[2] = {0xFF, 0xFF};
    EXPECT_EQ(LLVMFuzzerTestOneInput(selectorOnly, sizeof(selectorOnly)), 0);
}

} // namespace
