/*
 * Compares BuildProbeRequest's output with exact byte tables: eight fixed header bytes, then the
 * peer id. An empty id gives the header alone, and five characters follow it with no NUL. A
 * 19-character id is followed by a NUL, and a longer id is cut to those same 19 characters and a
 * NUL, so the last two rows expect identical bytes.
 */
#include "wire/probe_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Row {
    const char* name;
    std::string peerId;
    ProbeRequest expected;
};

constexpr ProbeRequest kEmpty = {0x00, 0x1C, 0x03, 0x03, 0, 0, 0, 0};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class ProbeRequestBytes : public ::testing::TestWithParam<Row> {};

TEST_P(ProbeRequestBytes, AreExact) {
    EXPECT_EQ(BuildProbeRequest(GetParam().peerId), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeRequestBytes,
    ::testing::Values(
        Row{"EmptyId", "", kEmpty},
        Row{"FiveCharacters",
            "ABCDE",
            {0x00, 0x1C, 0x03, 0x03, 0, 0, 0, 0, 'A', 'B', 'C', 'D', 'E'}},
        Row{"NineteenCharacters",
            "0123456789ABCDEFGHI",
            {0x00, 0x1C, 0x03, 0x03, 0,   0,   0,   0,   '0', '1', '2', '3', '4', '5',
             '6',  '7',  '8',  '9',  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0x00}},
        Row{"LongerIdCut",
            "0123456789ABCDEFGHIJK",
            {0x00, 0x1C, 0x03, 0x03, 0,   0,   0,   0,   '0', '1', '2', '3', '4', '5',
             '6',  '7',  '8',  '9',  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
