// The program's side of the dialog module: which file it loads, what it says when the module
// is missing or broken, and how the entry's answer becomes the program's. Stand-in modules
// (fake_dialog_module.cpp) take the dialog's place: nothing here loads Qt or starts a run.
#include "app/dialog_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "support/capture_stderr.h"
#include "support/saved_environment.h"

namespace {

namespace fs = std::filesystem;

// A path in a directory that is not expected to exist, so loading it fails with "cannot open
// shared object file".
const std::string kMissing = "/nonexistent-linksurvey/linksurvey-dialog.so";

// The wrapper every loader failure message is expected to have.
std::string CannotLoad(const std::string& why) {
    return "the dialog cannot be loaded (" + why + ")";
}

// The installed program looks where the installation puts the module.
TEST(DialogLoader, LooksBesideTheProgramThenWhereTheModuleIsInstalled) {
    // LINKSURVEY_INSTALLED_PROGRAM_DIR and LINKSURVEY_INSTALLED_DIALOG_MODULE come from the build.
    // The module beside the program comes first; an empty program directory yields no paths at
    // all.
    const std::string programDir = std::string(LINKSURVEY_INSTALLED_PROGRAM_DIR) + "/";
    const std::vector<std::string> expected = {programDir + "linksurvey-dialog.so",
                                               LINKSURVEY_INSTALLED_DIALOG_MODULE};
    EXPECT_EQ(DialogModulePaths(programDir), expected);
    EXPECT_EQ(DialogModulePaths(""), std::vector<std::string>{});
}

TEST(DialogLoader, LoadsTheFirstModuleThatExistsAndSaysWhyItCannot) {
    // The pid in the name keeps test runs that happen at the same time out of each other's way.
    const fs::path scratch =
        fs::temp_directory_path() / ("linksurvey-loader-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string notAnObject = (scratch / "linksurvey-dialog.so").string();
    // A file that exists but holds 200 'x' bytes, so the loader reports "invalid ELF header"
    // instead of a missing file.
    std::ofstream(notAnObject) << std::string(200, 'x') << "\n";

    struct Row {
        const char* name;
        std::vector<std::string> paths;
        std::optional<int> status;
        std::string whyNot;
    };
    // The first path that loads wins, and FAKE_DIALOG_CLOSED answers 42. When nothing loads, the
    // message names the last path tried. An empty list gives the own-path-unknown message.
    const Row rows[] = {
        {"beside the program first", {FAKE_DIALOG_CLOSED, FAKE_DIALOG_NO_DISPLAY}, 42, ""},
        {"then the installed one", {kMissing, FAKE_DIALOG_CLOSED}, 42, ""},
        {"neither: the installed path is named",
         {"/nonexistent-linksurvey/bin/linksurvey-dialog.so", kMissing},
         std::nullopt,
         CannotLoad(kMissing + ": cannot open shared object file: No such file or directory")},
        {"not a shared object",
         {notAnObject, FAKE_DIALOG_CLOSED},
         std::nullopt,
         CannotLoad(notAnObject + ": invalid ELF header")},
        {"no entry",
         {FAKE_DIALOG_WITHOUT_ENTRY},
         std::nullopt,
         CannotLoad(std::string(FAKE_DIALOG_WITHOUT_ENTRY) +
                    ": undefined symbol: linksurvey_dialog_main")},
        {"the program's own path unknown",
         {},
         std::nullopt,
         CannotLoad("the program's own path is unknown")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The arguments are rebuilt as writable arrays for each row, because RunDialogModule takes
        // argc by reference and a non-const argv.
        char program[] = "linksurvey";
        char option[] = "-x";
        char* argv[] = {program, option, nullptr};
        int argc = 2;
        const DialogOutcome outcome = RunDialogModule(row.paths, argc, argv);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(outcome.whyNot, row.whyNot);
    }
    // The checks above are EXPECTs only, so the scratch directory is removed even when a row
    // fails.
    fs::remove_all(scratch);
}

// The whole program with a display named, a private session, and a stand-in for text mode.
class ProgramWithDialogModule : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/linksurvey-session-XXXXXX";
        // mkdtemp fills in the XXXXXX in `pattern`; session_ keeps a copy of the path.
        session_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", session_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { fs::remove_all(session_); }

    std::string session_;
    // Built with the fixture, before SetUp changes these two variables.
    SavedEnvironment saved_{"XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"};
};

TEST_F(ProgramWithDialogModule, RunsTextModeWithOneLineWhenTheDialogDoesNotShow) {
    struct Row {
        const char* name;
        std::string module;
        int status;
        bool textMode;
        std::string err;
    };
    const Row rows[] = {
        {"the dialog ran", FAKE_DIALOG_CLOSED, 41, false, ""},
        {"no display", FAKE_DIALOG_NO_DISPLAY, 1, true,
         "linksurvey: no display can be opened; running in text mode\n"},
        {"no module", kMissing, 1, true,
         "linksurvey: " +
             CannotLoad(kMissing + ": cannot open shared object file: No such file or directory") +
             "; running in text mode\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DialogEntry dialog = [&](int& argc, char** argv) {
            // Each row loads only its own module.
            return RunDialogModule({row.module}, argc, argv);
        };
        bool ranText = false;
        const TextModeEntry text = [&](const CommandLine&) {
            ranText = true;
            return 1;
        };
        char program[] = "linksurvey";
        char* argv[] = {program, nullptr};
        int status = -1;
        // Whatever RunProgram writes to standard error is captured and compared with the row's
        // expected line.
        const std::string err = CaptureStderr([&] { status = RunProgram(1, argv, dialog, text); });
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(ranText, row.textMode);
        EXPECT_EQ(err, row.err);
    }
}

}  // namespace
