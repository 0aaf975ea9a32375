#include "importer/ConsolePrompts.h"

#include "common/platform/ConsoleControl.h"
#include "common/platform/ConsoleInput.h"
#include "common/utils/Logger.h"
#include "tests/platform/ConsoleTestIo.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Stands in for the transport's certificate: what the question prints of it.
struct FakeCertificate {
    std::string ToText(bool full) const { return full ? "with key dump\n" : "    Subject: CN=test\n"; }
};

const std::string kQuestion =
    "\nWarning: Server certificate issuer changed.\n"
    "The following certificate was received:\n\n"
    "    Subject: CN=test\n"
    "Accept the certificate ? [Y/N]:";
const std::string kTerminate = "Terminate program ? [Y/N]:";

// Console input from a pipe the test writes into; the interrupt state is fresh for each test.
class ConsolePromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_interrupted = 0;
        _previousInput = platform::SetConsoleInputForTesting(_input.ReadEnd());
    }
    void TearDown() override {
        platform::SetConsoleInputForTesting(_previousInput);
        platform::SetConsoleControlHandler(nullptr);
        platform::ResetConsoleInterruptForTesting();
        g_interrupted = 0;
    }

    // Input that ends after `text`.
    void Input(const std::string& text) {
        _input.Write(text);
        _input.CloseWrite();
    }

    TestPipe _input;
    int _previousInput = -1;
};

TEST_F(ConsolePromptsTest, ReadYesNoTakesTheFirstYOrNInEitherCase) {
    struct Case {
        const char* input;
        bool answer;
        const char* left;  // what the next read finds
    };
    const Case cases[] = {
        {"y\n", true, "\n"},
        {"Y", true, ""},
        {"n\n", false, "\n"},
        {"N", false, ""},
        {" \r\n\t\n  y rest", true, " rest"},
        {"maybe", true, "be"},  // letters other than y and n are passed over
        {"ok no", false, "o"},
        {"\xC3\xBF\xC3\xB1 n", false, ""},  // letters beyond ASCII are not y or n
        {"", false, ""},                    // the end of input answers no
        {"?!\n", false, ""},
    };
    for (const Case& c : cases) {
        TestPipe input;
        input.Write(c.input);
        input.CloseWrite();
        platform::SetConsoleInputForTesting(input.ReadEnd());
        EXPECT_EQ(ReadYesNo(), c.answer) << c.input;
        EXPECT_EQ(input.Available(), c.left) << c.input;
    }
}

TEST_F(ConsolePromptsTest, ReadLineNoEchoReadsRedirectedInputLineByLine) {
    Input("first\r\nsecond \"quoted\"\ncaf\xC3\xA9\nlast");
    std::wstring line;
    EXPECT_TRUE(ReadLineNoEcho(line));
    EXPECT_EQ(line, L"first");
    EXPECT_TRUE(ReadLineNoEcho(line));
    EXPECT_EQ(line, L"second \"quoted\"");
    EXPECT_TRUE(ReadLineNoEcho(line));
    EXPECT_EQ(line, L"caf\u00E9");
    EXPECT_TRUE(ReadLineNoEcho(line));
    EXPECT_EQ(line, L"last");
    EXPECT_FALSE(ReadLineNoEcho(line));
    EXPECT_EQ(line, L"");
}

TEST_F(ConsolePromptsTest, AskPasswordAgainReadsTheNextLineAsUtf8) {
    Input("'p\xC3\xA4ss'\n\"second\"\n");
    ConsoleCapture console;
    EXPECT_EQ(AskPasswordAgain(), "'p\xC3\xA4ss'");
    EXPECT_EQ(AskPasswordAgain(), "\"second\"");
    EXPECT_EQ(AskPasswordAgain(), "");  // the input has ended: no waiting
    const std::string prompt = "Re-enter password for the connection:\n";
    EXPECT_EQ(console.Text(), prompt + prompt + prompt);
}

// Once the run is interrupted a line is no answer, also one typed before the interrupt came.
TEST_F(ConsolePromptsTest, AskPasswordAgainGivesNoPasswordOnceTheRunIsInterrupted) {
    Input("typed\n");
    ConsoleCapture console;
    g_interrupted = 1;
    EXPECT_EQ(AskPasswordAgain(), std::nullopt);
    EXPECT_EQ(console.Text(), "Re-enter password for the connection:\n");
}

TEST_F(ConsolePromptsTest, AskAcceptCertificateShowsTheCertificateAndTakesTheAnswer) {
    struct Case {
        const char* input;
        bool accepted;
        std::string console;
    };
    const Case cases[] = {
        {"y\n", true, kQuestion},
        {"  Y", true, kQuestion},
        {"n\nn\n", false, kQuestion + kTerminate},
        {"xn x N", false, kQuestion + kTerminate},
        {"n", false, kQuestion + kTerminate},  // input ends at the second question
        {"", false, kQuestion + kTerminate},
    };
    for (const Case& c : cases) {
        TestPipe input;
        input.Write(c.input);
        input.CloseWrite();
        platform::SetConsoleInputForTesting(input.ReadEnd());
        ConsoleCapture console;
        EXPECT_EQ(AskAcceptCertificate(FakeCertificate(), "Server certificate issuer changed."), c.accepted) << c.input;
        EXPECT_EQ(console.Text(), c.console) << c.input;
    }
}

