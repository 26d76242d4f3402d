/*
 * Turns argv into a CommandLine and supplies the help and version texts. Arguments are read left
 * to right: flags set fields, while --json and --port take the next argument. The first unknown or
 * malformed argument ends parsing with an Error action. After the loop, help wins over version,
 * and any request for the diagnosis switches text mode on.
 */
#include "app/command_line.h"

#include <string_view>

#include "linksurvey_config.h"

namespace {

// Every refusal has one form: the tool's name before the reason and a hint to --help after it.
CommandLine Refused(std::string why) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = "linksurvey: " + std::move(why) + " (see --help)";
    return line;
}

// A port number, 1 to 65535, in decimal digits only.
std::optional<uint16_t> ParsePort(std::string_view text) {
    // More than five characters is refused before the loop, so the value cannot overflow. "99999"
    // is the largest value that gets through, and the range check then rejects it. Leading zeros
    // pass, so "00080" gives 80.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--text") {
            line.textMode = true;
        } else if (arg == "--verbose" || arg == "-v") {
            line.verbose = true;
        } else if (arg == "--report") {
            line.report = true;
        } else if (arg == "--json" || arg == "--port") {
            // A trailing --json or --port with nothing after it is refused rather than read past
            // the end of argv.
            if (i + 1 == argc)
                return Refused(std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            if (arg == "--json") {
                if (value.empty())
                    return Refused("--json needs a file name, or - for standard output");
                line.jsonFile = value;
            } else {
                // A bad port leaves line.port empty and is refused at once, quoting the text as
                // given.
                line.port = ParsePort(value);
                if (!line.port)
                    return Refused("--port takes a port number from 1 to 65535, not '" +
                                   std::string(value) + "'");
            }
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            // Any unmatched argument, even one after --help, makes the whole line an error, so
            // "--help --bogus" is refused.
            line.action = CommandLine::Action::Error;
            line.error = "linksurvey: unknown argument '" + std::string(arg) + "' (see --help)";
            return line;
        }
    }
    // Help and version are decided only after every argument has been read, so a later error still
    // wins; when both are given, help is shown.
    if (help) {
        line.action = CommandLine::Action::Help;
    } else if (version) {
        line.action = CommandLine::Action::Version;
    } else if (line.port && line.textMode && !line.Diagnose()) {
        // The dialog diagnoses on request ("诊断报告..."); a plain text run never does.
        return Refused("--port is for the diagnosis: give it with --report or --json");
    }
    // The report and the JSON are written by the text front end.
    if (line.Diagnose())
        line.textMode = true;
    return line;
}

std::string VersionText() {
    return std::string(LINKSURVEY_PRODUCT_NAME) + " " + LINKSURVEY_VERSION;
}

std::string HelpText() {
    return "Usage: linksurvey [--text [--verbose]] [--report] [--json FILE] [--port N]\n"
           "Checks whether this computer's network lets the PLIX client work.\n"
           "\n"
           "Options:\n"
           "  --text         run the checks with the log on standard output, no window\n"
           "                 (also chosen when no display can be opened)\n"
           "  -v, --verbose  in text mode, also say on standard error why each failed\n"
           "                 check failed\n"
           "  --report       after the checks, diagnose whether peers can reach this\n"
           "                 computer and print a report after the log (text mode)\n"
           "  --json FILE    after the checks, diagnose and write the report as JSON to\n"
           "                 FILE, or to standard output for - (the log then goes to\n"
           "                 standard error); text mode\n"
           "  --port N       a port forwarded to this computer by hand, for the proof\n"
           "                 from outside (with --report or --json, or in the dialog)\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Exit status: 0 every check that ran succeeded, 1 a check failed or the run\n"
           "ended early, 2 the tool could not start (another copy runs in this session\n"
           "included, or the JSON file cannot be written). A second dialog in the same\n"
           "session ends at once with status 0.\n";
}
