// The committed fuzzing corpus replays cleanly through the fuzz target: no
// crash, no sanitizer report, no broken round-trip invariant (the target
// aborts on those), and no leak.
#include "corpus_replay.h"

extern "C" int kxFuzzDecodeMessage(const uint8_t* data, size_t size);

namespace {

TEST(CorpusReplay, DecodeMessageCorpusRunsClean)
{
    const std::vector<std::filesystem::path> files = kxtest::CorpusFiles("decode_message");
    ASSERT_FALSE(files.empty());
    kxtest::ReplayCorpus(files, kxFuzzDecodeMessage);
}

TEST(CorpusReplay, DegenerateInputsAreHarmless)
{
    const uint8_t none[1] = {0};
    EXPECT_EQ(kxFuzzDecodeMessage(none, 0), 0);
    EXPECT_EQ(kxFuzzDecodeMessage(none, 1), 0);
    const uint8_t selectorOnly[2] = {0xFF, 0xFF};
    EXPECT_EQ(kxFuzzDecodeMessage(selectorOnly, sizeof(selectorOnly)), 0);
}

} // namespace
