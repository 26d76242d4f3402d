#include "fake_gateway.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net.h"
#include "wire/http_answer.h"

namespace {

sockaddr_in Address(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

uint16_t BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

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
    platform::SetReceiveTimeout(fd, 2000);
    std::string data;
    char chunk[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (data.find("Content-Length:") == std::string::npos)
                break;
            if (upnp::IsCompleteHttpAnswer(data))
                break;
        }
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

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

const char* kNoSuchEntry =
    "<?xml version=\"1.0\"?>\r\n<s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
    "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>714</errorCode>"
    "<errorDescription>NoSuchEntryInArray</errorDescription></UPnPError></detail></s:Fault>"
    "</s:Body></s:Envelope>\r\n";

}  // namespace

FakeGateway::FakeGateway(std::string address) : address_(std::move(address)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = Address(address_, 0);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listenFd_, 16);
    httpPort_ = BoundPort(listenFd_);
    description_ = ReadDataFile("descriptions/igd_v1.http");
    searchReply_ = [this](const std::string& st) { return IgdReply(st, address_, httpPort_); };
    thread_ = std::thread(&FakeGateway::Run, this);
}

FakeGateway::~FakeGateway() {
    stop_ = true;
    thread_.join();
    for (const HeldAnswer& d : delayed_)
        close(d.fd);
    for (int fd : held_)
        close(fd);
    for (const SearchSocket& s : searchSockets_)
        close(s.fd);
    close(listenFd_);
}

// The kernel stamps a datagram as it arrives only while some socket wants stamps, and it
// turns that on from a work queue a moment after the first one asks; until then the stamp is
// taken when the datagram is read, which can swap two searches that reached different
// sockets. One socket kept for the life of the test program keeps arrival stamps on.
static void KeepArrivalStampsOn() {
    [[maybe_unused]] static const int keeper = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fd;
    }();
}

uint16_t FakeGateway::ListenForSearches(const std::string& address, uint16_t port) {
    KeepArrivalStampsOn();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Address(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return 0;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    uint16_t bound = BoundPort(fd);
    std::lock_guard lock(mutex_);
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
        fd = searchSockets_.at(index).fd;
    }
    sockaddr_in to = Address("127.0.0.1", port);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void FakeGateway::Run() {
    while (!stop_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        std::vector<SearchSocket> sockets;
        {
            std::lock_guard lock(mutex_);
            sockets = searchSockets_;
        }
        for (const SearchSocket& s : sockets)
            fds.push_back({s.fd, POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), 20);
        SendDueAnswers();
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept(listenFd_, nullptr, nullptr);
            if (fd >= 0)
                HandleConnection(fd);
        }
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (fds[i + 1].revents & POLLIN)
                HandleSearch(sockets[i]);
        }
    }
}

void FakeGateway::HandleSearch(const SearchSocket& s) {
    char buf[2048];
    char control[256];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(s.fd, &msg, 0);
    if (n <= 0)
        return;
    // The kernel's arrival time orders searches that reached different sockets.
    int64_t arrival = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            arrival = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
        }
    }
    std::string search(buf, static_cast<size_t>(n));
    std::string st = Between(search, "\r\nST: ", "\r\n");
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        searches_.push_back({arrival, s.address + ":" + std::to_string(s.port) + " " + st});
        searchTexts_.insert(search);
        reply = searchReply_ ? searchReply_(st) : std::string{};
    }
    if (reply.empty())
        return;
    sendto(s.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
           msg.msg_namelen);
}

void FakeGateway::HandleConnection(int fd) {
    Request request = Classify(ReadRequest(fd));
    std::optional<Answer> answer;
    uint32_t delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (quirk_)
            answer = quirk_(request, requests_.size() - 1);
        if (delay_)
            delayMs = delay_(request);
    }
    if (!answer)
        answer = AnswerAsIgd(request);
    if (delayMs > 0) {
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        delayed_.push_back({fd, due, std::move(*answer)});
        return;
    }
    Finish(fd, *answer);
}

void FakeGateway::Finish(int fd, const Answer& answer) {
    if (!answer.bytes.empty()) {
        send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
    }
    if (answer.keepOpen) {
        std::lock_guard lock(mutex_);
        held_.push_back(fd);
    } else {
        close(fd);
    }
}

void FakeGateway::SendDueAnswers() {
    auto now = std::chrono::steady_clock::now();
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
    std::string key = request.protocol + " " + port;
    if (request.kind == "AddPortMapping") {
        mappings_.insert(key);
        added_.push_back(
            key + " " + Between(request.raw, "<NewInternalClient>", "</NewInternalClient>") + ":" +
            Between(request.raw, "<NewInternalPort>", "</NewInternalPort>") + " " +
            Between(request.raw, "<NewPortMappingDescription>", "</NewPortMappingDescription>"));
        return {HttpAnswer("200 OK", "<?xml version=\"1.0\"?>\r\n<s:Envelope/>\r\n")};
    }
    if (request.kind == "DeletePortMapping" && mappings_.erase(key) == 1) {
        return {HttpAnswer("200 OK", "<?xml version=\"1.0\"?>\r\n<s:Envelope/>\r\n")};
    }
    return {HttpAnswer("500 Internal Server Error", kNoSuchEntry)};
}

std::vector<FakeGateway::Request> FakeGateway::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeGateway::Kinds() const {
    std::vector<std::string> kinds;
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
    std::vector<std::pair<int64_t, std::string>> sorted;
    {
        std::lock_guard lock(mutex_);
        sorted = searches_;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> searches;
    for (auto& entry : sorted)
        searches.push_back(std::move(entry.second));
    return searches;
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
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
           "\r\nUSN: uuid:2a0e6a2c-7b1d-4b65-9c3e-1f2d3c4b5a68::" + st +
           "\r\nEXT:\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\nLOCATION: http://" + address +
           ":" + std::to_string(http) + "/rootDesc.xml\r\n\r\n";
}

std::string FakeGateway::HttpAnswer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FakeGateway::ReadDataFile(const std::string& relativePath) {
    std::ifstream file(std::string(UPNP_TEST_DATA) + "/" + relativePath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
