/*
 * Checks how CCheckEnvironment::ReadPeerId fills a 20-byte field from the configuration file. It
 * writes the id with its NUL, cuts a long id to 19 bytes, leaves every byte after the NUL as it
 * was, and gives an empty id when there is no file. Fields filled with '#' beforehand show which
 * bytes were written. Further tests check that each request reads the file again, that a folder
 * with a non-ASCII name works, and, through a copy of this executable run as a child, that with no
 * file named the engine reads the one beside its executable.
 */
#include <array>
#include <cstring>

#include "platform/module_path.h"
#include "probe_fixture.h"
#include "probes/peer_id.h"

namespace {

using PeerId = ProbeFixture;

std::array<char, 20> FieldOf(char fill) {
    std::array<char, 20> field;
    field.fill(fill);
    return field;
}

TEST_F(PeerId, WritesTheIdAndItsNulAndLeavesTheRest) {
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDE\n");
    auto field = FieldOf('#');
    Env().ReadPeerId(field.data());
    // Comparing six bytes includes the NUL written after "ABCDE".
    EXPECT_EQ(std::string(field.data(), 6), std::string("ABCDE\0", 6));
    EXPECT_EQ(std::string(field.data() + 6, 14), std::string(14, '#'));
}

TEST_F(PeerId, CutsALongIdTo19BytesAndNul) {
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n");
    auto field = FieldOf('#');
    Env().ReadPeerId(field.data());
    EXPECT_EQ(std::string(field.data(), 20), std::string("ABCDEFGHIJKLMNOPQRS\0", 20));
}

TEST_F(PeerId, NoFileGivesTheEmptyId) {
    auto field = FieldOf('#');
    Env().ReadPeerId(field.data());
    EXPECT_EQ(field[0], '\0');
    EXPECT_EQ(field[1], '#');
}

// The peer id sits at offset 8 of the request, and each comparison includes the id's NUL. The
// second request must show the rewritten file.
TEST_F(PeerId, IsReadAnewForEveryRequest) {
    WriteConfig("[PLIXTERMINAL]\npeerid=FIRST\n");
    ProbeRequest first = MakeProbeRequest(context_.configFile);
    WriteConfig("[PLIXTERMINAL]\npeerid=SECOND\n");
    ProbeRequest second = MakeProbeRequest(context_.configFile);
    EXPECT_EQ(std::memcmp(first.data() + 8, "FIRST", 6), 0);
    EXPECT_EQ(std::memcmp(second.data() + 8, "SECOND", 7), 0);
}

TEST_F(PeerId, FolderWithNonAsciiName) {
    const std::string folder = dir_ + "/网络 检查\\工具";
    std::filesystem::create_directories(test_files::PathOf(folder));
    context_.configFile = folder + "/PlixCfg.ini";
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDE\n");
    auto field = FieldOf(0);
    Env().ReadPeerId(field.data());
    EXPECT_STREQ(field.data(), "ABCDE");
}

// Run in a copy of this executable placed in a folder with a non-ASCII name, beside a
// configuration file: with no file named, ReadPeerId must find the one beside itself.
TEST(PeerIdChild, DISABLED_ReadsTheFileBesideTheExecutable) {
    // The engine is given nullptr and no context, so no configuration file is named and it must
    // fall back to the file beside its executable.
    CCheckEnvironment env(nullptr);
    auto field = FieldOf(0);
    env.ReadPeerId(field.data());
    EXPECT_STREQ(field.data(), "BESIDE");
}

// Copies the running test executable into a folder with a non-ASCII name, next to a file that
// holds the id BESIDE. It then runs only the disabled child test and requires exit status 0 and
// gtest's single-pass summary line.
TEST_F(PeerId, DefaultFileIsBesideTheExecutable) {
    const std::string folder = dir_ + "/客户端 目录";
    std::filesystem::create_directories(test_files::PathOf(folder));
    const std::filesystem::path self = test_files::PathOf(platform::ModuleFileName());
    const std::string copy = folder + "/" + test_files::Utf8(self.filename());
    std::filesystem::copy_file(self, test_files::PathOf(copy));
    test_files::WriteFile(folder + "/PlixCfg.ini", "[PLIXTERMINAL]\npeerid=BESIDE\n");

    std::string report;
    const int status = test_process::RunChild(
        copy,
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=PeerIdChild.DISABLED_ReadsTheFileBesideTheExecutable"},
        &report);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << report;
}

}  // namespace
