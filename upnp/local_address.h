#pragma once

#include <cstdint>
#include <vector>

// How the UPnP test picks the address of ours it names. IPv4 addresses here are 32-bit values
// holding the four octets in network byte order, as in_addr::s_addr keeps them; 0 means no
// address. Their texts: wire/address_text.h.

// True for 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16 and 0/8. Only the first two octets
// are looked at.
bool IsPrivateAddress(uint32_t address);

// The rule the UPnP test picks its address by: the first public address of the list, else the
// first one, else 0.
uint32_t SelectLocalAddress(const std::vector<uint32_t>& addresses);

// The address this computer announces to a router when it cannot tell which of its addresses
// faces that router: SelectLocalAddress over platform::InterfaceAddresses.
uint32_t GetLocalAddress();

// The test port of an address: 19999 plus its last octet (19999 to 20254), so that computers
// behind one router test different ports.
uint16_t TestPortFor(uint32_t address);
