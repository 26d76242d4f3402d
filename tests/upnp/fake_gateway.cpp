/*
 * Plays a UPnP gateway for tests on one background thread, started by the constructor. Each turn,
 * Run polls the HTTP listener and every search socket for up to 20 ms. It first sends any delayed
 * answers that are due, then serves at most one new connection and the ready searches. A
 * connection is read whole, classified, and recorded. It is answered by the quirk, or else by the
 * plain IGD logic in AnswerAsIgd, possibly after a delay. The test thread changes the scripts and
 * reads the records under mutex_, while delayed_ belongs to the gateway thread alone.
 */
#include "fake_gateway.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net.h"
#include "support/test_sockets.h"
#include "wire/http_answer.h"

namespace {

using test_sockets::Endpoint;

// Returns the text between the first `open` and the next `close` after it, or empty when either is
// missing. For example, Between("a<x>5</x>", "<x>", "</x>") gives "5".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    size_t a = text.find(open);
    if (a == std::string::npos)
        return {};
    a += open.size();
    size_t b = text.find(close, a);
    return b == std::string::npos ? std::string{} : text.substr(a, b - a);
}

// A request is in when its headers are, plus the body its Content-Length announces.
std::string ReadRequest(int fd) {
    // The 2 s time-out keeps a client that never finishes its request from stalling the gateway
    // thread. Receive then fails, and whatever arrived is classified.
    platform::SetReceiveTimeout(fd, 2000);
    std::string data;
    char chunk[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            // A request without Content-Length, such as the description GET, ends at the blank
            // line. Otherwise IsCompleteHttpAnswer decides whether the announced body is in.
            if (data.find("Content-Length:") == std::string::npos)
                break;
            if (upnp::IsCompleteHttpAnswer(data))
                break;
        }
        const long n = test_sockets::Receive(fd, chunk, sizeof chunk);
        // 0 means the peer closed; negative means an error or the time-out. Either way, the
        // partial request is kept.
        if (n <= 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

// The target is the text between the first two spaces, so "GET /rootDesc.xml HTTP/1.1" gives
// "/rootDesc.xml"; it stays empty with fewer than two spaces. An action is recognised by its name
// followed by a quote anywhere in the request.
FakeGateway::Request Classify(const std::string& raw) {
    FakeGateway::Request r;
    r.raw = raw;
    size_t space = raw.find(' ');
    size_t space2 = space == std::string::npos ? space : raw.find(' ', space + 1);
    if (space2 != std::string::npos)
        r.target = raw.substr(space + 1, space2 - space - 1);
    if (raw.rfind("GET ", 0) == 0) {
        r.kind = "GET";
    } else if (raw.find("#AddPortMapping\"") != std::string::npos) {
        r.kind = "AddPortMapping";
    } else if (raw.find("#DeletePortMapping\"") != std::string::npos) {
        r.kind = "DeletePortMapping";
    } else {
        r.kind = "?";
    }
    r.protocol = Between(raw, "<NewProtocol>", "</NewProtocol>");
    return r;
}

// The fault returned for any request AnswerAsIgd cannot honour.
const char* kNoSuchEntry =
    "<?xml version=\"1.0\"?>\r\n<s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
    "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>714</errorCode>"
    "<errorDescription>NoSuchEntryInArray</errorDescription></UPnPError></detail></s:Fault>"
    "</s:Body></s:Envelope>\r\n";

}  // namespace

FakeGateway::FakeGateway(std::string address) : address_(std::move(address)) {
    // Port 0 lets the kernel pick; BoundPort reads the pick back, so HttpPort is valid as soon as
    // construction returns.
    listenFd_ = test_sockets::BoundSocket(SOCK_STREAM, Endpoint(address_, 0));
    httpPort_ = test_sockets::BoundPort(listenFd_);
    description_ = ReadDataFile("descriptions/igd_v1.http");
    // The default reply captures `this` and is built at search time from address_ and httpPort_,
    // both set above.
    searchReply_ = [this](const std::string& st) { return IgdReply(st, address_, httpPort_); };
    // The thread starts last, once every member it reads is set.
    thread_ = std::thread(&FakeGateway::Run, this);
}

FakeGateway::~FakeGateway() {
    // Run checks stop_ each turn, at least every 20 ms. Sockets are closed only after the join, so
    // the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    // Answers not yet due are dropped, and their connections are closed unanswered.
    for (const HeldAnswer& d : delayed_)
        test_sockets::Close(d.fd);
    for (int fd : held_)
        test_sockets::Close(fd);
    for (const SearchSocket& s : searchSockets_)
        test_sockets::Close(s.fd);
    test_sockets::Close(listenFd_);
}

uint16_t FakeGateway::ListenForSearches(const std::string& address, uint16_t port) {
    const int fd = test_sockets::OpenUdp();
    if (fd < 0)
        return 0;
    if (!test_sockets::Bind(fd, Endpoint(address, port)) || !test_sockets::WantDestinations(fd)) {
        test_sockets::Close(fd);
        return 0;
    }
    const uint16_t bound = test_sockets::BoundPort(fd);
    std::lock_guard lock(mutex_);
    // Run copies this list each turn, so the new socket is polled from the next turn on.
    searchSockets_.push_back({fd, address, bound});
    return bound;
}

void FakeGateway::SetSearchReply(SearchReply reply) {
    std::lock_guard lock(mutex_);
    searchReply_ = std::move(reply);
}
void FakeGateway::SetDescription(std::string answer) {
    std::lock_guard lock(mutex_);
    description_ = std::move(answer);
}
void FakeGateway::SetQuirk(Quirk quirk) {
    std::lock_guard lock(mutex_);
    quirk_ = std::move(quirk);
}

void FakeGateway::SetAnswerDelay(Delay delay) {
    std::lock_guard lock(mutex_);
    delay_ = std::move(delay);
}

void FakeGateway::SendDatagram(size_t index, uint16_t port, const std::string& bytes) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        // at() throws for an index past the sockets added. The lock is released before sending.
        fd = searchSockets_.at(index).fd;
    }
    test_sockets::SendTo(fd, bytes, Endpoint(INADDR_LOOPBACK, port));
}

