// linksurvey-server: the vendor side of the network checks.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "server/log.h"
#include "server/options.h"
#include "server/server.h"
#include "server/system_limits.h"

namespace {

// The exit status for bad options and for an address that cannot be bound, as the usage text
// states.
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    server::OptionsResult parsed = server::ParseOptions(argc, argv);
    if (!parsed.ok) {
        std::fprintf(stderr, "linksurvey-server: %s\n", parsed.error.c_str());
        return kExitUsage;
    }
    server::ServerOptions& options = parsed.options;
    if (options.help) {
        std::fputs(server::UsageText().c_str(), stdout);
        return 0;
    }
    // hardware_concurrency may return 0 when the core count is unknown, hence the floor of one
    // thread.
    if (options.threads == 0)
        options.threads = std::max(1u, std::thread::hardware_concurrency());
    server::SetLogLevel(options.logLevel);
    // With SIGPIPE ignored, writing to a peer that has closed fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    uint64_t files = server::RaiseFileLimit();
    try {
        server::Server daemon(options);
        std::string error;
        if (!daemon.Bind(&error)) {
            std::fprintf(stderr, "linksurvey-server: %s\n", error.c_str());
            return kExitUsage;
        }
        // Each connection takes a descriptor; a few more go to listeners and the loops.
        if (files < options.maxConnections + 64) {
            // The temporary LogLine is destroyed at the end of this statement, and that is when
            // its line is written.
            server::LogLine(server::LogLevel::Warn, "file_limit_low")
                .Add("nofile", files)
                .Add("max_connections", static_cast<uint64_t>(options.maxConnections));
        }
        daemon.Run();
        // Statistics are logged once more after Run returns, before the final stopped line.
        daemon.LogStats();
        server::LogLine(server::LogLevel::Info, "stopped");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linksurvey-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
