// The diagnosis's clients against the real daemon on loopback: the status document its home
// role serves, and the proof from outside through its callback role.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnosis/callback_proof.h"
#include "diagnosis/server_status.h"
#include "server_process.h"

namespace {

TEST(DiagnosisClients, ReadTheStatusAndProveThePortThroughTheRealServer) {
    setenv("no_proxy", "*", 1);  // a proxy from the test's environment must not take the GET
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--home", "127.0.0.1:0", "--callback", "127.0.0.1:0"}));
    const uint16_t home = server.Port("home");
    const uint16_t callbackPort = server.Port("callback");
    ASSERT_NE(home, 0);
    ASSERT_NE(callbackPort, 0);

    std::vector<std::string> notes;
    const diagnosis::ServerHealth health =
        diagnosis::FetchServerHealth("http://127.0.0.1:" + std::to_string(home) + "/status", notes);
    EXPECT_TRUE(health.statusRead) << (notes.empty() ? "" : notes[0]);
    EXPECT_EQ(health.roles,
              (std::vector<diagnosis::ServerRole>{{"home", true}, {"callback", true}}));

    diagnosis::CallbackProof proof("127.0.0.1", callbackPort);
    std::string why;
    ASSERT_TRUE(proof.Listen(0, &why)) << why;
    const diagnosis::ProofOutcome outcome = proof.Run();
    EXPECT_EQ(outcome.tcp, true);
    EXPECT_EQ(outcome.udp, true);
    EXPECT_TRUE(outcome.notes.empty()) << outcome.notes[0];
    EXPECT_TRUE(server.WaitForLine({"callback", "tcp=connected"}).has_value());

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

}  // namespace
