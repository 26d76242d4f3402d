// The proof from outside against a scripted callback server on loopback: what reaches the port
// counts only when it carries exactly the nonce (the datagram only from the server's address),
// and a refusal or a server that cannot be reached proves nothing either way.
#include "diagnosis/callback_proof.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "support/test_sockets.h"
#include "wire/callback_message.h"

namespace {

using test_sockets::Endpoint;

// What the scripted server sends back to the requester's port.
enum class Send { Nonce, OtherBytes, Nothing };

struct Script {
    Send tcp = Send::Nonce;
    Send udp = Send::Nonce;
    std::string udpFrom = "127.0.0.1";  // the address the datagram leaves from
    std::string answer = "LINKSURVEY-CALLBACK 1 tcp=connected udp=sent\n";  // empty: none
};

// A callback server on 127.0.0.1 that takes one request and follows its script.
class ScriptedCallbackServer {
public:
    // Binds the listener to loopback port 0 so the system picks a free port, and reads that port
    // back before the serving thread starts, so Port() is valid as soon as construction returns.
    explicit ScriptedCallbackServer(Script script) : script_(std::move(script)) {
        listener_ = test_sockets::BoundSocket(SOCK_STREAM, Endpoint(INADDR_LOOPBACK, 0));
        port_ = test_sockets::BoundPort(listener_);
        thread_ = std::thread([this] { Serve(); });
    }
    // Setting stop_ ends the short poll loops in Readable, so the join returns even when no
    // request ever came. The join comes before closing the listener so the serving thread never
    // polls a closed descriptor.
    ~ScriptedCallbackServer() {
        stop_ = true;
        thread_.join();
        test_sockets::Close(listener_);
    }
    ScriptedCallbackServer(const ScriptedCallbackServer&) = delete;
    ScriptedCallbackServer& operator=(const ScriptedCallbackServer&) = delete;

