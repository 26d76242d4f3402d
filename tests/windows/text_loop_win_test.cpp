// The text front end's waiting on Windows: wake-ups and Ctrl+C arrive as datagrams that the
// loop's select() sees, however many came before it looked.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/interrupts.h"
#include "platform/wake_event.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(WinTextLoop, WakeUpsGivenBeforeTheWaitCountAsOneAndClear) {
    platform::WakeEvent wake;
    ASSERT_TRUE(wake.Valid());
    for (int i = 0; i < 100; ++i)
        wake.Wake();
    platform::WaitReadable(wake.Fd(), -1);  // returns at once: a wake-up is pending
    wake.Clear();

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wake.Wake();
    });
    const auto start = Clock::now();
    platform::WaitReadable(wake.Fd(), -1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));  // the old ones are gone
    later.join();
}

TEST(WinTextLoop, CtrlCReachesTheLoopInsteadOfEndingTheProcess) {
    platform::Interrupts interrupts;
    ASSERT_GE(interrupts.Fd(), 0);
    EXPECT_FALSE(interrupts.Consume());
    // A console of the test's own, so that the Ctrl+C reaches no other process.
    FreeConsole();
    if (!AllocConsole() || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        GTEST_SKIP() << "no console to send Ctrl+C on";
    platform::WakeEvent never;
    platform::WaitReadable(interrupts.Fd(), never.Fd());
    EXPECT_TRUE(interrupts.Consume());
    EXPECT_FALSE(interrupts.Consume());
}

}  // namespace
