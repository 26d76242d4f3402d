// The fuzzer's seed corpus, replayed through the relay's reader in every build: each seed is
// a whole piece the client sends, so each must read as a valid step of its wire form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/relay_inspect.h"

namespace {

WireForm FormOf(const std::string& name) {
    if (name.ends_with("_plain"))
        return WireForm::Plain;
    if (name.ends_with("_http"))
        return WireForm::Http;
    if (name.ends_with("_envelope"))
        return WireForm::Envelope;
    return WireForm::Unknown;
}

TEST(RelayCorpus, EverySeedReadsAsTheStepItWasWrittenFrom) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LINKSURVEY_FUZZ_CORPUS)) {
        const std::string name = entry.path().filename().string();  // stepN_form
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> piece{std::istreambuf_iterator<char>(in), {}};
        const PieceReport r = InspectRelayPiece(piece.data(), piece.size());
        EXPECT_EQ(r.form, FormOf(name));
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.step, name[4] - '0');
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << LINKSURVEY_FUZZ_CORPUS;
}

}  // namespace
