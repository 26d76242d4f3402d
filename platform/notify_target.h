#pragma once

#include <memory>
#include <string>

// The two private messages through which a check run reaches whichever front end listens.
// Their numbers are those of the original window messages.
constexpr unsigned WM_CHECK_MESSAGE = 2025;    // one progress line
constexpr unsigned WM_CONNECTION_TYPE = 2026;  // the connection type: 1 LAN, 0 otherwise

namespace platform {

// A progress text in flight: the text and its NUL. Owning it in a unique_ptr means a text
// whose message is never delivered (a deleted dialog, a stopped front end) is still freed.
using MessageText = std::unique_ptr<char[]>;

// Stands where the dialog's window handle and PostMessage stood. Every call returns at once:
// it never blocks and never waits for the receiving thread, and messages posted from one
// thread are delivered in the order they were posted.
class NotifyTarget {
public:
    virtual ~NotifyTarget() = default;

    // WM_CHECK_MESSAGE: `packed` is (length << 1) | new-line flag.
    virtual void PostCheckMessage(MessageText text, int packed) = 0;

    // WM_CONNECTION_TYPE with wParam = type.
    virtual void PostConnectionType(int type) = 0;

    // The check thread's request to enable or disable the "重新检查" button. It goes by post
    // like the log lines, because the UI thread may be blocked joining the check thread.
    virtual void PostRecheckEnabled(bool enabled) = 0;

    // Why a check failed, in plain words for the user or a support desk (`--text --verbose`).
    // It never reaches the log; a front end that does not show reasons ignores it.
    virtual void PostFailureReason(std::string reason) { (void)reason; }
};

}  // namespace platform
