#include "app/text_front_end.h"

#include "app/diagnosis_report.h"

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
#include "diagnosis/report_json.h"
#include "diagnosis/verdict.h"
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

// The diagnosis as the front end sees it, standing in for the real one (which sends STUN
// requests): it keeps each record it is given and answers with fixed NAT findings over that
// record's log and checks.
class StandInDiagnosis {
public:
    StandInDiagnosis() {
        nat_.mapping = diagnosis::NatBehaviour::EndpointIndependent;
        nat_.filtering = diagnosis::NatBehaviour::AddressAndPortDependent;
        nat_.mappedAddress = diagnosis::Endpoint{"198.51.100.20", 40123};
    }

    DiagnosisEntry Entry() {
        return [this](const RunRecord& record) {
            records_.push_back(record);
            return FindingsFor(record);
        };
    }

    diagnosis::Findings FindingsFor(const RunRecord& record) const {
        diagnosis::Findings findings;
        findings.log = record.log;
        for (const CheckRecord& check : record.checks)
            findings.checks.push_back({check.name, check.result, check.ok});
        findings.connected = true;
        findings.stunReached = true;
        findings.nat = nat_;
        findings.notes = {"STUN: a note for --verbose"};
        return findings;
    }

    const std::vector<RunRecord>& Records() const { return records_; }

private:
    diagnosis::NatFindings nat_;
    std::vector<RunRecord> records_;
};

struct ReportRow {
    const char* name;
    Script script;
    int status;
    std::vector<std::string> checks;  // the names the diagnosis is given, in run order
};

void PrintTo(const ReportRow& row, std::ostream* os) {
    *os << row.name;
}

class TextReport : public testing::TestWithParam<ReportRow> {};

