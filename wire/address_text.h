#pragma once

#include <cstdint>
#include <string>

// Numbers as the UPnP exchanges write them into their texts. IPv4 addresses are 32-bit
// values holding the four octets in network byte order, as in_addr::s_addr keeps them.

// Writes the dotted text of `address` and its NUL into `buf`, which holds at least 16 bytes.
void FormatDottedAddress(uint32_t address, char* buf);

// Decimal text of a signed 32-bit value.
std::string IntToString(int32_t value);
