#include "common/platform/ConsoleInput.h"

#include "tests/platform/ConsoleTestIo.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::ConsoleReadStatus;
using Reads = std::vector<std::pair<ConsoleReadStatus, std::string>>;

// Every line read until the input ends, and that end.
Reads ReadAllLines(int fd) {
    Reads reads;
    for (;;) {
        std::string line = "not cleared";
        const ConsoleReadStatus status = platform::ReadConsoleLine(fd, line);
        reads.emplace_back(status, line);
        if (status != ConsoleReadStatus::Ok || reads.size() > 10) return reads;
    }
}

TEST(ConsoleInputTest, RedirectedInputIsReadLineByLine) {
    struct Case {
        const char* name;
        std::string input;
        Reads reads;
    };
    const auto Ok = ConsoleReadStatus::Ok;
    const auto End = ConsoleReadStatus::EndOfInput;
    const Case cases[] = {
        {"lines", "user\npass\n", {{Ok, "user"}, {Ok, "pass"}, {End, ""}}},
        {"no input", "", {{End, ""}}},
        {"empty lines", "\n\n", {{Ok, ""}, {Ok, ""}, {End, ""}}},
        {"text-mode line ends", "a\r\nb\r\n", {{Ok, "a"}, {Ok, "b"}, {End, ""}}},
        {"a carriage return inside a line stays", "x\ry\n\r", {{Ok, "x\ry"}, {Ok, "\r"}, {End, ""}}},
        {"a last line without its line end", "first\nlast", {{Ok, "first"}, {Ok, "last"}, {End, ""}}},
        {"bytes as they come", "p\xC3\xA4ss \"q\"\n", {{Ok, "p\xC3\xA4ss \"q\""}, {End, ""}}},
    };
    for (const Case& c : cases) {
        TestPipe pipe;
        pipe.Write(c.input);
        pipe.CloseWrite();
        EXPECT_EQ(ReadAllLines(pipe.ReadEnd()), c.reads) << c.name;
    }
}

TEST(ConsoleInputTest, ALineReadFromAFileLeavesTheRestInTheFile) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("name\nsecret\nrest", file);
    std::fflush(file);
    std::rewind(file);
    std::string line;
    EXPECT_EQ(platform::ReadConsoleLine(fileno(file), line), ConsoleReadStatus::Ok);
    EXPECT_EQ(line, "name");
    EXPECT_EQ(::lseek(fileno(file), 0, SEEK_CUR), 5);
    EXPECT_EQ(platform::ReadConsoleLine(fileno(file), line), ConsoleReadStatus::Ok);
    EXPECT_EQ(line, "secret");
    std::fclose(file);
}

TEST(ConsoleInputTest, AMissingInputEndsAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    for (const int fd : {-1, fds[0]}) {
        char byte = 0;
        EXPECT_EQ(platform::ReadConsoleByte(fd, byte), ConsoleReadStatus::EndOfInput) << fd;
        std::string line;
        EXPECT_EQ(platform::ReadConsoleLine(fd, line), ConsoleReadStatus::EndOfInput) << fd;
    }
    // A terminal whose other side is gone.
    auto terminal = std::make_unique<PseudoTerminal>();
    const int slave = ::dup(terminal->Slave());
    terminal.reset();
    std::string line;
    EXPECT_EQ(platform::ReadConsoleLine(slave, line), ConsoleReadStatus::EndOfInput);
    ::close(slave);
}

TEST(ConsoleInputTest, InputComesFromStandardInputUnlessATestChoosesOther) {
    EXPECT_EQ(platform::ConsoleInputDescriptor(), STDIN_FILENO);
    EXPECT_EQ(platform::SetConsoleInputForTesting(7), -1);
    EXPECT_EQ(platform::ConsoleInputDescriptor(), 7);
    EXPECT_EQ(platform::SetConsoleInputForTesting(-1), 7);
    EXPECT_EQ(platform::ConsoleInputDescriptor(), STDIN_FILENO);
}

TEST(ConsoleInputTest, TypingIsNotEchoedWhileEchoIsOffAndTheTerminalComesBackAsItWas) {
    PseudoTerminal terminal;
    const termios before = terminal.Settings();
    ASSERT_TRUE(terminal.EchoOn());
    std::string line;
    {
        platform::ConsoleEchoOff echoOff(terminal.Slave());
        EXPECT_TRUE(echoOff.IsActive());
        EXPECT_FALSE(terminal.EchoOn());
        terminal.Type("s3cret\n");
        EXPECT_EQ(platform::ReadConsoleLine(terminal.Slave(), line), ConsoleReadStatus::Ok);
        EXPECT_EQ(line, "s3cret");
        EXPECT_EQ(terminal.Screen(), "");
    }
    const termios after = terminal.Settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    terminal.Type("shown\n");
    EXPECT_EQ(platform::ReadConsoleLine(terminal.Slave(), line), ConsoleReadStatus::Ok);
    EXPECT_EQ(line, "shown");
    EXPECT_EQ(terminal.Screen(), "shown\r\n");
}

TEST(ConsoleInputTest, EchoOffLeavesRedirectedInputAndSignalsAlone) {
    TestPipe pipe;
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    platform::ConsoleEchoOff echoOff(pipe.ReadEnd());
    EXPECT_FALSE(echoOff.IsActive());
    struct sigaction during {};
    ::sigaction(SIGINT, nullptr, &during);
    EXPECT_EQ(during.sa_handler, before.sa_handler);
}

TEST(ConsoleInputTest, ASignalThatEndsTheProcessWhileEchoIsOffRestoresTheTerminal) {
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        PseudoTerminal terminal;
        TestPipe ready;
        const pid_t child = StartChild([&] {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            platform::ConsoleEchoOff echoOff(terminal.Slave());
            ready.Write("r");
            std::string line;
            platform::ReadConsoleLine(terminal.Slave(), line);  // waits for the signal
        });
        char byte = 0;
        ASSERT_EQ(::read(ready.ReadEnd(), &byte, 1), 1);
        EXPECT_FALSE(terminal.EchoOn()) << signal;
        ::kill(child, signal);
        const int status = WaitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(terminal.EchoOn()) << signal;
    }
}

TEST(ConsoleInputTest, EchoOffPutsTheSignalHandlingBack) {
    PseudoTerminal terminal;
    {
        platform::ConsoleEchoOff echoOff(terminal.Slave());
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, SIG_DFL);
    }
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        struct sigaction after {};
        ::sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
