/*
 * Fills a buffer from the system-preferred random generator.
 */
#include "platform/random.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <climits>

namespace platform {

bool FillRandomBytes(void* data, size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // BCryptGenRandom takes a ULONG length, so larger requests go in chunks of at most
        // ULONG_MAX; on failure, earlier chunks stay written.
        const ULONG take = static_cast<ULONG>(size < ULONG_MAX ? size : ULONG_MAX);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        out += take;
        size -= take;
    }
    return true;
}

}  // namespace platform
