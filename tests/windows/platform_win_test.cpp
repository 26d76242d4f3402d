// The Windows platform layer against loopback and the local file system: what differs from
// Linux underneath (Winsock's errors and time-outs, cut datagrams, refused connects, wide
// paths, the named mutex) must come out as the engine expects it on Linux.
// Winsock first, so that windows.h does not bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/ini_reader.h"
#include "platform/module_path.h"
#include "platform/net.h"
#include "platform/routes.h"
#include "platform/single_instance.h"
#include "platform/tcp_exchange.h"
#include "platform/udp_errors.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

in_addr Loopback() {
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket bound to a port of its own on 127.0.0.1.
struct BoundUdp {
    // Binding to port 0 lets the system pick a free port, and LocalPort reads it back, so
    // `address` holds the real endpoint that other sockets send to. A failed open or bind is
    // recorded, but the object is still built.
    BoundUdp() : fd(platform::OpenUdpSocket()) {
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(platform::BindTo(fd, Loopback(), 0));
        address = platform::MakeAddress(Loopback(), platform::LocalPort(fd));
    }
    // Closing in the destructor frees the port at the end of each test.
    ~BoundUdp() { platform::CloseSocket(fd); }
    int fd;
    sockaddr_in address{};
};

// Nothing is ever sent to this socket, so the 200 ms receive must end in -1 with a time-out errno.
// The 150 ms lower bound leaves room for timer slack while still showing that the call waited.
TEST(WinSockets, AReceiveTimeOutIsTheTimeOutErrorAfterTheTime) {
    BoundUdp socket;
    ASSERT_TRUE(platform::SetReceiveTimeout(socket.fd, 200));
    char buffer[16];
    sockaddr_in from{};
    const auto start = Clock::now();
    EXPECT_EQ(platform::ReceiveFrom(socket.fd, buffer, sizeof buffer, &from), -1);
    EXPECT_TRUE(platform::IsTimeoutError(errno)) << "errno " << errno;
    EXPECT_GE(Clock::now() - start, milliseconds(150));

    // ReceiveBefore takes an absolute deadline, not a duration, and must report the same time-out
    // error when that deadline passes.
    EXPECT_EQ(
        platform::ReceiveBefore(socket.fd, buffer, sizeof buffer, Clock::now() + milliseconds(100)),
        -1);
    EXPECT_TRUE(platform::IsTimeoutError(errno)) << "errno " << errno;
}

// A 100-byte datagram read into a 10-byte buffer must come back as 10 bytes rather than an error,
// with the sender's address still filled in. The 2000 ms time-out turns a lost datagram into a
// failure instead of a hang.
TEST(WinSockets, ALongDatagramComesBackCutWithItsSender) {
    BoundUdp receiver;
    BoundUdp sender;
    const std::string datagram(100, 'x');
    ASSERT_EQ(platform::SendTo(sender.fd, datagram.data(), datagram.size(), receiver.address), 100);
    ASSERT_TRUE(platform::SetReceiveTimeout(receiver.fd, 2000));
    char buffer[10];
    sockaddr_in from{};
    EXPECT_EQ(platform::ReceiveFrom(receiver.fd, buffer, sizeof buffer, &from), 10);
    EXPECT_TRUE(platform::IsIPv4(from));
    EXPECT_EQ(platform::EndpointText(from), platform::EndpointText(sender.address));
}

// The datagram is already queued before the call, so it must return its 4 bytes well before the
// deadline.
TEST(WinSockets, ReceiveBeforeTakesWhatArrivesInTime) {
    BoundUdp receiver;
    BoundUdp sender;
    ASSERT_EQ(platform::SendTo(sender.fd, "ping", 4, receiver.address), 4);
    char buffer[16];
    EXPECT_EQ(platform::ReceiveBefore(receiver.fd, buffer, sizeof buffer,
                                      Clock::now() + milliseconds(2000)),
              4);
}

TEST(WinSockets, AddressesReadAndPrintAsOnLinux) {
    in_addr address{};
    EXPECT_TRUE(platform::ParseIPv4("192.0.2.1", &address));
    EXPECT_EQ(platform::AddressText(address), "192.0.2.1");
    // These are rejected in turn: an empty string, three parts, an octet above 255, a host name
    // and a trailing space. The streamed text names whichever one was wrongly accepted.
    for (const char* text : {"", "192.0.2", "192.0.2.256", "host.example", "192.0.2.1 "})
        EXPECT_FALSE(platform::ParseIPv4(text, &address)) << text;
    EXPECT_TRUE(platform::ResolveIPv4("127.0.0.1", &address));
    EXPECT_EQ(address.s_addr, Loopback().s_addr);
    EXPECT_EQ(platform::SourceAddressFor(Loopback().s_addr), Loopback().s_addr);
}

// A TCP listener on 127.0.0.1 that answers each connection with `answer` after reading the
// request, or holds it open unanswered while `answer` is empty.
class Listener {
public:
    // StartNetworking comes before the raw Winsock calls. Port 0 is read back into address_, and
    // the thread starts last, so fd_ and address_ are set before Serve uses them.
    explicit Listener(std::string answer) : answer_(std::move(answer)) {
        EXPECT_TRUE(platform::StartNetworking());
        fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in local = platform::MakeAddress(Loopback(), 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        address_ = platform::MakeAddress(Loopback(), platform::LocalPort(static_cast<int>(fd_)));
        thread_ = std::thread([this] { Serve(); });
    }
    // The listening socket is closed before join. If no client ever connected, accept in Serve
    // then returns INVALID_SOCKET, so the join cannot block for ever.
    ~Listener() {
        closesocket(fd_);
        thread_.join();
    }
    const sockaddr_in& Address() const { return address_; }

private:
    // Serves exactly one connection and reads the request once, at most 256 bytes. With an empty
    // answer, the second recv blocks until the client closes or resets; closing after a send lets
    // the client see the end of the stream.
    void Serve() {
        const SOCKET client = accept(fd_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        char request[256];
        recv(client, request, sizeof request, 0);
        if (!answer_.empty()) {
            send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
        } else {
            recv(client, request, sizeof request, 0);  // until the client gives up
        }
        closesocket(client);
    }

    std::string answer_;
    SOCKET fd_;
    sockaddr_in address_{};
    std::thread thread_;
};

// The whole answer is 26 bytes and fits the 64-byte buffer, so `received` must cover it all and
// the status must be Done.
TEST(WinBoundedExchange, ReadsTheAnswerUntilThePeerCloses) {
    Listener listener("HTTP/1.1 404 Not Found\r\n\r\n");
    char buffer[64];
    const auto result = platform::BoundedExchange(listener.Address(), "GET / HTTP/1.1\r\n\r\n",
                                                  buffer, sizeof buffer, 2000, nullptr);
    EXPECT_EQ(result.status, platform::ExchangeStatus::Done);
    EXPECT_TRUE(result.Answered());
    EXPECT_EQ(std::string(buffer, result.received), "HTTP/1.1 404 Not Found\r\n\r\n");
}

// The listener holds the connection without answering, so the 300 ms bound ends the exchange as
// Done and timed out, with no answer. Ending well under 2000 ms shows that the bound held.
TEST(WinBoundedExchange, APeerThatNeverAnswersIsJudgedAtTheBound) {
    Listener listener("");
    char buffer[64];
    const auto start = Clock::now();
    const auto result = platform::BoundedExchange(listener.Address(), "request", buffer,
                                                  sizeof buffer, 300, nullptr);
    EXPECT_EQ(result.status, platform::ExchangeStatus::Done);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.Answered());
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

// The port is taken and then released, so nothing listens there and the connect is refused. The
// error must arrive as the Linux ECONNREFUSED value, not a Winsock code, and no request counts as
// sent.
TEST(WinBoundedExchange, ARefusedConnectFailsWithTheRefusal) {
    // A port that was just free: nothing listens there.
    const int fd = platform::OpenTcpSocket();
    ASSERT_TRUE(platform::BindTo(fd, Loopback(), 0));
    const sockaddr_in closed = platform::MakeAddress(Loopback(), platform::LocalPort(fd));
    platform::CloseSocket(fd);

    char buffer[16];
    const auto result =
        platform::BoundedExchange(closed, "request", buffer, sizeof buffer, 5000, nullptr);
    EXPECT_EQ(result.status, platform::ExchangeStatus::ConnectFailed);
    EXPECT_FALSE(result.RequestWentOut());
    EXPECT_EQ(result.error, ECONNREFUSED);
}

// Wide paths: a folder whose name no ANSI code page holds.
class WinFiles : public testing::Test {
protected:
    // The process id keeps concurrent runs from sharing the folder. CreateDirectoryW fails if the
    // folder already exists, which stops the test at once.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"linksurvey \u68c0\u6d4b \u00fc\u0444 " +
                  std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }
    // The file goes before the folder, because RemoveDirectoryW only removes an empty directory.
    // If Write never ran, file_ is empty and the DeleteFileW has nothing to delete.
    void TearDown() override {
        DeleteFileW(file_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    // Writes `bytes` to a file in the folder; its path in UTF-8.
    std::string Write(const char* bytes) {
        file_ = folder_ + L"\\linksurvey.ini";
        FILE* f = _wfopen(file_.c_str(), L"wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fputs(bytes, f);
            fclose(f);
        }
        // Given -1 as the length, the first call returns a size that counts the terminator. The
        // second call fills the string, and pop_back drops that terminator.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, file_.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string path(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, file_.c_str(), -1, path.data(), size, nullptr, nullptr);
        path.pop_back();
        return path;
    }

    std::wstring folder_;
    std::wstring file_;
};

// The lookup ignores case in both section and key, and skips the same key in [other]. Spaces and
// quotes around the value are trimmed, and the return is the copied length.
TEST_F(WinFiles, TheProfileIsReadFromANonAnsiFolder) {
    const std::string path =
        Write("; comment\r\n[other]\r\npeerid=no\r\n[PlixTerminal]\r\n PeerID = \"A1B2\" \r\n");
    char buffer[16];
    EXPECT_EQ(
        platform::ReadProfileString("PLIXTERMINAL", "peerid", "", buffer, sizeof buffer, path), 4u);
    EXPECT_STREQ(buffer, "A1B2");
    // A 5-byte buffer holds 4 characters plus the terminator, so "fallback" comes back cut to
    // "fall" with a length of 4.
    EXPECT_EQ(platform::ReadProfileString("PLIXTERMINAL", "missing", "fallback", buffer, 5, path),
              4u);
    EXPECT_STREQ(buffer, "fall");
    // A file that does not exist yields the default value, just like a missing key.
    EXPECT_EQ(platform::ReadProfileString("PLIXTERMINAL", "peerid", "none", buffer, sizeof buffer,
                                          path + ".absent"),
              4u);
    EXPECT_STREQ(buffer, "none");
}

// The folder must end in a backslash and be a prefix of the executable's full path, which ends in
// ".exe".
TEST(WinModulePath, TheFolderIsTheExecutablesWithItsSeparator) {
    const std::string file = platform::ModuleFileName();
    const std::string folder = platform::ModuleDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(file.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(file.substr(file.size() - 4), ".exe");
}

// The process id keeps the mutex name apart from other runs. Leaving the inner block destroys both
// locks, which frees the name so the third lock can take it.
TEST(WinSingleInstance, ASecondCopyIsTurnedAwayUntilTheFirstEnds) {
    const std::string name = "linksurvey-test-" + std::to_string(GetCurrentProcessId());
    {
        platform::SingleInstanceLock first(name);
        ASSERT_TRUE(first.TryAcquire());
        platform::SingleInstanceLock second(name);
        EXPECT_FALSE(second.TryAcquire());
    }
    platform::SingleInstanceLock third(name);
    EXPECT_TRUE(third.TryAcquire());
}

}  // namespace
