// The committed corpus of the secure chunk reader's fuzz target replays
// cleanly: no crash, no sanitizer report, no leak.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(SecureChunkCorpus, ReplaysClean)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KX_FUZZ_CORPUS_DIR) + "/secure_chunk")) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
    const uint8_t none[2] = {0, 0};
    EXPECT_EQ(LLVMFuzzerTestOneInput(none, 0), 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(none, 2), 0);
}

} // namespace
