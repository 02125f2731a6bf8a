/*
 * Carries signals out of the handler through a socket pair: OnSignal writes the signal number as
 * one byte, and the notifier wakes OnReadable, which emits it as Raised.
 */
#include "platform/SignalBridge.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void OnSignal(int signalNumber) {
    // The handler can interrupt code that is about to read errno, so write must not change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1); // async-signal-safe
    errno = saved;
}
} // namespace

SignalBridge::SignalBridge(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    // The pair belongs to the whole process, and a later bridge uses the one already made.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return;
    }
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signalNumbers) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

SignalBridge::~SignalBridge() = default;

void SignalBridge::OnReadable() {
    unsigned char byte = 0;
    // One byte is one signal; the notifier fires again while more wait.
    if (::read(g_pipe[0], &byte, 1) == 1) {
        emit Raised(byte);
    }
}
