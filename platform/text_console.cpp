#include "platform/text_console.h"

namespace platform {

// Linux's standard streams are there from the start, and its terminals read UTF-8.
TextConsole::TextConsole() = default;
TextConsole::~TextConsole() = default;

}  // namespace platform
