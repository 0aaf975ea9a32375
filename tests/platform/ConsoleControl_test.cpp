#include "common/platform/ConsoleControl.h"

#include "common/platform/ConsoleInput.h"
#include "tests/platform/ConsoleTestIo.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using platform::ConsoleReadStatus;

std::atomic<int> g_lastEvent{-1};
std::atomic<int> g_events{0};

bool TakeEvent(std::uint32_t event) {
    g_lastEvent = static_cast<int>(event);
    ++g_events;
    return true;
}

bool DeclineEvent(std::uint32_t) { return false; }

bool InterruptPending() {
    pollfd fd{platform::ConsoleInterruptDescriptor(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

class ConsoleControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lastEvent = -1;
        g_events = 0;
    }
    void TearDown() override {
        platform::SetConsoleControlHandler(nullptr);
        platform::ResetConsoleInterruptForTesting();
    }
};

TEST_F(ConsoleControlTest, SignalsArriveAsConsoleControlEvents) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&TakeEvent));
    ASSERT_GE(platform::ConsoleInterruptDescriptor(), 0);
    struct Case {
        int signal;
        int event;
    };
    const Case cases[] = {
        {SIGINT, platform::kCtrlCEvent},
        {SIGQUIT, platform::kCtrlBreakEvent},
        {SIGHUP, platform::kCloseEvent},
        {SIGTERM, platform::kShutdownEvent},
    };
    for (const Case& c : cases) {
        platform::ResetConsoleInterruptForTesting();
        EXPECT_FALSE(InterruptPending());
        ASSERT_EQ(::raise(c.signal), 0);
        EXPECT_EQ(g_lastEvent, c.event) << c.signal;
        EXPECT_TRUE(InterruptPending()) << c.signal;
    }
    EXPECT_EQ(g_events, 4);
}

TEST_F(ConsoleControlTest, AnEventTakenWakesAWaitingReadAndEveryLaterOne) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&TakeEvent));
    TestPipe input;
    ConsoleReadStatus waited = ConsoleReadStatus::Ok;
    std::thread reader([&] {
        std::string line;
        waited = platform::ReadConsoleLine(input.ReadEnd(), line);
    });
    ::raise(SIGINT);
    reader.join();
    EXPECT_EQ(waited, ConsoleReadStatus::Interrupted);

    // Input that is there is not read any more: the run is being stopped.
    input.Write("y\n");
    char byte = 0;
    EXPECT_EQ(platform::ReadConsoleByte(input.ReadEnd(), byte), ConsoleReadStatus::Interrupted);
    platform::ResetConsoleInterruptForTesting();
    EXPECT_EQ(platform::ReadConsoleByte(input.ReadEnd(), byte), ConsoleReadStatus::Ok);
    EXPECT_EQ(byte, 'y');
}

TEST_F(ConsoleControlTest, ADeclinedEventGetsTheDefaultHandling) {
    const int status = RunInChild([] {
        platform::SetConsoleControlHandler(&DeclineEvent);
        ::raise(SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(ConsoleControlTest, RemovingTheHandlerRestoresTheDefaultHandling) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&TakeEvent));
    ASSERT_TRUE(platform::SetConsoleControlHandler(nullptr));
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

TEST_F(ConsoleControlTest, ExitProcessNowFlushesOutputButRunsNoExitCode) {
    for (const int code : {0, 3}) {
        TestPipe output;
        const int status = RunInChild([&] {
            ::dup2(output.WriteEnd(), STDOUT_FILENO);
            std::atexit([] { std::fputs(" exit handler ran", stdout); });
            std::fputs("buffered", stdout);  // a pipe is fully buffered: still in the buffer
            platform::ExitProcessNow(code);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
        EXPECT_EQ(output.Available(), "buffered");
    }
}

}  // namespace
