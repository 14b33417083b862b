// The committed corpus of the secure chunk reader's fuzz target replays
// cleanly: no crash, no sanitizer report, no leak.
#include "corpus_replay.h"

extern "C" int kxFuzzSecureChunk(const uint8_t* data, size_t size);

namespace {

TEST(SecureChunkCorpus, ReplaysClean)
{
    const std::vector<std::filesystem::path> files = kxtest::CorpusFiles("secure_chunk");
    ASSERT_GE(files.size(), 10u);
    kxtest::ReplayCorpus(files, kxFuzzSecureChunk);
    const uint8_t none[2] = {0, 0};
    EXPECT_EQ(kxFuzzSecureChunk(none, 0), 0);
    EXPECT_EQ(kxFuzzSecureChunk(none, 2), 0);
}

} // namespace
