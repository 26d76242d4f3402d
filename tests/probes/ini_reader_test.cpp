/*
 * Checks how platform::ProfileValue reads one section and key from file text, using a table of
 * files, and how ReadProfileString behaves when its file is missing. Each row's expected value is
 * cut to 19 bytes, which is what fits in a 20-byte field with its NUL, so the test compares only
 * that prefix. Section and key names match without regard to case but must match whole, and
 * surrounding white space and a matching pair of quotes are stripped. The first matching key wins,
 * and a header with no closing bracket ends the section before it.
 */
#include "platform/ini_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Row {
    const char* name;
    std::string file;
    std::string expected;  // as cut for a 20-byte field
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class PeerIdIniTable : public ::testing::TestWithParam<Row> {};

TEST_P(PeerIdIniTable, ReadsLikeAPrivateProfile) {
    const Row& row = GetParam();
    std::string value = platform::ProfileValue(row.file, "PLIXTERMINAL", "peerid", "");
    // Cuts the value as a 20-byte field would; for example, TwentyCharactersCutTo19 reads 20
    // letters and keeps the first 19.
    EXPECT_EQ(value.substr(0, 19), row.expected);
}

// A matching pair of quotes is stripped with its inner spaces kept, while unmatched quotes stay. A
// ';' starts a comment only at the start of a line, so later text stays part of the value.
INSTANTIATE_TEST_SUITE_P(
    Rows, PeerIdIniTable,
    ::testing::Values(
        Row{"EmptyFile", "", ""}, Row{"Plain", "[PLIXTERMINAL]\npeerid=ABCDE\n", "ABCDE"},
        Row{"NamesIgnoreCase", "[plixTerminal]\nPEERID=ABCDE\n", "ABCDE"},
        Row{"WhiteSpaceTrimmed", "  [ PLIXTERMINAL ]  \r\n\t peerid \t=  AB CD  \r\n", "AB CD"},
        Row{"CrLfLines", "[PLIXTERMINAL]\r\npeerid=ABCDE\r\n", "ABCDE"},
        Row{"NoFinalNewLine", "[PLIXTERMINAL]\npeerid=ABCDE", "ABCDE"},
        Row{"Utf8ByteOrderMark", "\xEF\xBB\xBF[PLIXTERMINAL]\npeerid=ABCDE\n", "ABCDE"},
        Row{"MissingSection", "[OTHER]\npeerid=ABCDE\n", ""},
        Row{"MissingKey", "[PLIXTERMINAL]\nuser=x\n", ""},
        Row{"KeyInAnotherSection", "[PLIXTERMINAL]\nuser=x\n[OTHER]\npeerid=ABCDE\n", ""},
        Row{"KeyBeforeAnySection", "peerid=ABCDE\n[PLIXTERMINAL]\n", ""},
        Row{"SectionNamePrefixOnly", "[PLIXTERMINAL2]\npeerid=ABCDE\n", ""},
        Row{"KeyNamePrefixOnly", "[PLIXTERMINAL]\npeerid2=ABCDE\n", ""},
        Row{"EmptyValue", "[PLIXTERMINAL]\npeerid=\n", ""},
        Row{"TwentyCharactersCutTo19", "[PLIXTERMINAL]\npeerid=ABCDEFGHIJKLMNOPQRST\n",
            "ABCDEFGHIJKLMNOPQRS"},
        Row{"DoubleQuotesStripped", "[PLIXTERMINAL]\npeerid=\" AB \"\n", " AB "},
        Row{"SingleQuotesStripped", "[PLIXTERMINAL]\npeerid='AB'\n", "AB"},
        Row{"UnmatchedQuotesKept", "[PLIXTERMINAL]\npeerid=\"AB'\n", "\"AB'"},
        Row{"CommentLinesSkipped", "[PLIXTERMINAL]\n;peerid=OLD\npeerid=NEW\n", "NEW"},
        Row{"TrailingTextIsValue", "[PLIXTERMINAL]\npeerid=AB ;note\n", "AB ;note"},
        Row{"FirstKeyWins", "[PLIXTERMINAL]\npeerid=FIRST\npeerid=SECOND\n", "FIRST"},
        Row{"EqualsInValue", "[PLIXTERMINAL]\npeerid=a=b\n", "a=b"},
        Row{"LineWithoutEquals", "[PLIXTERMINAL]\npeerid\npeerid=X\n", "X"},
        Row{"HeaderWithoutBracketEndsSection", "[PLIXTERMINAL]\n[BROKEN\npeerid=X\n", ""},
        Row{"NonAsciiBytesKept", "[PLIXTERMINAL]\npeerid=\xD6\xD0\xCE\xC4\n", "\xD6\xD0\xCE\xC4"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the file missing, the empty default is written and 0 returned. The 'x' fill shows that only
// the NUL in byte 0 is written.
TEST(ReadProfileString, CutsToTheBufferAndFallsBackWhenTheFileIsMissing) {
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(platform::ReadProfileString("S", "k", "", buffer, sizeof buffer,
                                          "/nonexistent/linksurvey/PlixCfg.ini"),
              0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');  // the rest is left as it was
}

}  // namespace
