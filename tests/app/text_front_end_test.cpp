#include "app/text_front_end.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "check/check_run.h"
#include "platform/interrupts.h"
#include "scripted_run.h"
#include "support/log_recorder.h"

namespace {

// Everything a stream received, read back once the front end is done with it.
class CapturedOutput {
public:
    CapturedOutput() : file_(std::tmpfile()) {}
    ~CapturedOutput() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

// The log the dialog would show for the same script, one output line per log line.
std::string DialogLog(const Script& script) {
    ScriptedRun run(script);
    CheckRunFlags flags;
    LogRecorder recorder(&flags);
    CheckThreadProc(flags, recorder, run.Services().makeEnvironment);
    std::string text;
    for (const std::string& line : recorder.Lines())
        text += line + "\n";
    return text;
}

struct Row {
    const char* name;
    Script script;
    int status;
};

Script With(void (*change)(Script&)) {
    Script script;
    change(script);
    return script;
}

const Row kRows[] = {
    {"AllPassNotLan", {}, kStatusAllPassed},
    {"AllPassLan", With([](Script& s) { s.connectionType = 1; }), kStatusAllPassed},
    {"NoConnectionEndsEarly", With([](Script& s) { s.network = CHECK_NETWORK_FAILED; }),
     kStatusCheckFailed},
    {"UpnpFails", With([](Script& s) {
         s.connectionType = 1;
         s.upnp = CHECK_UPNP_FAILED;
     }),
     kStatusCheckFailed},
    {"UdpFailsButEchoAndAgentPass", With([](Script& s) { s.udp = CHECK_UDP_FAILED; }),
     kStatusCheckFailed},
    {"RelayUnreachable", With([](Script& s) { s.p2p3 = CHECK_RELAY_UNREACHABLE; }),
     kStatusCheckFailed},
    {"EchoServiceUnavailable", With([](Script& s) {
         s.udp = CHECK_UDP_FAILED;
         s.ping = CHECK_ECHO_UNAVAILABLE;
     }),
     kStatusCheckFailed},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// The engine's handler marks the type known before it stores it, and with a clock that does
// not sleep the check thread can read the type in between. A real run reads it at least
// 650 ms after the post; here the pause before the wait holds until the type is stored.
void HoldUntilTypeStored(ScriptedRun& run, TextFrontEnd& text, const Script& script) {
    run.Clock().OnSleep([&run, &text, type = script.connectionType](size_t index) {
        if (run.Clock().Pauses()[index] != 500)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (text.Flags().m_nConnectionType != type &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

class TextRun : public testing::TestWithParam<Row> {};

TEST_P(TextRun, WritesTheDialogsLogAndReportsTheOutcome) {
    const Row& row = GetParam();
    ScriptedRun run(row.script);
    CapturedOutput out;
    int status;
    {
        TextFrontEnd text(out.File(), run.Services());
        if (row.script.connectionType != 0)
            HoldUntilTypeStored(run, text, row.script);
        status = text.Run(nullptr);
    }
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(out.Text(), DialogLog(row.script));
    EXPECT_EQ(run.UpnpPrepared(), 1);
    EXPECT_EQ(run.UpnpReleased(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scripts, TextRun, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFrontEnd, AppendedTextContinuesTheOutputLine) {
    ScriptedRun run(With([](Script& s) { s.network = CHECK_NETWORK_FAILED; }));
    CapturedOutput out;
    TextFrontEnd text(out.File(), run.Services());
    EXPECT_EQ(text.Run(nullptr), kStatusCheckFailed);
    EXPECT_EQ(out.Text(), "开始检查用户网络环境......连接到网络失败\n");
}

TEST(TextFrontEnd, BlankSeparatorIsALineHoldingOneSpace) {
    ScriptedRun run;
    CapturedOutput out;
    TextFrontEnd text(out.File(), run.Services());
    EXPECT_EQ(text.Run(nullptr), kStatusAllPassed);
    const std::string log = out.Text();
    EXPECT_EQ(log.substr(0, log.find("开始通过1号协议")),
              "开始检查用户网络环境......成功连接到网络\n"
              "拨号上网,不进行UPNP检测\n"
              " \n"
              "开始尝试与服务器通信......与服务器通信成功\n"
              " \n");
}

// --verbose: a failed check's reason goes to its own stream once the log line that the
// check's outcome completes has ended, so a terminal showing both stays readable.
TEST(TextFrontEnd, VerboseReasonFollowsTheLineItExplains) {
    const Script script = With([](Script& s) {
        s.udp = CHECK_UDP_FAILED;
        s.udpReason = "tracker: no answer";
    });
    ScriptedRun run(script);
    CapturedOutput both;
    TextFrontEnd text(both.File(), run.Services(), both.File());
    EXPECT_EQ(text.Run(nullptr), kStatusCheckFailed);
    std::string expected = DialogLog(script);
    const std::string udpLine = "开始尝试与服务器通信......与服务器通信失败\n";
    ASSERT_NE(expected.find(udpLine), std::string::npos) << expected;
    expected.insert(expected.find(udpLine) + udpLine.size(), "linksurvey: tracker: no answer\n");
    EXPECT_EQ(both.Text(), expected);
}

TEST(TextFrontEnd, ReasonsAreDroppedWithoutVerbose) {
    const Script script = With([](Script& s) {
        s.udp = CHECK_UDP_FAILED;
        s.udpReason = "tracker: no answer";
    });
    ScriptedRun run(script);
    CapturedOutput out;
    TextFrontEnd text(out.File(), run.Services());
    EXPECT_EQ(text.Run(nullptr), kStatusCheckFailed);
    EXPECT_EQ(out.Text(), DialogLog(script));
}

// A close requested while the UDP probe runs: that probe finishes, its outcome and every later
// line are dropped, and the run counts as ended early.
TEST(TextFrontEnd, CloseStopsAfterTheRunningCheck) {
    ScriptedRun run;
    CapturedOutput out;
    TextFrontEnd text(out.File(), run.Services());
    int longPauses = 0;
    run.Clock().OnSleep([&](size_t index) {
        // The second 800 ms pause is the one before the UDP probe.
        if (run.Clock().Pauses()[index] == 800 && ++longPauses == 2)
            text.RequestClose();
    });
    EXPECT_EQ(text.Run(nullptr), kStatusCheckFailed);
    const std::string log = out.Text();
    EXPECT_EQ(log.find("与服务器通信成功"), std::string::npos) << log;
    EXPECT_EQ(log.find("P2P"), std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(run.UpnpReleased(), 1);
}

// Ctrl+C takes the same way: the run stops at the stop test after the running check instead of
// going on unseen behind the wait.
TEST(TextFrontEnd, CtrlCStopsAfterTheRunningCheck) {
    ScriptedRun run;
    CapturedOutput out;
    platform::Interrupts interrupts;  // before the check thread starts, as the program does
    TextFrontEnd text(out.File(), run.Services());
    const pthread_t frontEndThread = pthread_self();
    int longPauses = 0;
    size_t lastBeforeStop = 0;
    run.Clock().OnSleep([&](size_t index) {
        // The second 800 ms pause is the one before the UDP probe.
        if (run.Clock().Pauses()[index] != 800 || ++longPauses != 2)
            return;
        lastBeforeStop = index;
        pthread_kill(frontEndThread, SIGINT);  // blocked there: it waits for the signalfd
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (text.Flags().m_bRunning && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(text.Run(&interrupts), kStatusCheckFailed);
    EXPECT_FALSE(text.Flags().m_bRunning);
    EXPECT_EQ(run.Clock().Pauses().size(), lastBeforeStop + 1) << "no pause after the UDP probe";
    EXPECT_EQ(out.Text().find("与服务器通信成功"), std::string::npos);
    EXPECT_EQ(run.UpnpReleased(), 1);
}

}  // namespace
