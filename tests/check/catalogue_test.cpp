/*
 * Checks the catalogue that maps numeric ids to the texts shown in the log, and the
 * CCheckEnvironment methods that turn an id into a posted message. Text gives each listed id its
 * exact text and an empty text for any other id. ReportMessage takes that text, packs its byte
 * length with a new-line flag by the rule PackMessageFlags applies, posts it with its NUL and
 * pauses 150 ms on the context's clock. The step table supplies the seven step ids the P2P checks
 * report.
 */
#include <gtest/gtest.h>

#include <string>

#include "check/catalogue.h"
#include "check/check_environment.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"

namespace {

// One expected id with its exact text.
struct Entry {
    unsigned id;
    const char* text;
};

// Every entry as the user must see it.
constexpr Entry kExpected[] = {
    {101, "关于 LinkSurvey(&A)..."},
    {102, "开始检查用户网络环境..."},
    {103, "...成功连接到网络"},
    {104, "...连接到网络失败"},
    {105, "开始尝试与服务器建立连接..."},
    {106, "...连接服务器成功"},
    {107, "...连接服务器失败"},
    {108, "域名解析失败,请检查DNS设置"},
    {109, "开始尝试与服务器通信..."},
    {110, "...与服务器通信成功"},
    {111, "...与服务器通信失败"},
    {112, "开始尝试与代理服务器通信..."},
    {113, "...与代理服务器通信成功"},
    {114, "...与代理服务器通信失败"},
    {115, "解析域名失败,请检查DNS设置"},
    {116, "开始通过1号协议进行P2P检测..."},
    {117, "1号协议P2P检测失败"},
    {118, "P2P检测成功"},
    {119, "开始通过3号协议进行P2P检测..."},
    {120, "P2P检测成功"},
    {121, "3号协议P2P检测失败"},
    {122, "开始通过2号协议进行P2P检测..."},
    {123, "P2P检测成功"},
    {124, "2号协议P2P检测失败"},
    {125, "  开始进行第一步检测..."},
    {126, "...成功"},
    {127, "  ...失败"},
    {128, "  开始进行第二步检测..."},
    {129, "...成功"},
    {130, "...失败"},
    {131, "  开始进行第三步检测..."},
    {132, "...成功"},
    {133, "....失败"},
    {134, "  开始进行第四步检测..."},
    {135, "...成功"},
    {136, "...失败"},
    {137, "  开始进行第五步检测..."},
    {138, "...成功"},
    {139, "...失败"},
    {140, "  开始进行第六步检测..."},
    {141, "...成功"},
    {142, "...失败"},
    {143, "  开始进行第七步检测..."},
    {144, "...成功"},
    {145, "...失败"},
    {146, "  与服务器通信失败(超时)"},
    {147, "  超时,尝试第一次重新检测..."},
    {148, "  超时,尝试第二次重新检测..."},
    {149, "  超时,尝试第三次重新检测..."},
    {150, "  超时,尝试第四次重新检测..."},
    {151, "  超时,尝试第五次重新检测..."},
    {152, "  超时,尝试第一次重新检测..."},
    {153, "  超时,尝试第二次重新检测..."},
    {154, "  超时,尝试第三次重新检测..."},
    {155, "  超时,尝试第四次重新检测..."},
    {156, "  超时,尝试第五次重新检测..."},
    {157, "连接端口受限"},
    {158, "拨号上网,不进行UPNP检测"},
    {159, "开始进行UPNP映射检测..."},
    {160, "...UPNP映射成功"},
    {161, "...UPNP映射失败"},
    {162, "  失败!请检查您的80端口是否受限!"},
    {163, " "},
};

// The count keeps the table honest: 63 entries cover ids 101 to 163 with none left out, and
// repeated texts such as 118, 120 and 123 stay separate entries.
TEST(Catalogue, EveryEntryHasItsExactText) {
    for (const Entry& e : kExpected) {
        EXPECT_EQ(catalogue::Text(e.id), e.text) << "id " << e.id;
    }
    EXPECT_EQ(std::size(kExpected), 63u);
}

// Covers ids below the range, just above it and far beyond it, up to the largest unsigned value.
TEST(Catalogue, UnknownIdsGiveTheEmptyText) {
    for (unsigned id : {0u, 1u, 100u, 164u, 999u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(catalogue::Text(id).empty()) << "id " << id;
    }
}

// These texts differ from their neighbours only in spacing or dot count, so any trimming would
// show here.
TEST(Catalogue, OddSpacingIsKept) {
    EXPECT_EQ(catalogue::Text(163), " ");
    EXPECT_EQ(catalogue::Text(127), "  ...失败");
    EXPECT_EQ(catalogue::Text(133), "....失败");
}

// The low bit of packed marks a new line and the rest holds n: for n = 22 a new line packs to 45
// and an append to 44. packed starts at -7 so that a call leaving it unset fails.
TEST(PackMessageFlags, NewLineIsTwoNPlusOneAppendIsTwoN) {
    LogRecorder sink;
    CCheckEnvironment check(&sink);
    for (int n : {0, 1, 22, 1000}) {
        int packed = -7;
        EXPECT_EQ(check.PackMessageFlags(n, true, packed), CHECK_DONE);
        EXPECT_EQ(packed, 2 * n + 1);
        EXPECT_EQ(check.PackMessageFlags(n, false, packed), CHECK_DONE);
        EXPECT_EQ(packed, 2 * n);
    }
}

// packed counts the bytes of the text, not its characters, and blockSize adds one for the NUL;
// every message, the empty one too, is followed by a 150 ms pause.
TEST(ReportMessage, PostsTheTextWithItsNulAndPauses150Ms) {
    RecordingClock clock;
    LogRecorder sink;
    CheckContext context;
    context.clock = &clock;
    CCheckEnvironment check(&sink, context);

    EXPECT_EQ(check.ReportMessage(102, true), CHECK_DONE);
    EXPECT_EQ(check.ReportMessage(103, false), CHECK_DONE);
    EXPECT_EQ(check.ReportMessage(0, true), CHECK_DONE);  // no entry: an empty new line

    auto posts = sink.Posts();
    ASSERT_EQ(posts.size(), 3u);
    const std::string start = "开始检查用户网络环境...";
    EXPECT_EQ(posts[0].text, start);
    EXPECT_EQ(posts[0].packed, static_cast<int>(start.size()) * 2 + 1);
    EXPECT_EQ(posts[0].blockSize, start.size() + 1);
    EXPECT_EQ(posts[1].packed, static_cast<int>(catalogue::Text(103).size()) * 2);
    EXPECT_EQ(posts[2].text, "");
    EXPECT_EQ(posts[2].packed, 1);
    EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{150, 150, 150}));
    // The append joins the last line with nothing between.
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{start + "...成功连接到网络", ""}));
}

// Each key is a step's start text and key + 1 its success text, as the scripted P2P checks use
// them.
TEST(StepTable, HoldsTheSevenStepsInAscendingOrder) {
    LogRecorder sink;
    CCheckEnvironment check(&sink);
    std::vector<int> keys;
    for (const auto& [key, builder] : check.Steps()) {
        keys.push_back(key);
        EXPECT_NE(builder, nullptr);
    }
    EXPECT_EQ(keys, (std::vector<int>{125, 128, 131, 134, 137, 140, 143}));
}

}  // namespace
