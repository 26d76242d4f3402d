/*
 * Tests that a lab namespace name is recognised only when it starts with a well-formed prefix
 * followed by a plain rest. Opening refuses a name outside the lab by name alone, and reports the
 * /run/netns path of a missing namespace. RunsInside accepts a descriptor of the calling thread's
 * own network namespace.
 */
#include "lab/tools/lab_netns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

struct NameCase {
    const char* label;
    const char* prefix;
    const char* name;
    bool lab;
};

// gtest prints a row with this in generated names and failure messages, showing the name rather
// than the struct's raw bytes.
void PrintTo(const NameCase& row, std::ostream* os) {
    *os << row.name;
}

class LabNamespaceName : public testing::TestWithParam<NameCase> {};

TEST_P(LabNamespaceName, IsRecognised) {
    const NameCase& c = GetParam();
    EXPECT_EQ(lab::IsLabNamespaceName(c.prefix, c.name), c.lab);
}

// Refused here: the prefix alone, an empty prefix, a prefix with an upper-case or digit first
// letter, a slash or path after the prefix, and a prefix of 33 characters.
INSTANTIATE_TEST_SUITE_P(
    Names, LabNamespaceName,
    testing::Values(NameCase{"client", "lslab-", "lslab-client", true},
                    NameCase{"test_prefix", "lt-relay-dropped-", "lt-relay-dropped-wan", true},
                    NameCase{"prefix_alone", "lslab-", "lslab-", false},
                    NameCase{"other_prefix", "lslab-", "other-client", false},
                    NameCase{"empty_prefix", "", "client", false},
                    NameCase{"upper_case", "Lab-", "Lab-client", false},
                    NameCase{"path_in_name", "lslab-", "lslab-../../proc/1/ns/net", false},
                    NameCase{"slash_in_name", "lslab-", "lslab-a/b", false},
                    NameCase{"digit_first", "1lab-", "1lab-client", false},
                    NameCase{"prefix_too_long", "abcdefghijklmnopqrstuvwxyzabcdefg",
                             "abcdefghijklmnopqrstuvwxyzabcdefgx", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(LabNamespace, RefusesANameOutsideTheLabWithoutOpeningIt) {
    std::string error;
    // The name lacks the lslab- prefix, so it must be refused before any path is opened.
    EXPECT_EQ(lab::OpenLabNamespace("lslab-", "../../proc/self/ns/net", error), -1);
    EXPECT_NE(error.find("not a namespace of the lab"), std::string::npos) << error;
}

TEST(LabNamespace, RefusesAMissingNamespace) {
    std::string error;
    EXPECT_EQ(lab::OpenLabNamespace("lslab-", "lslab-does-not-exist-4711", error), -1);
    EXPECT_NE(error.find("/run/netns/lslab-does-not-exist-4711"), std::string::npos) << error;
}

TEST(LabNamespace, KnowsTheNamespaceItRunsIn) {
    // thread-self rather than self gives the namespace of the thread running the test.
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(lab::RunsInside(own));
    close(own);
}

}  // namespace
