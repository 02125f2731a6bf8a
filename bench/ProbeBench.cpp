// One check as the program runs it (VxHttpPostData on one of its worker threads), against the
// least any HTTP check has to do: connect, send a POST, read the answer, with plain sockets.
// Both against the same loopback HTTP server. And a check of a server that sends "200 OK" with a
// 1 MB Content-Length and then stalls, against a check of the tidy one: the answer is the
// status line, so the stall must cost nothing. And the decision taken on a failed check
// (was this computer offline?) against a tidy check: it must cost next to nothing.
#include "LoopbackServers.h"
#include "RatioReporter.h"

#include "alerts/HoldBook.h"
#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"
#include "platform/Workers.h"

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
LoopbackServer& Server(LoopbackServer::Kind kind = LoopbackServer::Kind::HTTP) {
    static LoopbackServer tidy(LoopbackServer::Kind::HTTP);
    static LoopbackServer stalled(LoopbackServer::Kind::STALLED_BODY);
    LoopbackServer& server = kind == LoopbackServer::Kind::HTTP ? tidy : stalled;
    server.SetRecording(false);
    return server;
}

void Check(benchmark::State& state, LoopbackServer::Kind kind) {
    TargetInfo target;
    target.m_address = "127.0.0.1";
    target.m_port = std::to_string(Server(kind).Port());
    const std::string url = DlgCom::MakeUrl(target);
    for (auto _ : state) {
        std::promise<int> done;
        if (!RunOnWorker([&] { done.set_value(VxHttpPostData(url.c_str(), "", 0, 0)); })) {
            state.SkipWithError("no thread");
        }
        if (done.get_future().get() != 0) {
            state.SkipWithError("the check failed");
        }
    }
}

void Probe(benchmark::State& state) {
    Check(state, LoopbackServer::Kind::HTTP);
}

void ProbeStalledBody(benchmark::State& state) {
    Check(state, LoopbackServer::Kind::STALLED_BODY);
}

void SocketExchange(benchmark::State& state) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Server().Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Server().Port()) +
        "\r\nContent-Length: 0\r\n\r\n";
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            state.SkipWithError("no exchange");
        }
        char buffer[512];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
}
// A failed check judged as the window judges it: the kernel's route to an address outside
// loopback (and its table entry and link, where there is one), the evidence of answers, and
// the bookkeeping of a held target.
void OfflineDecision(benchmark::State& state) {
    HoldBook book;
    const NetworkSigns signs;
    CheckFacts facts;
    facts.address = "10.23.0.1";
    facts.failed = true;
    facts.outcome = HttpOutcome::NO_ROUTE;
    facts.intervalMs = 60000;
    const DesktopReport desktop{true, false, false};
    for (auto _ : state) {
        facts.nowMs += 1000;
        benchmark::DoNotOptimize(book.OnCheck(TargetKey("10.23.0.1", "80"),
                                              {"10.23.0.1", "80", "bench", {}}, facts, desktop,
                                              signs, facts.nowMs));
    }
}
} // namespace

// A check that stops after the status line closes its connection first, which parks the
// connection's port for a minute; a fixed count keeps the stalled server's run from using up
// the machine's ports (which would measure the kernel's search for a free one).
constexpr benchmark::IterationCount CHECKS = 4000;
BENCHMARK(Probe)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);
BENCHMARK(ProbeStalledBody)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);
BENCHMARK(SocketExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(OfflineDecision)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    HttpGlobalInit();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({{"probe/socket-exchange", {"Probe", "SocketExchange"}},
                            {"probe-stalled-body/probe", {"ProbeStalledBody", "Probe"}},
                            {"offline-decision/probe", {"OfflineDecision", "Probe"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