void FakeGateway::Run() {
    while (!stop_) {
        // fds[0] is the listener, and fds[i + 1] belongs to sockets[i].
        std::vector<test_sockets::PollEntry> fds{test_sockets::PollFor(listenFd_)};
        std::vector<SearchSocket> sockets;
        {
            std::lock_guard lock(mutex_);
            // The copy lets ListenForSearches add sockets while Run polls.
            sockets = searchSockets_;
        }
        for (const SearchSocket& s : sockets)
            fds.push_back(test_sockets::PollFor(s.fd));
        int ready = test_sockets::Poll(fds.data(), fds.size(), 20);
        // This comes before the readiness check so delayed answers leave even on an idle turn;
        // their timing is therefore accurate only to about one poll of 20 ms.
        SendDueAnswers();
        if (ready <= 0)
            continue;
        // Connections are served one at a time on this thread, so a slow client holds up the rest
        // for up to the read time-out.
        if (fds[0].revents & POLLIN) {
            int fd = test_sockets::Accept(listenFd_);
            if (fd >= 0)
                HandleConnection(fd);
        }
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (fds[i + 1].revents & POLLIN)
                HandleSearch(sockets[i]);
        }
    }
}

// Searches are kept in the order they are read. Those that reach one socket are read in the
// order they came; those that reach different sockets may be read in another order than they
// came, so a test that wants the order of searches to several addresses sends them all to one
// socket on every address (ListenForSearches("0.0.0.0")), which says where each was sent.
void FakeGateway::HandleSearch(const SearchSocket& s) {
    char buf[2048];
    sockaddr_in from{};
    uint32_t to = 0;
    const long n = test_sockets::ReceiveWithDestination(s.fd, buf, sizeof buf, &from, &to);
    if (n <= 0)
        return;
    // `to` stays 0 when no IP_PKTINFO arrived, and the socket's own address is listed instead.
    // Endpoint turns the host-order `to` back into network order for AddressText.
    const std::string address =
        to != 0 ? platform::AddressText(test_sockets::Endpoint(to, 0).sin_addr) : s.address;
    std::string search(buf, static_cast<size_t>(n));
    // Matches only "ST: " with that case and one space, after a line break; any other spelling
    // gives an empty ST.
    std::string st = Between(search, "\r\nST: ", "\r\n");
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        searches_.push_back(address + ":" + std::to_string(s.port) + " " + st);
        searchTexts_.insert(search);
        // The reply function runs under the lock because SetSearchReply may replace it at any
        // time.
        reply = searchReply_ ? searchReply_(st) : std::string{};
    }
    if (reply.empty())
        return;
    test_sockets::SendTo(s.fd, reply, from);
}

