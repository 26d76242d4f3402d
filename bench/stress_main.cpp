// Stress runs against linksurvey-server on loopback: connections held by the ten thousand,
// slow senders, garbage, a tracker flood. Every run is bounded in count and time and sends
// to 127.0.0.0/8 only. Prints a Markdown table; exits 1 when a judged target was missed or
// the server did not survive.
//   stress --server PATH [--quick] [--only relay|slowloris|garbage|flood]
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "stress_net.h"
#include "stress_scenarios.h"

namespace stress {

Verdict Judge(bool met) {
    return met ? Verdict::Met : Verdict::NotMet;
}

Verdict JudgeMemory(const Settings& settings, bool met) {
    return settings.quick ? Verdict::NotJudged : Judge(met);
}

std::string Format(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

Row ServerFailed(const std::string& scenario, const std::string& what) {
    return {scenario, "-", "server " + what, "runs", Verdict::NotMet};
}

}  // namespace stress

namespace {

const char* VerdictText(stress::Verdict verdict) {
    switch (verdict) {
        case stress::Verdict::Met:
            return "yes";
        case stress::Verdict::NotMet:
            return "**no**";
        case stress::Verdict::NotJudged:
            return "not judged (quick run)";
    }
    return "?";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: stress --server PATH [--quick] [--only relay|slowloris|garbage|flood]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    stress::Settings settings;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc)
            settings.server = argv[++i];
        else if (arg == "--quick")
            settings.quick = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            return Usage();
    }
    if (settings.server.empty())
        return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    // Ten thousand connections need as many descriptors, and the server's own share.
    const uint64_t files = stress::RaiseFileLimit();
    if (!settings.quick && files < 12000) {
        std::fprintf(stderr, "stress: the open-file limit is %llu; the full run needs 12000\n",
                     static_cast<unsigned long long>(files));
        return 2;
    }
    struct Scenario {
        const char* name;
        std::vector<stress::Row> (*run)(const stress::Settings&);
    };
    const Scenario scenarios[] = {{"relay", stress::RunRelayHold},
                                  {"slowloris", stress::RunSlowloris},
                                  {"garbage", stress::RunGarbage},
                                  {"flood", stress::RunUdpFlood}};
    std::printf("| Scenario | Parameters | Result | Target | Met? |\n|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool failed = false;
    for (const Scenario& scenario : scenarios) {
        if (!only.empty() && only != scenario.name)
            continue;
        for (const stress::Row& row : scenario.run(settings)) {
            std::printf("| %s | %s | %s | %s | %s |\n", row.scenario.c_str(),
                        row.parameters.c_str(), row.result.c_str(), row.target.c_str(),
                        VerdictText(row.verdict));
            std::fflush(stdout);
            failed = failed || row.verdict == stress::Verdict::NotMet;
        }
    }
    return failed ? 1 : 0;
}
