/*
 * Gives a Monitor a made-up world, whose clock, routes, links and HTTP answers a test sets, and
 * records the requests and program starts that come out of it. Services() takes the default
 * services and replaces some with lambdas that read this object's fields at each call, so a change
 * by the test shows at the next call; the world must therefore outlive their use. HTTP requests
 * take another way: a static function finds the current world through a shared pointer, so one
 * world at a time can serve them.
 */
#include "EngineWorld.h"

#include "platform/Process.h"

#include <algorithm>
#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

EngineWorld* EngineWorld::s_current = nullptr;
std::mutex EngineWorld::s_guard;

EngineWorld::EngineWorld() {
    std::lock_guard global(s_guard);
    s_current = this;
}

EngineWorld::~EngineWorld() {
    // Request holds s_guard for its whole run, so this waits for one under way; later ones find no
    // world and get code 99.
    std::lock_guard global(s_guard);
    s_current = nullptr;
}

Monitor::Services EngineWorld::Services() {
    Monitor::Services services = Monitor::DefaultServices();
    services.nowMs = [this] { return now * 1000; };
    services.request = Request;
    services.checkTimerMs = 24 * 3600 * 1000; // ticks come from the test
    // Made-up failures say nothing about this machine's network, unless a test says so: the
    // real judgement over routes through a working router, but none to offlineAddresses.
    NetworkSigns signs;
    // offlineAddresses wins over routes: an address in both has no route. One in neither goes
    // through the made-up gateway.
    signs.route = [this](const std::string& to) {
        if (offlineAddresses.contains(to)) {
            return RouteToAddress{RouteToAddress::Kind::NONE, 0};
        }
        if (const auto it = routes.find(to); it != routes.end()) {
            return it->second;
        }
        RouteToAddress route{RouteToAddress::Kind::GATEWAY, 1};
        route.gateway = "10.0.0.254";
        route.prefixLength = 0;
        route.network = "0.0.0.0/0";
        return route;
    };
    signs.link = [this](int index) {
        const auto it = links.find(index);
        return std::optional<LinkState>(it == links.end() ? LinkState{} : it->second);
    };
    signs.linkName = [](int index) { return "eth" + std::to_string(index); };
    // With no links set this is true, so a fresh world counts as connected.
    signs.anyLinkConnected = [this] {
        return std::none_of(links.begin(), links.end(),
                            [](const auto& link) { return !link.second.carrier; });
    };
    signs.nameServers = [] { return std::vector<std::string>(); };
    services.signs = signs;
    services.desktop = [this] { return desktop; };
    services.bootMs = [this] { return bootMs; };
    // The shift moves this clock apart from nowMs: with now at 10 and a shift of 500 it gives
    // 10500, while nowMs gives 10000.
    services.steadyMs = [this] { return now * 1000 + steadyShiftMs; };
    // Starts nothing: the call is noted, program first, and reported as a success.
    services.launch = [this](const std::string& program, const std::vector<std::string>& args,
                             const std::string&) {
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        launched.push_back(call);
        return Launch{true, {}};
    };
    return services;
}

// Unlike the launch above, this one really starts the program. It keeps a reference to the
// counter, which must outlive the launcher.
ProgramLauncher EngineWorld::CountingLaunch(int& launches) {
    return [&launches](const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder) {
        ++launches;
        return LaunchDetached(program, args, folder);
    };
}

void EngineWorld::Answer(const std::string& url, int result) {
    AnswerWith(url, ResultOf(result));
}

void EngineWorld::AnswerWith(const std::string& url, const HttpResult& result) {
    std::lock_guard lock(m_mutex);
    m_answers[url] = result;
}

HttpResult EngineWorld::ResultOf(int code) {
    HttpResult result;
    result.code = code;
    result.duration = std::chrono::milliseconds(code == 0 ? 12 : 3);
    switch (code) {
    case 0:
        result.outcome = HttpOutcome::ANSWERED;
        result.httpStatus = 200;
        break;
    case 7:
        result.outcome = HttpOutcome::REFUSED;
        break;
    case 28:
        result.outcome = HttpOutcome::NO_ANSWER;
        break;
    default:
        result.outcome = HttpOutcome::OTHER;
        result.detail = "stand-in failure";
        break;
    }
    return result;
}

// A copy made under the lock, so the test can read it while probes add more.
std::vector<std::string> EngineWorld::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Called on the probes' threads.
HttpResult EngineWorld::Request(const HttpRequest& request) {
    const std::string& url = request.url;
    std::lock_guard global(s_guard);
    if (!s_current) {
        return ResultOf(99);
    }
    // s_guard first, then m_mutex: any code that needs both must keep this order, or two threads
    // could block each other.
    std::lock_guard lock(s_current->m_mutex);
    s_current->m_requests.push_back(url);
    const auto it = s_current->m_answers.find(url);
    return it == s_current->m_answers.end() ? ResultOf(s_current->defaultResult) : it->second;
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    // Sleeps until an event comes, as the program's own loop does, instead of spinning: a
    // spinning wait takes a core from the rest of the run and answers events sooner than any
    // real loop would. The tick wakes it to look at conditions no event announces.
    QTimer tick;
    // Without the tick, a quiet event loop would sleep past the time limit too, as that is checked
    // only between wake-ups.
    tick.start(5);
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