    uint16_t Port() const { return port_; }

private:
    // Waits in short PollIn slices until the descriptor has something, checking stop_ between
    // slices. Any nonzero PollIn result ends the wait as readable. It returns false only once
    // stop_ is set.
    bool Readable(int fd) {
        while (!stop_) {
            if (test_sockets::PollIn(fd, 20) != 0)
                return true;
        }
        return false;
    }
    // Nothing yields an empty string, which the callers take as "send nothing". OtherBytes keeps
    // the nonce's length but XORs its first byte with 0x55, so a byte 0x00 becomes 0x55 and the
    // bytes are never exactly the nonce.
    static std::string Bytes(Send send, const callback::Nonce& nonce) {
        if (send == Send::Nothing)
            return {};
        std::string bytes(nonce.begin(), nonce.end());
        if (send == Send::OtherBytes)
            bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
        return bytes;
    }
    // Serves exactly one request. It reads until a newline arrives, the peer closes, or stop_ is
    // set. Only a Complete request is answered: first the TCP connection back, then the datagram,
    // then the answer line. By the time the requester reads the answer, both callbacks have
    // already been sent. An incomplete request is closed with no answer.
    void Serve() {
        if (!Readable(listener_))
            return;
        const int fd = test_sockets::Accept(listener_);
        std::string line;
        char buffer[128];
        while (line.find('\n') == std::string::npos && Readable(fd)) {
            const long n = test_sockets::Receive(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
        const callback::ParsedRequest request = callback::ParseRequest(line);
        if (request.status == callback::RequestStatus::Complete) {
            // Both callbacks go to the loopback address at the port named inside the request, not
            // to the address the request came from.
            const sockaddr_in back = Endpoint(INADDR_LOOPBACK, request.request.port);
            if (const std::string bytes = Bytes(script_.tcp, request.request.nonce);
                !bytes.empty()) {
                const int out = test_sockets::OpenTcp();
                // If the connection back fails, nothing is sent, but the socket is still closed.
                if (connect(out, reinterpret_cast<const sockaddr*>(&back), sizeof back) == 0)
                    test_sockets::Send(out, bytes);
                test_sockets::Close(out);
            }
            if (const std::string bytes = Bytes(script_.udp, request.request.nonce);
                !bytes.empty()) {
                // Binding to script_.udpFrom with port 0 fixes the datagram's source address. That
                // is what lets a test send from a sender other than the server's own address.
                const int out = test_sockets::BoundSocket(SOCK_DGRAM, Endpoint(script_.udpFrom, 0));
                test_sockets::SendTo(out, bytes, back);
                test_sockets::Close(out);
            }
            test_sockets::Send(fd, script_.answer);
        }
        test_sockets::Close(fd);
    }

    Script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the test thread writes it in the destructor while the serving thread reads
    // it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Uses EXPECT rather than ASSERT so Run still happens if Listen fails, and the test prints the
// reason Listen gave.
diagnosis::ProofOutcome Prove(uint16_t serverPort) {
    diagnosis::CallbackProof proof("127.0.0.1", serverPort);
    std::string why;
    EXPECT_TRUE(proof.Listen(0, &why)) << why;
    return proof.Run();
}

// Ends every note with a newline. An empty list gives "", which is what rows with no note compare
// against.
std::string Joined(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& note : notes)
        text += note + "\n";
    return text;
}

TEST(CallbackProofTest, WhatReachesThePortCountsOnlyWithExactlyTheNonce) {
    // tcp and udp hold the expected proof: nullopt means nothing was proved either way, while true
    // or false means the callback did or did not reach the port.
    struct Row {
        const char* name;
        Script script;
        std::optional<bool> tcp;
        std::optional<bool> udp;
        const char* note;  // in the notes; empty: no note
    };
    // "other bytes" sets only the tcp and udp fields, so the datagram source and the well-formed
    // answer keep their defaults. "no answer after the connection" expects TCP proved but UDP
    // unknown, because the script's answer is empty.
    const Row rows[] = {
        {"both ways in", {}, true, true, ""},
        {"other bytes", {Send::OtherBytes, Send::OtherBytes}, false, false, "did not reach"},
        {"nothing came",
         {Send::Nothing, Send::Nothing, "127.0.0.1",
          "LINKSURVEY-CALLBACK 1 tcp=timeout udp=sent\n"},
         false,
         false,
         "tcp=timeout"},
        {"refused",
         {Send::Nothing, Send::Nothing, "127.0.0.1", "LINKSURVEY-CALLBACK 1 refused=rate-limit\n"},
         std::nullopt,
         std::nullopt,
         "refused the proof from outside (rate-limit)"},
        {"no answer after the connection",
         {Send::Nonce, Send::Nothing, "127.0.0.1", ""},
         true,
         std::nullopt,
         "gave no answer"},
        {"an answer that does not read",
         {Send::Nothing, Send::Nothing, "127.0.0.1", "OK\n"},
         std::nullopt,
         std::nullopt,
         "gave no answer"},
    };
    for (const Row& row : rows) {
        // A fresh server for each row, since each one serves a single request and then stops.
        ScriptedCallbackServer server(row.script);
        const diagnosis::ProofOutcome outcome = Prove(server.Port());
        EXPECT_EQ(outcome.tcp, row.tcp) << row.name;
        EXPECT_EQ(outcome.udp, row.udp) << row.name;
        const std::string notes = Joined(outcome.notes);
        // An empty expected note means the joined notes must be exactly empty, not merely lacking
        // some text.
        if (*row.note == '\0')
            EXPECT_EQ(notes, "") << row.name;
        else
            EXPECT_NE(notes.find(row.note), std::string::npos) << row.name << ": " << notes;
    }
}

// Anyone may send to the port; only the callback server's datagram proves the way in.
TEST(CallbackProofTest, DatagramFromAnotherSenderIsPassedOver) {
    if (!test_sockets::SendsFromEachLoopbackAddress())
        GTEST_SKIP() << "datagrams here do not leave from a second loopback address";
    Script script;
    script.udpFrom = "127.0.0.2";
    ScriptedCallbackServer server(script);
    const diagnosis::ProofOutcome outcome = Prove(server.Port());
    EXPECT_EQ(outcome.tcp, true);
    EXPECT_EQ(outcome.udp, false);
}

TEST(CallbackProofTest, ServerThatCannotBeReachedProvesNothing) {
    // Points the proof at the port FreeLoopbackPort gives. The test expects both results to be
    // empty, plus the "could not be reached" note.
    const diagnosis::ProofOutcome outcome = Prove(test_sockets::FreeLoopbackPort(SOCK_STREAM));
    EXPECT_FALSE(outcome.tcp.has_value());
    EXPECT_FALSE(outcome.udp.has_value());
    EXPECT_NE(Joined(outcome.notes).find("could not be reached"), std::string::npos)
        << Joined(outcome.notes);

    // Run without a prior Listen must also leave the TCP result empty.
    diagnosis::CallbackProof unlistened("127.0.0.1", 1);
    EXPECT_FALSE(unlistened.Run().tcp.has_value());
}

// A port this computer already uses is not taken over.
TEST(CallbackProofTest, PortInUseCannotBeListenedOn) {
    // Binding on INADDR_ANY port 0 takes a port on all addresses. Listen on that same port must
    // then fail, with a reason that names the TCP port.
    const int taken = test_sockets::BoundSocket(SOCK_STREAM, Endpoint(INADDR_ANY, 0));
    ASSERT_GE(taken, 0);
    diagnosis::CallbackProof proof("127.0.0.1", 1);
    std::string why;
    EXPECT_FALSE(proof.Listen(test_sockets::BoundPort(taken), &why));
    EXPECT_NE(why.find("TCP port"), std::string::npos) << why;
    test_sockets::Close(taken);
}

}  // namespace
