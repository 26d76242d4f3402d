#pragma once

namespace platform {

// Standard output and error for the whole program's life, written in UTF-8. On Linux they are
// simply the process's own. A Windows program built for the windowed subsystem starts without
// them unless it was started with redirected ones: it then writes to the console of the
// program that started it, if there is one, and switches that console to UTF-8 output for its
// life (the console's previous code page is put back when this object goes).
class TextConsole {
public:
    TextConsole();
    ~TextConsole();
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

private:
    unsigned previousCodePage_ = 0;
};

}  // namespace platform
