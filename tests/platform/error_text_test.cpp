#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The reasons a failed check gives quote these: they must read the same on every system,
// whatever its C library can word.
TEST(ErrorText, WordsTheNetworkErrorsAsLinuxDoes) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, "Connection refused"},
        {ETIMEDOUT, "Connection timed out"},
        {ECONNRESET, "Connection reset by peer"},
        {EHOSTUNREACH, "No route to host"},
        {ENETUNREACH, "Network is unreachable"},
        {EADDRNOTAVAIL, "Cannot assign requested address"},
        {EMSGSIZE, "Message too long"},
        {EACCES, "Permission denied"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ErrorText(c.error), c.text) << c.error;
}

}  // namespace
