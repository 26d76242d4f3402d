#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A scripted UPnP gateway, on loopback unless a test's own namespace gives it another address:
// it answers SSDP searches on UDP sockets of its own, serves a device description and the
// port-mapping actions over TCP, and behaves like a plain IGD (a delete of a missing mapping
// gets a 500) unless a quirk says otherwise.
class FakeGateway {
public:
    struct Request {
        std::string kind;      // "GET", "AddPortMapping", "DeletePortMapping"
        std::string protocol;  // TCP/UDP for the actions
        std::string target;    // the request target
        std::string raw;
    };
    struct Answer {
        std::string bytes;
        bool keepOpen = false;  // hold the connection after answering (or instead of it)
    };
    using Quirk = std::function<std::optional<Answer>(const Request&, size_t index)>;
    using Delay = std::function<uint32_t(const Request&)>;
    using SearchReply = std::function<std::string(const std::string& st)>;

    // Serves HTTP on `address` (a free port); the default search reply points there.
    explicit FakeGateway(std::string address = "127.0.0.1");
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    uint16_t HttpPort() const { return httpPort_; }
    // Starts answering searches on address:port (0: a free port). Returns the port, 0 when it
    // cannot be bound. On "0.0.0.0" the socket takes the searches sent to any address of ours,
    // each listed with the address it was sent to.
    uint16_t ListenForSearches(const std::string& address, uint16_t port = 0);
    // The reply to a search with this ST; empty: stay silent. Default: an IGD reply echoing
    // the ST with LOCATION http://<address>:<HttpPort>/rootDesc.xml.
    void SetSearchReply(SearchReply reply);
    // The whole HTTP answer to the description GET.
    void SetDescription(std::string answer);
    // Runs under the gateway's lock: a quirk must not call back into the gateway.
    void SetQuirk(Quirk quirk);
    // Milliseconds to hold each answer, like a slow router: what a request does to the table
    // happens at once, the answer comes later, and other connections are served meanwhile.
    // Runs under the gateway's lock.
    void SetAnswerDelay(Delay delay);
    // Sends a datagram from search socket `index` to 127.0.0.1:port.
    void SendDatagram(size_t index, uint16_t port, const std::string& bytes);

    std::vector<Request> Requests() const;
    std::vector<std::string> Kinds() const;  // "GET", "Delete TCP", "Add UDP", ...
    // "<address>:<port> <ST>", in the order read: the order they came for the searches that
    // reached one socket.
    std::vector<std::string> Searches() const;
    std::set<std::string> SearchTexts() const;  // each distinct search datagram, whole
    std::set<std::string> Mappings() const;     // "TCP 20022" while mapped
    std::vector<std::string> Added() const;     // every added mapping's arguments, in order

    // The default SSDP reply for `st` pointing at `http` port and `address`.
    static std::string IgdReply(const std::string& st, const std::string& address, uint16_t http);
    // A whole HTTP answer with Content-Length.
    static std::string HttpAnswer(const std::string& status, const std::string& body);
    static std::string ReadDataFile(const std::string& relativePath);

private:
    struct SearchSocket {
        int fd;
        std::string address;
        uint16_t port;
    };
    struct HeldAnswer {
        int fd;
        std::chrono::steady_clock::time_point due;
        Answer answer;
    };
    void Run();
    void HandleSearch(const SearchSocket& s);
    void HandleConnection(int fd);
    void Finish(int fd, const Answer& answer);
    void SendDueAnswers();
    Answer AnswerAsIgd(const Request& request);

    std::string address_;
    int listenFd_ = -1;
    uint16_t httpPort_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SearchSocket> searchSockets_;
    std::vector<int> held_;
    SearchReply searchReply_;
    std::string description_;
    Quirk quirk_;
    Delay delay_;
    std::vector<HeldAnswer> delayed_;  // only the gateway's thread touches these
    std::vector<Request> requests_;
    std::vector<std::string> searches_;
    std::set<std::string> searchTexts_;
    std::set<std::string> mappings_;
    std::vector<std::string> added_;
    std::thread thread_;
};
