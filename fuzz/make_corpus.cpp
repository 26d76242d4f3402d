// Writes the fuzzer's seed corpus: the seven step messages in each of the three wire forms,
// as the client sends them. Run once; its output is checked in under fuzz/corpus/.
#include <cstdio>
#include <string>

#include "check/check_environment.h"
#include "platform/random.h"
#include "wire/envelope.h"
#include "wire/http_request.h"

namespace {

// The check environment needs a notify target; this one drops every message, check result and
// state change, so building the step messages writes nothing but the corpus files.
class NoLog final : public platform::NotifyTarget {
public:
    void PostCheckMessage(platform::MessageText, int) override {}
    void PostConnectionType(int) override {}
    void PostRecheckEnabled(bool) override {}
};

// True only when the file opens, every byte is written and the close succeeds; the close is
// checked because buffered bytes are flushed there and can still fail.
bool Write(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // A fixed seed, so each run starts the process's random source from the same value.
    platform::SeedProcessRandom(2025);
    NoLog log;
    CheckContext context;
    context.configFile = "/nonexistent/PlixCfg.ini";
    CCheckEnvironment env(&log, context);
    char message[1024] = {};
    int length = sizeof message;
    int step = 0;
    bool ok = true;
    // Each step's builder is a member function called on env that fills message and length; the
    // step number names that step's three files.
    for (const auto& [key, builder] : env.Steps()) {
        (env.*builder)(message, length);
        const std::string base = folder + "/step" + std::to_string(++step);
        // Once a write fails, ok stays false and the later writes are skipped by the
        // short-circuit, but every step is still built and the program exits with 1.
        ok = ok && Write(base + "_plain", message, length);
        char request[kRequestBufferBytes];
        const int n = FormHttpRequest(request, sizeof request, message, length);
        ok = ok && Write(base + "_http", request, n);
        const Envelope e = BuildEnvelope(reinterpret_cast<const uint8_t*>(message),
                                         static_cast<size_t>(length), env.Random());
        // An envelope without bytes counts as a failure and writes no file.
        ok = ok && e.bytes && Write(base + "_envelope", e.bytes.get(), e.size);
    }
    return ok ? 0 : 1;
}
