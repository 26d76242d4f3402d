#include "diagnosis/callback_proof.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/error_text.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/tcp_exchange.h"
#include "wire/callback_message.h"

namespace diagnosis {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The server writes the nonce and sends the datagram before it answers; what is still on its
// way when the answer is in gets this long.
constexpr milliseconds kAfterAnswer{500};
// How often the wait looks whether the answer is in.
constexpr milliseconds kTurn{50};
constexpr uint32_t kConnectBoundMs = 3000;
// Connections taken at once on the port; more are closed unread.
constexpr size_t kMostConnections = 4;
constexpr int kBacklog = 8;

// One connection that reached the port: what it carried, up to one byte past a nonce.
struct Arrival {
    int fd = -1;
    std::string bytes;
    bool closed = false;
};

bool IsNonce(std::string_view bytes, const callback::Nonce& nonce) {
    return bytes.size() == nonce.size() &&
           std::memcmp(bytes.data(), nonce.data(), nonce.size()) == 0;
}

// Whether a connection carried exactly the nonce: 16 bytes and no more.
bool AnyCarried(const std::vector<Arrival>& arrivals, const callback::Nonce& nonce) {
    return std::any_of(arrivals.begin(), arrivals.end(),
                       [&](const Arrival& a) { return IsNonce(a.bytes, nonce); });
}

// The callback request and its answer line, on a thread of its own while the port is watched.
class Asking {
public:
    Asking(const sockaddr_in& server, std::string request, uint32_t boundMs)
        : thread_([this, server, request = std::move(request), boundMs] {
              result_ = platform::BoundedExchange(
                  server, request, answer_, sizeof answer_, boundMs,
                  [](std::string_view received) { return received.find('\n') != received.npos; },
                  std::min(boundMs, kConnectBoundMs));
              done_ = true;
          }) {}
    ~Asking() { Join(); }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

