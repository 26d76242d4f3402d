/*
 * Binds a UDP socket to a loopback port the system picks, learns that port and connects the socket
 * to its own address, so each byte sent lands in its own receive queue.
 */
#include "platform/win/loopback_signal.h"

#include <winsock2.h>

#include "platform/net.h"

namespace platform::win {

int OpenLoopbackSignal() {
    const int fd = OpenUdpSocket();
    if (fd < 0)
        return -1;
    const SOCKET s = static_cast<SOCKET>(fd);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stays 0 so bind picks one; getsockname then fills in the real port, which connect
    // needs to aim at itself.
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return -1;
    }
    return fd;
}

void RaiseLoopbackSignal(int fd) {
    const char one = 1;
    send(static_cast<SOCKET>(fd), &one, 1, 0);
}

bool TakeLoopbackSignals(int fd) {
    bool any = false;
    char byte;
    // The socket is non-blocking, so once the queue is empty recv fails at once and the loop ends
    // instead of waiting.
    while (recv(static_cast<SOCKET>(fd), &byte, 1, 0) == 1)
        any = true;
    return any;
}

void CloseLoopbackSignal(int fd) {
    if (fd >= 0)
        closesocket(static_cast<SOCKET>(fd));
}

}  // namespace platform::win
