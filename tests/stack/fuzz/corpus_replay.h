// Replays the committed corpus of a fuzz target linked into the test
// program: every input goes through the target's entry, which must return 0
// (the targets abort on a broken invariant). The suite builds each target
// with its entry renamed (kxFuzz<Name>), so that several targets can share
// one test program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kxtest {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// The files of the corpus folder `name`, in name order.
inline std::vector<std::filesystem::path> CorpusFiles(const std::string& name)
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

inline void ReplayCorpus(const std::vector<std::filesystem::path>& files, FuzzEntry entry)
{
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
    }
}

} // namespace kxtest
