#include "app/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/diagnosis_report.h"
#include "app/text_front_end.h"
#include "platform/error_text.h"
#include "platform/interrupts.h"
#include "platform/net.h"
#include "platform/single_instance.h"
#include "platform/text_console.h"

namespace {

constexpr const char* kInstanceName = "PlixEnvironmentCheckTool";

#ifdef _WIN32
// Windows always has its desktop.
bool DisplayNamed() {
    return true;
}
#else
bool HasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt decides for itself when QT_QPA_PLATFORM names a platform; otherwise a display needs
// an X or a Wayland server to talk to.
bool DisplayNamed() {
    return HasEnvironment("DISPLAY") || HasEnvironment("WAYLAND_DISPLAY") ||
           HasEnvironment("QT_QPA_PLATFORM");
}
#endif

// One line on standard error, then text mode: the same for every way the dialog can fail to show.
void SayTextModeInstead(const std::string& why) {
    std::fprintf(stderr, "linksurvey: %s; running in text mode\n", why.c_str());
}

}  // namespace

int RunTextMode(const CommandLine& line) {
    // The JSON file is opened before the run, so that a name that cannot be written ends the
    // tool at once rather than after the checks. With the JSON on standard output, the log and
    // the report block go to standard error.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> jsonFile(nullptr, &std::fclose);
    std::FILE* json = nullptr;
    if (line.jsonFile == "-") {
        json = stdout;
    } else if (!line.jsonFile.empty()) {
        jsonFile.reset(std::fopen(line.jsonFile.c_str(), "wb"));
        if (jsonFile == nullptr) {
            std::fprintf(stderr, "linksurvey: cannot write %s (%s)\n", line.jsonFile.c_str(),
                         platform::ErrorText(errno).c_str());
            return kStatusCannotStart;
        }
        json = jsonFile.get();
    }
    std::FILE* out = json == stdout ? stderr : stdout;

    if (!platform::StartNetworking()) {
        std::fputs("linksurvey: 初始化失败!\n", stderr);
        return kStatusCannotStart;
    }
    // Before the check thread starts, so that it inherits the blocked SIGINT.
    platform::Interrupts interrupts;
    std::FILE* reasons = line.verbose ? stderr : nullptr;
    TextFrontEnd text(out, DefaultFrontEndServices(), reasons);
    if (!line.Diagnose())
        return text.Run(&interrupts);
    const ReportOutputs outputs{line.report ? out : nullptr, json, reasons};
    return RunTextWithDiagnosis(text, &interrupts, DefaultDiagnosis(line.port), outputs);
}

int RunProgram(int argc, char** argv, const DialogEntry& dialog, const TextModeEntry& textMode) {
    const platform::TextConsole console;
    const CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
        case CommandLine::Action::Error:
            std::fprintf(stderr, "%s\n", line.error.c_str());
            return kStatusCannotStart;
        case CommandLine::Action::Help:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("%s\n", VersionText().c_str());
            return 0;
        case CommandLine::Action::Run:
            break;
    }

    // One copy per user session. A second dialog ends at once and silently; a second text
    // run says why it did not run, so that a script never reads its exit as a pass.
    const bool textOnly = line.textMode || !dialog;
    platform::SingleInstanceLock instance(kInstanceName);
    if (!instance.TryAcquire()) {
        if (!textOnly && DisplayNamed())
            return 0;
        std::fputs("linksurvey: another LinkSurvey is running in this session\n", stderr);
        return kStatusCannotStart;
    }

    if (textOnly)
        return textMode(line);
    if (!DisplayNamed()) {
        SayTextModeInstead("no display can be opened");
        return textMode(line);
    }
    const DialogOutcome outcome = dialog(argc, argv);
    if (outcome.status)
        return *outcome.status;
    SayTextModeInstead(outcome.whyNot);
    return textMode(line);
}
