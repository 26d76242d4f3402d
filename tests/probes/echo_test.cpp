
#include <array>

#include "platform/icmp_echo.h"
#include "probe_fixture.h"

namespace {

using platform::EchoSocketKind;

constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSeq = 7;

std::vector<uint8_t> Icmp(uint8_t type, uint16_t id, uint16_t seq) {
    return {type, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8), uint8_t(seq), 'P'};
}

// An IPv4 header of `headerWords` words in front of `icmp`, claiming `claimedWords`.
std::vector<uint8_t> WithIpHeader(std::vector<uint8_t> icmp, int headerWords = 5,
                                  int claimedWords = 0) {
    std::vector<uint8_t> packet(headerWords * 4, 0);
    packet[0] = static_cast<uint8_t>(0x40 | (claimedWords ? claimedWords : headerWords));
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    EchoSocketKind kind;
    bool ours;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class EchoReplyMatch : public ::testing::TestWithParam<Row> {};

TEST_P(EchoReplyMatch, OnlyOurReplyCounts) {
    const Row& row = GetParam();
    EXPECT_EQ(platform::IsEchoReplyTo(row.packet.data(), row.packet.size(), row.kind, kId, kSeq),
              row.ours);
}

const auto D = EchoSocketKind::Datagram;
const auto R = EchoSocketKind::Raw;

INSTANTIATE_TEST_SUITE_P(
    Rows, EchoReplyMatch,
    ::testing::Values(
        Row{"DatagramReply", Icmp(0, 0x9999, kSeq), D, true},  // the kernel owns the id
        Row{"DatagramOtherSequence", Icmp(0, kId, kSeq + 1), D, false},
        Row{"DatagramEchoRequest", Icmp(8, kId, kSeq), D, false},
        Row{"DatagramUnreachable", Icmp(3, kId, kSeq), D, false},
        Row{"DatagramTooShort", {0, 0, 0, 0, 0, 0, 0}, D, false},
        Row{"RawReply", WithIpHeader(Icmp(0, kId, kSeq)), R, true},
        Row{"RawReplyAfterIpOptions", WithIpHeader(Icmp(0, kId, kSeq), 6), R, true},
        Row{"RawOtherIdentifier", WithIpHeader(Icmp(0, kId + 1, kSeq)), R, false},
        Row{"RawOtherSequence", WithIpHeader(Icmp(0, kId, kSeq - 1)), R, false},
        Row{"RawOwnRequestSeenOnLoopback", WithIpHeader(Icmp(8, kId, kSeq)), R, false},
        Row{"RawHeaderLongerThanPacket", WithIpHeader(Icmp(0, kId, kSeq), 5, 15), R, false},
        Row{"RawWithoutIpHeader", Icmp(0, kId, kSeq), R, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EchoRequest, CarriesIdSequencePayloadAndAValidChecksum) {
    const char payload[] = "PLIX_ENVIRONMENT_CHECK";
    std::array<uint8_t, 64> out{};
    size_t n =
        platform::BuildEchoRequest(kId, kSeq, payload, sizeof payload, out.data(), out.size());
    ASSERT_EQ(n, 8 + sizeof payload);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[4] << 8 | out[5], kId);
    EXPECT_EQ(out[6] << 8 | out[7], kSeq);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 8), sizeof payload),
              std::string(payload, sizeof payload));
    uint32_t sum = 0;  // a correct checksum makes the one's-complement sum all ones
    for (size_t i = 0; i < n; i += 2)
        sum += (out[i] << 8) | (i + 1 < n ? out[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
}

int EchoLoopback(EchoSocketKind kind) {
    auto echo = platform::OpenEchoService(kind);
    if (!echo)
        return 77;
    in_addr loopback{};  // a union on Windows: the member named
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const char payload[] = "PLIX_ENVIRONMENT_CHECK";
    return echo->SendEcho(loopback, payload, sizeof payload, 3000) == 1 ? 0 : 1;
}

TEST(EchoService, RawSocketEchoesLoopback) {
    if (!platform::OpenEchoService(EchoSocketKind::Raw))
        GTEST_SKIP() << "needs CAP_NET_RAW";
    EXPECT_EQ(EchoLoopback(EchoSocketKind::Raw), 0);
}

TEST(EchoService, DatagramSocketEchoesLoopback) {
#ifdef _WIN32
    // Both kinds open the system's ICMP service.
    const int result = EchoLoopback(EchoSocketKind::Datagram);
#else
    const int result =
        platform::OpenEchoService(EchoSocketKind::Datagram)
            ? EchoLoopback(EchoSocketKind::Datagram)
            : RunInPrivateNetwork([] { return EchoLoopback(EchoSocketKind::Datagram); });
#endif
    if (result == 77)
        GTEST_SKIP() << "datagram ICMP sockets not allowed, no namespace to be had";
    EXPECT_EQ(result, 0);
}

TEST_F(ProbeFixture, PingServerGetsTheLoopbackEcho) {
    if (!platform::OpenEchoService())
        GTEST_SKIP() << "no echo service for this user";
    EXPECT_EQ(Env().PingServer(), CHECK_PING_OK);
    EXPECT_TRUE(clock_.Pauses().empty());
}

}  // namespace