void FakeGateway::HandleConnection(int fd) {
    // The request is read before taking the lock, so the test thread is not blocked during a slow
    // read.
    Request request = Classify(ReadRequest(fd));
    std::optional<Answer> answer;
    uint32_t delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The index is the request's position among all requests so far, so a quirk can target,
        // say, only the second request (index 1).
        if (quirk_)
            answer = quirk_(request, requests_.size() - 1);
        if (delay_)
            delayMs = delay_(request);
    }
    if (!answer)
        answer = AnswerAsIgd(request);
    // Any table change has already happened in AnswerAsIgd; only sending the bytes waits.
    if (delayMs > 0) {
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        delayed_.push_back({fd, due, std::move(*answer)});
        return;
    }
    Finish(fd, *answer);
}

void FakeGateway::Finish(int fd, const Answer& answer) {
    // With empty bytes and keepOpen, the connection is held without an answer.
    if (!answer.bytes.empty()) {
        test_sockets::Send(fd, answer.bytes);
    }
    if (answer.keepOpen) {
        std::lock_guard lock(mutex_);
        // Held connections stay open until the destructor.
        held_.push_back(fd);
    } else {
        test_sockets::Close(fd);
    }
}

void FakeGateway::SendDueAnswers() {
    auto now = std::chrono::steady_clock::now();
    // erase returns the next element. Answers that fall due together go out in the order they were
    // queued.
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        Finish(it->fd, it->answer);
        it = delayed_.erase(it);
    }
}

FakeGateway::Answer FakeGateway::AnswerAsIgd(const Request& request) {
    std::lock_guard lock(mutex_);
    if (request.kind == "GET")
        return {description_};
    std::string port = Between(request.raw, "<NewExternalPort>", "</NewExternalPort>");
    // The key has the form shown by Mappings, such as "TCP 20022".
    std::string key = request.protocol + " " + port;
    if (request.kind == "AddPortMapping") {
        // Adding the same protocol and port twice keeps one entry in mappings_, but added_ records
        // every add.
        mappings_.insert(key);
        added_.push_back(
            key + " " + Between(request.raw, "<NewInternalClient>", "</NewInternalClient>") + ":" +
            Between(request.raw, "<NewInternalPort>", "</NewInternalPort>") + " " +
            Between(request.raw, "<NewPortMappingDescription>", "</NewPortMappingDescription>"));
        return {HttpAnswer("200 OK", "<?xml version=\"1.0\"?>\r\n<s:Envelope/>\r\n")};
    }
    // erase returns 1 only for a mapped key, so a second delete of the same mapping gets the
    // fault.
    if (request.kind == "DeletePortMapping" && mappings_.erase(key) == 1) {
        return {HttpAnswer("200 OK", "<?xml version=\"1.0\"?>\r\n<s:Envelope/>\r\n")};
    }
    // Unrecognised requests (kind "?") also get this fault.
    return {HttpAnswer("500 Internal Server Error", kNoSuchEntry)};
}

std::vector<FakeGateway::Request> FakeGateway::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeGateway::Kinds() const {
    std::vector<std::string> kinds;
    // Requests() returns a copy made under the lock, so this loop runs without it.
    for (const Request& r : Requests()) {
        if (r.kind == "GET") {
            kinds.push_back("GET");
        } else if (r.kind == "AddPortMapping") {
            kinds.push_back("Add " + r.protocol);
        } else if (r.kind == "DeletePortMapping") {
            kinds.push_back("Delete " + r.protocol);
        } else {
            kinds.push_back(r.kind);
        }
    }
    return kinds;
}

std::set<std::string> FakeGateway::SearchTexts() const {
    std::lock_guard lock(mutex_);
    return searchTexts_;
}

std::vector<std::string> FakeGateway::Searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

std::set<std::string> FakeGateway::Mappings() const {
    std::lock_guard lock(mutex_);
    return mappings_;
}

std::vector<std::string> FakeGateway::Added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::string FakeGateway::IgdReply(const std::string& st, const std::string& address,
                                  uint16_t http) {
    // ST and USN both echo the search's ST, and LOCATION is built from the arguments.
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
           "\r\nUSN: uuid:2a0e6a2c-7b1d-4b65-9c3e-1f2d3c4b5a68::" + st +
           "\r\nEXT:\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\nLOCATION: http://" + address +
           ":" + std::to_string(http) + "/rootDesc.xml\r\n\r\n";
}

std::string FakeGateway::HttpAnswer(const std::string& status, const std::string& body) {
    // Content-Length counts body bytes. "Connection: close" agrees with Finish closing the socket
    // unless keepOpen is set.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FakeGateway::ReadDataFile(const std::string& relativePath) {
    // UPNP_TEST_DATA comes from the build. Binary mode keeps the stored line ends, and a file that
    // cannot be opened gives an empty string.
    std::ifstream file(std::string(UPNP_TEST_DATA) + "/" + relativePath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
