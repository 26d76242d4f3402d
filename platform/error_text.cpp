/*
 * Words for an errno value, as the C library's strerror gives them.
 */
#include "platform/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(int error) {
    return std::strerror(error);
}

}  // namespace platform
