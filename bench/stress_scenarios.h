#pragma once

#include <string>
#include <vector>

namespace stress {

struct Settings {
    std::string server;  // the linksurvey-server to start
    bool quick = false;  // the short run: a few seconds per scenario, figures not judged
};

enum class Verdict { Met, NotMet, NotJudged };

// One line of the table: what was run, what came out, what it should be.
struct Row {
    std::string scenario;
    std::string parameters;
    std::string result;
    std::string target;
    Verdict verdict = Verdict::NotJudged;
};

// Each scenario starts a server of its own, so that its figures do not depend on the others.
std::vector<Row> RunRelayHold(const Settings& settings);
std::vector<Row> RunSlowloris(const Settings& settings);
std::vector<Row> RunGarbage(const Settings& settings);
std::vector<Row> RunUdpFlood(const Settings& settings);

// Helpers the scenarios share.
Verdict Judge(bool met);
// A memory figure is judged only in the full run: the sanitizer build's allocator keeps freed
// memory in quarantine.
Verdict JudgeMemory(const Settings& settings, bool met);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A row that says the server failed; the scenario stops there.
Row ServerFailed(const std::string& scenario, const std::string& what);

}  // namespace stress