// --report and --json: the log exactly as without them, then the block; the JSON of the same
// findings; the diagnosis given what the run showed; the text mode's exit status.
TEST_P(TextReport, LogUnchangedThenTheBlockAndTheJson) {
    const ReportRow& row = GetParam();
    ScriptedRun run(row.script);
    StandInDiagnosis diagnose;
    CapturedOutput out;
    CapturedOutput json;
    CapturedOutput notes;
    int status;
    {
        TextFrontEnd text(out.File(), run.Services());
        status = RunTextWithDiagnosis(text, nullptr, diagnose.Entry(),
                                      {out.File(), json.File(), notes.File()});
    }
    EXPECT_EQ(status, row.status);
    ASSERT_EQ(diagnose.Records().size(), 1u);
    const RunRecord& record = diagnose.Records()[0];
    std::vector<std::string> names;
    for (const CheckRecord& check : record.checks)
        names.push_back(check.name);
    EXPECT_EQ(names, row.checks);

    const std::string log = DialogLog(row.script);
    std::string logLines;
    for (const std::string& line : record.log)
        logLines += line + "\n";
    EXPECT_EQ(logLines, log);
    const diagnosis::Findings findings = diagnose.FindingsFor(record);
    EXPECT_EQ(out.Text(), log + ReportBlock(findings));
    EXPECT_EQ(json.Text(), diagnosis::ReportJson(findings));
    EXPECT_EQ(notes.Text(), "linksurvey: STUN: a note for --verbose\n");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TextReport,
    testing::Values(ReportRow{"AllPassNotLan",
                              {},
                              kStatusAllPassed,
                              {"network", "tracker_udp", "p2p_1", "p2p_2", "p2p_3"}},
                    ReportRow{
                        "UdpFailsSoEchoAndAgentRun",
                        With([](Script& s) { s.udp = CHECK_UDP_FAILED; }),
                        kStatusCheckFailed,
                        {"network", "tracker_udp", "echo", "agent_tcp", "p2p_1", "p2p_2", "p2p_3"}},
                    ReportRow{"NoConnection",
                              With([](Script& s) { s.network = CHECK_NETWORK_FAILED; }),
                              kStatusCheckFailed,
                              {"network"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportBlock, VerdictAdviceAndFindingsInChinese) {
    diagnosis::Findings findings;
    findings.connected = true;
    findings.stunReached = true;
    findings.nat.mapping = diagnosis::NatBehaviour::EndpointIndependent;
    findings.nat.filtering = diagnosis::NatBehaviour::AddressAndPortDependent;
    findings.nat.mappedAddress = diagnosis::Endpoint{"198.51.100.20", 40123};
    findings.nat.upnpExternalAddress = "198.51.100.20";
    findings.nat.layers = 1;
    findings.reachable = {20009, true, std::nullopt};
    findings.servers = {true, {{"home", true}, {"stun", false}}};
    const std::string block = ReportBlock(findings);
    const diagnosis::Verdict verdict = diagnosis::DecideVerdict(findings);
    ASSERT_EQ(verdict, diagnosis::Verdict::Open);
    EXPECT_EQ(block.rfind("\n诊断报告\n结论: 开放 (open)\n", 0), 0u) << block;
    for (const diagnosis::Advice& advice : diagnosis::AdviseOn(findings, verdict))
        EXPECT_NE(block.find("建议: " + std::string(advice.chinese) + "\n"), std::string::npos)
            << block;
    for (const char* line :
         {"NAT 映射行为: endpoint-independent\n", "NAT 过滤行为: address-and-port-dependent\n",
          "STUN 看到的地址: 198.51.100.20:40123\n", "路由器外部地址 (UPnP): 198.51.100.20\n",
          "NAT 层数: 1\n", "运营商级 NAT: 否\n", "回环 (hairpinning): 未知\n",
          "从外部连入: 端口 20009, TCP 可达, UDP 未测试\n", "服务器: home 正常, stun 故障\n"})
        EXPECT_NE(block.find(line), std::string::npos) << line << "\n" << block;
}

TEST(ReportBlock, WhatWasNotFoundOutIsSaidToBeUnknown) {
    const std::string block = ReportBlock({});
    for (const char* line : {"结论: 无法连接 (offline)\n", "STUN 看到的地址: 未知\n",
                             "NAT 层数: 未知\n", "从外部连入: 未测试\n", "服务器: 状态未读取\n"})
        EXPECT_NE(block.find(line), std::string::npos) << line << "\n" << block;
}

// Ctrl+C (here its close) stops the run; the user asked the tool to end, so nothing is
// diagnosed and no report is written.
TEST(TextReportRun, StoppedRunIsNotDiagnosed) {
    ScriptedRun run;
    StandInDiagnosis diagnose;
    CapturedOutput out;
    CapturedOutput json;
    TextFrontEnd text(out.File(), run.Services());
    int longPauses = 0;
    run.Clock().OnSleep([&](size_t index) {
        if (run.Clock().Pauses()[index] == 800 && ++longPauses == 2)
            text.RequestClose();
    });
    EXPECT_EQ(RunTextWithDiagnosis(text, nullptr, diagnose.Entry(), {out.File(), json.File()}),
              kStatusCheckFailed);
    EXPECT_TRUE(diagnose.Records().empty());
    EXPECT_EQ(out.Text().find("诊断报告"), std::string::npos);
    EXPECT_EQ(json.Text(), "");
}

// A report that did not reach its file whole must not pass for a good run's.
TEST(TextReportRun, JsonThatCannotBeWrittenFailsAPassedRun) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    ScriptedRun run;
    StandInDiagnosis diagnose;
    CapturedOutput out;
    int status;
    {
        TextFrontEnd text(out.File(), run.Services());
        status = RunTextWithDiagnosis(text, nullptr, diagnose.Entry(), {nullptr, full});
    }
    std::fclose(full);
    EXPECT_EQ(status, kStatusCheckFailed);
    EXPECT_EQ(out.Text(), DialogLog({}));
}

}  // namespace
