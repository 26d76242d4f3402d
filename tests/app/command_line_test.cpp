// The diagnosis's options as the command line reads them; the older options are tried on the
// program itself in process_test.cpp.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Puts the program name in front as argv[0]. `args` is taken by value, so the caller's vector is
// not changed.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "linksurvey");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// One accepted command line and what it must yield: the report flag, the JSON file name ("" when
// none) and the port (nullopt when none).
struct Accepted {
    const char* name;
    std::vector<const char*> args;
    bool report;
    std::string jsonFile;
    std::optional<uint16_t> port;
};

// Lets googletest name a failing row by its name instead of dumping its bytes.
void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.name;
}

class DiagnosisOptions : public testing::TestWithParam<Accepted> {};

// Each asks for the diagnosis, and so for text mode: the report is written by the text front end.
TEST_P(DiagnosisOptions, AreReadAndChooseTextMode) {
    const Accepted& row = GetParam();
    const CommandLine line = Parse(row.args);
    // Stops on a parse error before the field checks, and prints the parser's message.
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    EXPECT_TRUE(line.textMode);
    EXPECT_TRUE(line.Diagnose());
    EXPECT_EQ(line.report, row.report);
    EXPECT_EQ(line.jsonFile, row.jsonFile);
    // The port is compared as an optional. BothWithPort checks that 65535 is accepted and
    // PortBeforeReport checks 1, the two ends of the range.
    EXPECT_EQ(line.port, row.port);
}

// The last argument names each instance after its row, for example
// Rows/DiagnosisOptions.AreReadAndChooseTextMode/TextReport.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagnosisOptions,
    testing::Values(
        Accepted{"TextReport", {"--text", "--report"}, true, "", std::nullopt},
        Accepted{"ReportAlone", {"--report"}, true, "", std::nullopt},
        Accepted{"JsonToStdout", {"--json", "-"}, false, "-", std::nullopt},
        // A file name that looks like an option is still the file's name.
        Accepted{"JsonFileNamedLikeAnOption", {"--json", "--text"}, false, "--text", std::nullopt},
        Accepted{"BothWithPort",
                 {"--report", "--port", "65535", "--json", "out.json", "-v"},
                 true,
                 "out.json",
                 65535},
        Accepted{"PortBeforeReport", {"--port", "1", "--report"}, true, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosisOptions, WithoutThemNoDiagnosisAndNoTextModeChosen) {
    const CommandLine line = Parse({"--verbose"});
    EXPECT_FALSE(line.Diagnose());
    EXPECT_FALSE(line.textMode);
}

// The dialog diagnoses when its menu asks, with the port given here.
TEST(DiagnosisOptions, PortAloneIsForTheDialog) {
    // --port without --text is accepted; compare the PortWithoutDiagnosis row, where --text is
    // also given and the port is refused.
    const CommandLine line = Parse({"--port", "8000"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    EXPECT_FALSE(line.textMode);
    EXPECT_FALSE(line.Diagnose());
    EXPECT_EQ(line.port, 8000);
}

struct Refused {
    const char* name;
    std::vector<const char*> args;
    const char* says;  // a part of the one-line message
};

void PrintTo(const Refused& row, std::ostream* os) {
    *os << row.name;
}

class RefusedDiagnosisOptions : public testing::TestWithParam<Refused> {};

TEST_P(RefusedDiagnosisOptions, EndWithOneLineNamingTheFault) {
    const Refused& row = GetParam();
    const CommandLine line = Parse(row.args);
    EXPECT_EQ(line.action, CommandLine::Action::Error);
    // Looks only for the fragment; PortZero, for example, needs the message to quote '0'.
    EXPECT_NE(line.error.find(row.says), std::string::npos) << line.error;
    // The message must fit on one line: no newline anywhere in it.
    EXPECT_EQ(line.error.find('\n'), std::string::npos);
}

// 0 and 65536 fall outside 1 to 65535. +80, 0x50, 80a and 000080 are refused for their form, even
// where the number they spell would be in range.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedDiagnosisOptions,
    testing::Values(
        Refused{"JsonWithoutValue", {"--report", "--json"}, "--json needs a value"},
        Refused{"JsonEmptyName", {"--json", ""}, "--json needs a file name"},
        Refused{"PortWithoutValue", {"--report", "--port"}, "--port needs a value"},
        Refused{"PortZero", {"--report", "--port", "0"}, "'0'"},
        Refused{"PortTooLarge", {"--report", "--port", "65536"}, "'65536'"},
        Refused{"PortWithSign", {"--report", "--port", "+80"}, "'+80'"},
        Refused{"PortNotDecimal", {"--report", "--port", "0x50"}, "'0x50'"},
        Refused{"PortTrailingText", {"--report", "--port", "80a"}, "'80a'"},
        Refused{"PortManyDigits", {"--report", "--port", "000080"}, "'000080'"},
        Refused{"PortWithoutDiagnosis", {"--text", "--port", "8000"}, "with --report or --json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
