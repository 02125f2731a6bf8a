#include "PasswordPrompt.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {
const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// For the signal handler, which may use nothing else.
int g_terminal = -1;
termios g_saved{};

extern "C" void RestoreAndRaise(int signal) {
    ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    // SA_RESETHAND has put the default action back: the signal ends the program as it would
    // have without us, once this handler returns.
    ::raise(signal);
}

void Say(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Byte by byte, so nothing after the line is taken from the input.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            any = any || n > 0;
            break;
        }
        any = true;
        line += c;
    }
    if (!any) {
        return std::nullopt;
    }
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

class HiddenTyping {
public:
    explicit HiddenTyping(int fd) {
        if (::tcgetattr(fd, &g_saved) != 0) {
            return;
        }
        g_terminal = fd;
        struct sigaction restore {};
        restore.sa_handler = RestoreAndRaise;
        restore.sa_flags = SA_RESETHAND;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
            ::sigaction(SIGNALS[i], &restore, &m_before[i]);
        }
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~HiddenTyping() {
        if (g_terminal < 0) {
            return;
        }
        ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
            ::sigaction(SIGNALS[i], &m_before[i], nullptr);
        }
        g_terminal = -1;
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
    struct sigaction m_before[std::size(SIGNALS)]{};
};
} // namespace

std::optional<std::string> ReadPasswordLine(int fd, const std::string& prompt) {
    if (!::isatty(fd)) {
        return ReadLine(fd);
    }
    std::optional<std::string> line;
    {
        // Hidden before the prompt shows, so that nothing typed at the prompt is ever seen.
        const HiddenTyping hidden(fd);
        Say(prompt);
        line = ReadLine(fd);
    }
    // The Enter that ended the typing was not shown either.
    Say("\n");
    return line;
}
