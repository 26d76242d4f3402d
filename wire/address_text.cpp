#include "wire/address_text.h"

#include <cstdio>
#include <cstring>

void FormatDottedAddress(uint32_t address, char* buf) {
    uint8_t o[4];
    std::memcpy(o, &address, 4);  // storage order: the first of the dotted form comes first
    std::snprintf(buf, 16, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
}

std::string IntToString(int32_t value) {
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "%d", value);
    return std::string(buf);
}
