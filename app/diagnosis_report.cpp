/*
 * Turns a diagnosis's findings into the Chinese report and runs the text-mode diagnosis after a
 * check run. ReportPartsOf decides the verdict, gathers the advice and writes the detail lines,
 * and ReportBlock and ReportText wrap those parts for printing. RunTextWithDiagnosis runs the text
 * front end, diagnoses its record and sends notes, the block and the JSON to whichever streams are
 * set.
 */
#include "app/diagnosis_report.h"

#include <string_view>
#include <vector>

#include "app/text_front_end.h"
#include "diagnosis/report_json.h"
#include "diagnosis/run_diagnosis.h"
#include "diagnosis/verdict.h"

namespace {

using diagnosis::Findings;

std::string YesNo(bool value) {
    return value ? "是" : "否";
}

// An empty optional means the finding was not established, so it shows as 未知 rather than 否.
std::string OrUnknown(const std::optional<bool>& value) {
    return value.has_value() ? YesNo(*value) : "未知";
}

std::string Line(std::string_view label, const std::string& value) {
    return std::string(label) + ": " + value + "\n";
}

std::string Reachability(const diagnosis::Reachability& reachable) {
    // With neither way tested the value is one word. Otherwise each way is given, so port 5000
    // with TCP reached and UDP untested reads "端口 5000, TCP 可达, UDP 未测试".
    if (!reachable.tcp.has_value() && !reachable.udp.has_value())
        return "未测试";
    auto way = [](const std::optional<bool>& reached) {
        return reached.has_value() ? (*reached ? std::string("可达") : std::string("不可达"))
                                   : std::string("未测试");
    };
    return "端口 " + std::to_string(reachable.port) + ", TCP " + way(reachable.tcp) + ", UDP " +
           way(reachable.udp);
}

std::string Servers(const diagnosis::ServerHealth& servers) {
    if (!servers.statusRead)
        return "状态未读取";
    std::string text;
    for (const diagnosis::ServerRole& role : servers.roles) {
        if (!text.empty())
            text += ", ";
        text += role.name + (role.up ? " 正常" : " 故障");
    }
    // A status that was read but listed no roles is told apart from a status never read.
    return text.empty() ? "状态已读取, 未列出服务" : text;
}

}  // namespace

DiagnosisEntry DefaultDiagnosis(std::optional<uint16_t> port) {
    // The port is captured by value and a fresh default context is made on each call, so every
    // diagnosis starts from the same settings.
    return [port](const RunRecord& record) {
        diagnosis::DiagnosisContext context = diagnosis::DefaultDiagnosisContext();
        context.port = port;
        return diagnosis::RunDiagnosis(record, context);
    };
}

ReportParts ReportPartsOf(const Findings& findings) {
    // The verdict is decided once and also handed to AdviseOn, so the advice always matches the
    // verdict shown.
    const diagnosis::Verdict verdict = diagnosis::DecideVerdict(findings);
    const diagnosis::NatFindings& nat = findings.nat;

    ReportParts parts;
    parts.verdict = diagnosis::VerdictChineseName(verdict);
    parts.verdictName = diagnosis::VerdictName(verdict);
    for (const diagnosis::Advice& piece : diagnosis::AdviseOn(findings, verdict))
        parts.advice.emplace_back(piece.chinese);
    std::string& details = parts.details;
    details += Line("NAT 映射行为", std::string(diagnosis::NatBehaviourName(nat.mapping)));
    details += Line("NAT 过滤行为", std::string(diagnosis::NatBehaviourName(nat.filtering)));
    details += Line("STUN 看到的地址",
                    nat.mappedAddress.has_value()
                        ? nat.mappedAddress->address + ":" + std::to_string(nat.mappedAddress->port)
                        : "未知");
    details += Line("路由器外部地址 (UPnP)", nat.upnpExternalAddress.value_or("未知"));
    details += Line("NAT 层数", nat.layers.has_value() ? std::to_string(*nat.layers) : "未知");
    details += Line("运营商级 NAT", YesNo(nat.cgnat));
    details += Line("回环 (hairpinning)", OrUnknown(nat.hairpinning));
    details += Line("从外部连入", Reachability(findings.reachable));
    details += Line("服务器", Servers(findings.servers));
    return parts;
}

std::string ReportBlock(const Findings& findings) {
    const ReportParts parts = ReportPartsOf(findings);
    std::string block = "\n诊断报告\n";
    block += Line("结论", parts.verdict + " (" + parts.verdictName + ")");
    for (const std::string& piece : parts.advice)
        block += Line("建议", piece);
    return block + parts.details;
}

std::string ReportText(const Findings& findings) {
    std::string text;
    for (const std::string& line : findings.log)
        text += line + "\n";
    return text + ReportBlock(findings);
}

int RunTextWithDiagnosis(TextFrontEnd& text, platform::Interrupts* interrupts,
                         const DiagnosisEntry& diagnose, const ReportOutputs& outputs) {
    int status = text.Run(interrupts);
    // A run the user stopped is not diagnosed: the user asked the tool to end.
    if (text.CloseRequested() || !diagnose)
        return status;
    // Reached only after a run the user did not stop, with a diagnosis given. Its findings feed
    // the outputs in the order notes, block, JSON.
    const Findings findings = diagnose(text.Record());
    if (outputs.notes != nullptr) {
        for (const std::string& note : findings.notes)
            std::fprintf(outputs.notes, "linksurvey: %s\n", note.c_str());
    }
    if (outputs.block != nullptr) {
        std::fputs(ReportBlock(findings).c_str(), outputs.block);
        std::fflush(outputs.block);
    }
    if (outputs.json != nullptr) {
        const std::string json = diagnosis::ReportJson(findings);
        // The JSON counts as written only when every byte went out and the flush succeeded.
        const bool whole = std::fwrite(json.data(), 1, json.size(), outputs.json) == json.size() &&
                           std::fflush(outputs.json) == 0;
        if (!whole) {
            std::fputs("linksurvey: the JSON report could not be written whole\n", stderr);
            // Only a fully passed run is downgraded; a status that already reports a failure or an
            // early end is kept.
            if (status == kStatusAllPassed)
                status = kStatusCheckFailed;
        }
    }
    return status;
}
