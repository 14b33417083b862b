// The committed corpus of the listener-connection fuzz target replays
// cleanly: no crash, no sanitizer report, no leak, and the server answers
// a well-formed Read of the corpus.
#include "corpus_replay.h"

extern "C" int kxFuzzListenerConnection(const uint8_t* data, size_t size);

namespace {

TEST(CorpusReplay, ListenerConnectionCorpusRunsClean)
{
    const std::vector<std::filesystem::path> files = kxtest::CorpusFiles("listener_connection");
    ASSERT_FALSE(files.empty());
    kxtest::ReplayCorpus(files, kxFuzzListenerConnection);
}

} // namespace