TEST_F(ConsolePromptsTest, TerminatingAtTheCertificateQuestionEndsTheProcessWithCodeZeroAfterClosingTheLog) {
    TempTree folder;
    TestPipe output;
    const int status = RunInChild([&] {
        ::dup2(output.WriteEnd(), STDOUT_FILENO);
        Logger::Init(folder.Root().wstring(), L"prompt");
        LOG_TRACE << "written before the question";
        // Static objects must not be destroyed under threads that may still use them.
        std::atexit([] { std::fputs("exit handlers ran", stdout); });
        Input("n\ny\n");
        AskAcceptCertificate(FakeCertificate(), "Server certificate is self-signed.");
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output.Available(),
              "\nWarning: Server certificate is self-signed.\nThe following certificate was received:\n\n"
              "    Subject: CN=test\nAccept the certificate ? [Y/N]:" +
                  kTerminate);
    std::string logText;
    for (const auto& entry : boost::filesystem::directory_iterator(folder.Root())) {
        std::ifstream file(entry.path().native());
        logText.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(logText.find("written before the question"), std::string::npos) << logText;
}

TEST_F(ConsolePromptsTest, ConsoleCtrlHandlerTakesTheEventsThatEndARun) {
    struct Case {
        std::uint32_t event;
        bool handled;
    };
    const Case cases[] = {
        {platform::kCtrlCEvent, true},
        {platform::kCtrlBreakEvent, true},
        {platform::kCloseEvent, true},
        {platform::kLogoffEvent, true},
        {platform::kShutdownEvent, true},
        {3, false},
        {4, false},
        {7, false},
        {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        g_interrupted = 0;
        EXPECT_EQ(ConsoleCtrlHandler(c.event), c.handled) << c.event;
        EXPECT_EQ(g_interrupted.load(), c.handled ? 1 : 0) << c.event;
        // A second event changes nothing more.
        EXPECT_EQ(ConsoleCtrlHandler(c.event), c.handled) << c.event;
        EXPECT_EQ(g_interrupted.load(), c.handled ? 1 : 0) << c.event;
    }
}

TEST_F(ConsolePromptsTest, EverySignalOfTheConsoleSetsTheInterruptFlag) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&ConsoleCtrlHandler));
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        g_interrupted = 0;
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(g_interrupted.load(), 1) << signal;
    }
}

// The transport's control thread waits at a question while the user presses Ctrl-C: the
// question ends with "no" so that the run can stop.
TEST_F(ConsolePromptsTest, AnInterruptEndsAQuestionThatIsWaiting) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&ConsoleCtrlHandler));
    ConsoleCapture console;
    std::optional<std::string> password = "not asked";
    bool accepted = true;
    std::thread transport([&] {
        password = AskPasswordAgain();
        accepted = AskAcceptCertificate(FakeCertificate(), "Server certificate issuer changed.");
    });
    ::raise(SIGINT);
    transport.join();
    EXPECT_EQ(g_interrupted.load(), 1);
    // No password at all: an empty one would still be sent as a login.
    EXPECT_EQ(password, std::nullopt);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(console.Text(), "Re-enter password for the connection:\n" + kQuestion + kTerminate);
}

TEST_F(ConsolePromptsTest, APasswordTypedAtATerminalIsNotShown) {
    PseudoTerminal terminal;
    platform::SetConsoleInputForTesting(terminal.Slave());
    ConsoleCapture console;
    std::optional<std::string> password;
    std::thread transport([&] { password = AskPasswordAgain(); });
    ASSERT_TRUE(terminal.WaitForEchoOff());
    terminal.Type("s3cret\n");
    transport.join();
    EXPECT_EQ(password, "s3cret");
    EXPECT_EQ(terminal.Screen(), "");
    EXPECT_TRUE(terminal.EchoOn());
    EXPECT_EQ(console.Text(), "Re-enter password for the connection:\n");
}

TEST_F(ConsolePromptsTest, AnInterruptAtAPasswordPromptRestoresTheEcho) {
    ASSERT_TRUE(platform::SetConsoleControlHandler(&ConsoleCtrlHandler));
    PseudoTerminal terminal;
    platform::SetConsoleInputForTesting(terminal.Slave());
    std::wstring line = L"not read";
    bool read = true;
    std::thread prompt([&] { read = ReadLineNoEcho(line); });
    ASSERT_TRUE(terminal.WaitForEchoOff());
    terminal.Type("half");
    ::raise(SIGINT);
    prompt.join();
    EXPECT_FALSE(read);
    EXPECT_EQ(line, L"");
    EXPECT_TRUE(terminal.EchoOn());
}

// Before the handler is installed (the user-name and password prompts at start-up), Ctrl-C
// ends the program as it would anyway, but the terminal echoes again afterwards.
TEST_F(ConsolePromptsTest, CtrlCAtAStartUpPromptEndsTheProgramWithTheEchoRestored) {
    PseudoTerminal terminal;
    TestPipe output;
    const pid_t child = StartChild([&] {
        ::dup2(output.WriteEnd(), STDOUT_FILENO);
        platform::SetConsoleInputForTesting(terminal.Slave());
        std::wstring line;
        ReadLineNoEcho(line);
        std::fputs("the prompt returned", stdout);
    });
    ASSERT_TRUE(terminal.WaitForEchoOff());
    ::kill(child, SIGINT);
    const int status = WaitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(terminal.EchoOn());
    EXPECT_EQ(output.Available(), "");
}

}  // namespace
