#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the command line asks for. The tool takes only these options; anything else is an
// error, so a mistyped option never starts a run.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool textMode = false;  // --text: the log on standard output
    bool verbose = false;   // --verbose: in text mode, why each failed check failed, on stderr
    bool report = false;    // --report: after the log, the diagnosis's report block
    std::string jsonFile;   // --json FILE: the diagnosis's JSON report there ("-": stdout)
    std::optional<uint16_t> port;  // --port N: the port forwarded by hand for the proof
    std::string error;             // the one-line message for Action::Error

    // The diagnosis runs after the check run.
    bool Diagnose() const { return report || !jsonFile.empty(); }
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// "LinkSurvey 1.0.0.1"
std::string VersionText();
std::string HelpText();
