// One HTTPS check as the program runs it (a new thread, the request a target with expectations
// makes: verified against a CA file, its certificate's facts read) against one plain check of
// the same server, both on loopback. The server (nginx with both ports) is started by
// bench/https-probe, which passes the URLs and the CA file in the environment.
#include "RatioReporter.h"

#include "monitor/DlgCom.h"
#include "platform/VxHttp.h"

#include <cstdlib>
#include <thread>

namespace {
void Check(benchmark::State& state, const char* urlVariable, bool tls) {
    const char* url = std::getenv(urlVariable);
    const char* authorities = std::getenv("QUORVIL_BENCH_CA");
    if (!url || !authorities) {
        state.SkipWithError("start it through bench/https-probe");
        return;
    }
    HttpRequest request;
    request.url = url;
    if (tls) {
        request.method = HttpMethod::GET;
        request.authorities = authorities;
    }
    for (auto _ : state) {
        HttpResult result;
        std::thread worker([&] { result = HttpCheck(request); });
        worker.join();
        if (result.code != 0 || (tls && !result.certificate)) {
            state.SkipWithError("the check failed");
        }
    }
}

void Probe(benchmark::State& state) {
    Check(state, "QUORVIL_BENCH_PLAIN_URL", false);
}

void ProbeHttps(benchmark::State& state) {
    Check(state, "QUORVIL_BENCH_TLS_URL", true);
}
} // namespace

// Fixed counts, taken by turns, so both meet the same machine.
constexpr benchmark::IterationCount CHECKS = 1000;
BENCHMARK(Probe)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);
BENCHMARK(ProbeHttps)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);
BENCHMARK(Probe)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);
BENCHMARK(ProbeHttps)->Unit(benchmark::kMicrosecond)->Iterations(CHECKS);

int main(int argc, char** argv) {
    HttpGlobalInit();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({{"probe-https/probe", {"ProbeHttps", "Probe"}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
