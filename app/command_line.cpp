#include "app/command_line.h"

#include <string_view>

#include "linksurvey_config.h"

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
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            line.action = CommandLine::Action::Error;
            line.error = "linksurvey: unknown argument '" + std::string(arg) + "' (see --help)";
            return line;
        }
    }
    if (help) {
        line.action = CommandLine::Action::Help;
    } else if (version) {
        line.action = CommandLine::Action::Version;
    }
    return line;
}

std::string VersionText() {
    return std::string(LINKSURVEY_PRODUCT_NAME) + " " + LINKSURVEY_VERSION;
}

std::string HelpText() {
    return "Usage: linksurvey [--text [--verbose]]\n"
           "Checks whether this computer's network lets the PLIX client work.\n"
           "\n"
           "Options:\n"
           "  --text         run the checks with the log on standard output, no window\n"
           "                 (also chosen when no display can be opened)\n"
           "  -v, --verbose  in text mode, also say on standard error why each failed\n"
           "                 check failed\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Exit status: 0 every check that ran succeeded, 1 a check failed or the run\n"
           "ended early, 2 the tool could not start (another copy runs in this session\n"
           "included). A second dialog in the same session ends at once with status 0.\n";
}
