#include "check/check_environment.h"
#include "platform/ini_reader.h"
#include "platform/module_path.h"
#include "probes/probe_request.h"

namespace {

// The client's configuration file lies beside our executable. When our own folder cannot
// be told, there is no file to read (not one in whatever the working folder happens to be).
std::string PeerIdFile(const CheckContext& context) {
    if (!context.configFile.empty())
        return context.configFile;
    std::string folder = platform::ModuleDirectory();
    return folder.empty() ? std::string() : folder + "PlixCfg.ini";
}

}  // namespace

void CCheckEnvironment::ReadPeerId(char* field) {
    const std::string path = PeerIdFile(Context());
    if (path.empty()) {
        field[0] = '\0';
        return;
    }
    platform::GetProfileString("PLIXTERMINAL", "peerid", "", field, kPeerIdFieldSize, path);
}
