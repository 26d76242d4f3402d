#include "probes/peer_id.h"

#include "platform/ini_reader.h"
#include "platform/module_path.h"

namespace {

// The client's configuration file lies beside our executable. When our own folder cannot
// be told, there is no file to read (not one in whatever the working folder happens to be).
std::string PeerIdFile(const std::string& configFile) {
    if (!configFile.empty())
        return configFile;
    std::string folder = platform::ModuleDirectory();
    return folder.empty() ? std::string() : folder + "PlixCfg.ini";
}

}  // namespace

namespace probes {

void ReadPeerId(const std::string& configFile, char* field) {
    const std::string path = PeerIdFile(configFile);
    if (path.empty()) {
        field[0] = '\0';
        return;
    }
    platform::ReadProfileString("PLIXTERMINAL", "peerid", "", field, kPeerIdFieldSize, path);
}

}  // namespace probes

ProbeRequest MakeProbeRequest(const std::string& configFile) {
    ProbeRequest request = BuildProbeRequest({});
    probes::ReadPeerId(configFile, reinterpret_cast<char*>(request.data() + kPeerIdOffset));
    return request;
}
