// The front end of a build with the dialog: the dialog lives in linksurvey-dialog.so, loaded
// only when the dialog is about to open, so that text mode, --help and --version never map
// Qt.
#include "app/dialog_loader.h"

#include <filesystem>

#include "app/dialog_module.h"
#include "platform/loadable_module.h"
#include "platform/module_path.h"

// Both set by app/CMakeLists.txt: the module's file name, and the folder the installation
// puts it in, relative to the one it puts the executable in.
#ifndef LINKSURVEY_DIALOG_MODULE_FILE
#error "LINKSURVEY_DIALOG_MODULE_FILE is not set"
#endif
#ifndef LINKSURVEY_DIALOG_MODULE_DIR
#error "LINKSURVEY_DIALOG_MODULE_DIR is not set"
#endif

std::vector<std::string> DialogModulePaths(const std::string& programDir) {
    if (programDir.empty())
        return {};
    // /proc/self/exe has every link resolved, so ".." here is the folder's real parent.
    const std::filesystem::path installed = std::filesystem::path(programDir) /
                                            LINKSURVEY_DIALOG_MODULE_DIR /
                                            LINKSURVEY_DIALOG_MODULE_FILE;
    return {programDir + LINKSURVEY_DIALOG_MODULE_FILE, installed.lexically_normal().string()};
}

DialogOutcome RunDialogModule(const std::vector<std::string>& paths, int& argc, char** argv) {
    if (paths.empty())
        return {std::nullopt, "the dialog cannot be loaded (the program's own path is unknown)"};
    std::string path = paths.back();
    for (const std::string& candidate : paths) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            path = candidate;
            break;
        }
    }

    platform::LoadableModule module(path);
    using Entry = decltype(&linksurvey_dialog_main);
    auto entry = reinterpret_cast<Entry>(module.Find(kDialogEntryName));
    if (entry == nullptr)
        return {std::nullopt, "the dialog cannot be loaded (" + module.Error() + ")"};

    const int status = entry(&argc, argv);
    if (status == kDialogNoDisplay)
        return {std::nullopt, "no display can be opened"};
    return {status, {}};
}

DialogEntry DialogFrontEnd() {
    return [](int& argc, char** argv) {
        return RunDialogModule(DialogModulePaths(platform::ModuleDirectory()), argc, argv);
    };
}
