#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diagnosis {

// What the proof from outside showed: whether the callback server's connection (tcp) and its
// datagram (udp) reached the port. Empty when the proof did not come to an end (the server
// refused, could not be reached, or never answered), so that nothing is known of that way.
struct ProofOutcome {
    std::optional<bool> tcp;
    std::optional<bool> udp;
    std::vector<std::string> notes;
};

// The proof from outside as the diagnosis drives it: first the port is taken, so that it is
// known to be ours before a router forwards it, then the callback server is asked.
class OutsideProof {
public:
    virtual ~OutsideProof() = default;
    // Listens on `port` of every address of this computer, over TCP and over UDP. False, with
    // `why`, when either cannot be had.
    virtual bool Listen(uint16_t port, std::string* why) = 0;
    // Asks the callback server to call back to the port listened on and takes what comes.
    virtual ProofOutcome Run() = 0;
};

// The callback role of the vendor's server at `host`:`port`. Run sends one request with a
// fresh random nonce and, until the answer is in (and the nonce too, or a moment after the
// answer), at most `deadlineMs` in all, takes the connections and datagrams that reach the
// port: TCP counts only when a connection carried exactly the nonce, UDP only when a datagram
// of exactly the nonce came from the server's address. A completed proof where nothing came
// is false; a refusal (rate limit, busy, port) or a server that cannot be reached leaves both
// empty, with a note.
class CallbackProof final : public OutsideProof {
public:
    CallbackProof(std::string host, uint16_t port, uint32_t deadlineMs = 5000);
    ~CallbackProof() override;
    CallbackProof(const CallbackProof&) = delete;
    CallbackProof& operator=(const CallbackProof&) = delete;

    bool Listen(uint16_t port, std::string* why) override;
    ProofOutcome Run() override;

private:
    void Close();

    std::string host_;
    uint16_t port_;
    uint32_t deadlineMs_;
    uint16_t listenPort_ = 0;
    int tcp_ = -1;
    int udp_ = -1;
};

}  // namespace diagnosis
