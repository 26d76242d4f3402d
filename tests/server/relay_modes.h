#pragma once

#include <cstdint>

#include "loopback.h"
#include "server_process.h"

// The server with one relay on a loopback port of the kernel's choice, answering in `mode`.
// Its port, or 0 when it did not start.
inline uint16_t StartRelayInMode(ServerProcess& server, const char* mode) {
    if (!server.Start({"--relay", "127.0.0.1:0", "--relay-mode", mode}))
        return 0;
    return server.Port("relay");
}

// `size` bytes counting up from `first`, so that a byte out of place shows.
inline Bytes Numbered(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}