    bool Done() const { return done_; }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // After Join.
    const platform::ExchangeResult& Result() const { return result_; }
    std::string_view Answer() const { return {answer_, result_.received}; }

private:
    // Room for the longest answer line and one byte more, and the exchange's NUL.
    char answer_[callback::kMaxAnswerSize + 2] = {};
    platform::ExchangeResult result_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The answer line read, once the exchange is over: empty when there is none.
std::optional<callback::Answer> AnswerOf(const Asking& asking) {
    if (!asking.Result().Answered())
        return std::nullopt;
    return callback::ParseAnswer(asking.Answer());
}

}  // namespace

CallbackProof::CallbackProof(std::string host, uint16_t port, uint32_t deadlineMs)
    : host_(std::move(host)), port_(port), deadlineMs_(deadlineMs) {}

CallbackProof::~CallbackProof() {
    Close();
}

void CallbackProof::Close() {
    platform::CloseSocket(tcp_);
    platform::CloseSocket(udp_);
    tcp_ = -1;
    udp_ = -1;
    listenPort_ = 0;
}

bool CallbackProof::Listen(uint16_t port, std::string* why) {
    Close();
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    tcp_ = platform::OpenTcpSocket();
    const bool tcp =
        tcp_ >= 0 && platform::BindTo(tcp_, any, port) && platform::Listen(tcp_, kBacklog);
    // Port 0 lets the kernel choose the TCP port; UDP then takes the same.
    const uint16_t chosen = tcp ? platform::LocalPort(tcp_) : port;
    udp_ = tcp ? platform::OpenUdpSocket() : -1;
    const bool udp = udp_ >= 0 && platform::BindTo(udp_, any, chosen);
    if (!tcp || !udp) {
        if (why != nullptr)
            *why = std::string(tcp ? "UDP" : "TCP") + " port " + std::to_string(chosen) +
                   " cannot be listened on: " + platform::ErrorText(errno);
        Close();
        return false;
    }
    listenPort_ = chosen;
    return true;
}

ProofOutcome CallbackProof::Run() {
    ProofOutcome outcome;
    if (tcp_ < 0 || udp_ < 0) {
        outcome.notes.push_back("the proof from outside has no port to listen on");
        return outcome;
    }
    const Clock::time_point deadline = Clock::now() + milliseconds(deadlineMs_);
    in_addr server{};
    if (!platform::ResolveIPv4(host_, &server)) {
        outcome.notes.push_back("the callback server's name " + host_ + " does not resolve");
        return outcome;
    }
    callback::Request request;
    request.port = listenPort_;
    if (!platform::FillRandomBytes(request.nonce.data(), request.nonce.size())) {
        outcome.notes.push_back("no random nonce for the proof from outside could be had");
        return outcome;
    }
    const sockaddr_in serverAt = platform::MakeAddress(server, port_);
    const std::string where = platform::EndpointText(serverAt);

    std::vector<Arrival> arrivals;
    bool udpProof = false;
    {
        // The name's resolution has taken its share of the time already.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        Asking asking(serverAt, callback::BuildRequest(request),
                      static_cast<uint32_t>(std::max<int64_t>(left.count(), 1)));
        std::optional<Clock::time_point> answeredBy;
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (!answeredBy.has_value() && asking.Done()) {
                asking.Join();
                const std::optional<callback::Answer> answer = AnswerOf(asking);
                // Nothing is coming when the request never went out or the server refused it.
                const bool nothingComing =
                    !asking.Result().RequestWentOut() ||
                    (answer.has_value() && answer->refusal != callback::Refusal::None);
                answeredBy = nothingComing ? now : now + kAfterAnswer;
            }
            // Once a connection carrying the nonce has closed, nothing more can come on it.
            const bool tcpProof = std::any_of(
                arrivals.begin(), arrivals.end(),
                [&](const Arrival& a) { return a.closed && IsNonce(a.bytes, request.nonce); });
            if (now >= deadline ||
                (answeredBy.has_value() && (now >= *answeredBy || (tcpProof && udpProof))))
                break;

            std::vector<int> fds{tcp_, udp_};
            for (const Arrival& a : arrivals) {
                if (!a.closed)
                    fds.push_back(a.fd);
            }
            bool readyFlags[2 + kMostConnections] = {};
            const int ready = platform::WaitReadable(fds.data(), fds.size(), readyFlags,
                                                     std::min(deadline, now + kTurn));
            if (ready < 0)
                break;  // the sockets cannot be watched: what came so far is all there is
            if (ready == 0)
                continue;
            if (readyFlags[0]) {
                const int fd = platform::AcceptConnection(tcp_, nullptr);
                if (fd >= 0 && arrivals.size() < kMostConnections)
                    arrivals.push_back(Arrival{fd, {}, false});
                else
                    platform::CloseSocket(fd);
            }
            if (readyFlags[1]) {
                char datagram[64];
                sockaddr_in sender{};
                const ssize_t n = platform::ReceiveFrom(udp_, datagram, sizeof datagram, &sender);
                // Only the server's own address may prove the way in; others are passed over.
                if (n > 0 && platform::IsIPv4(sender) && sender.sin_addr.s_addr == server.s_addr &&
                    IsNonce(std::string_view(datagram, static_cast<size_t>(n)), request.nonce))
                    udpProof = true;
            }
            size_t index = 2;
            for (Arrival& a : arrivals) {
                if (a.closed)
                    continue;
                if (readyFlags[index++]) {
                    char bytes[callback::kNonceSize + 1];
                    const ssize_t n = platform::ReceiveOnce(a.fd, bytes, sizeof bytes);
                    if (n > 0 && a.bytes.size() <= callback::kNonceSize)
                        a.bytes.append(bytes, std::min(static_cast<size_t>(n),
                                                       callback::kNonceSize + 1 - a.bytes.size()));
                    a.closed = n <= 0;
                }
            }
        }
        asking.Join();
        for (Arrival& a : arrivals)
            platform::CloseSocket(a.fd);

        const bool tcpProof = AnyCarried(arrivals, request.nonce);
        const platform::ExchangeResult& result = asking.Result();
        if (!result.RequestWentOut()) {
            outcome.notes.push_back("the callback server at " + where +
                                    " could not be reached: " + platform::ErrorText(result.error));
            return outcome;
        }
        const std::optional<callback::Answer> answer = AnswerOf(asking);
        if (!answer.has_value()) {
            // No answer, yet what came is proof enough of the way it came.
            if (tcpProof)
                outcome.tcp = true;
            if (udpProof)
                outcome.udp = true;
            outcome.notes.push_back("the callback server at " + where + " gave no answer" +
                                    (result.timedOut ? " in time" : ""));
            return outcome;
        }
        if (answer->refusal != callback::Refusal::None) {
            outcome.notes.push_back("the callback server at " + where +
                                    " refused the proof from outside (" +
                                    callback::RefusalName(answer->refusal) + ")");
            return outcome;
        }
        outcome.tcp = tcpProof;
        outcome.udp = udpProof;
        const std::string port = std::to_string(listenPort_);
        if (!tcpProof)
            outcome.notes.push_back("the callback server's connection to port " + port +
                                    " did not reach this computer (the server: tcp=" +
                                    callback::TcpResultName(answer->tcp) + ")");
        if (!udpProof)
            outcome.notes.push_back("the callback server's datagram to port " + port +
                                    " did not reach this computer" +
                                    (answer->udpSent ? "" : " (the server could not send it)"));
    }
    return outcome;
}

}  // namespace diagnosis
