#pragma once

// Stand-ins for what the monitor takes from the world: a clock that moves only when told, a
// request whose answer the test chooses per URL, this computer's network signs, and a record of
// launched programs.

#include "engine/Monitor.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class EngineWorld {
public:
    EngineWorld();
    ~EngineWorld();
    EngineWorld(const EngineWorld&) = delete;
    EngineWorld& operator=(const EngineWorld&) = delete;

    // The monitor's services, all of them stand-ins; the real mail program path stays unless a
    // test sets it.
    Monitor::Services Services();

    Time64 now = 1709802302; // 2024-03-07 09:05:02 UTC
    // The clock that is never set follows now, but for the steps a test makes.
    TimeMs steadyShiftMs = 0;
    void StepClock(Time64 seconds) {
        now += seconds;
        steadyShiftMs -= seconds * 1000;
    }

    // The answer requests to url get; others get defaultResult. A code stands for an outcome
    // as libcurl's would (0 answered with 200, 7 refused, 28 no answer, others other);
    // AnswerWith gives one in full.
    void Answer(const std::string& url, int result);
    void AnswerWith(const std::string& url, const HttpResult& result);
    int defaultResult = 0;
    // This computer has no route to these addresses; others go through a router on a working
    // link by the default route, unless routes says otherwise.
    std::set<std::string> offlineAddresses;
    std::map<std::string, RouteToAddress> routes;
    std::map<int, LinkState> links; // interfaces not named here are up
    DesktopReport desktop;          // what the desktop's network service reports
    TimeMs bootMs = 0;              // the clock that runs on in sleep: still unless a test moves it
    static HttpResult ResultOf(int code);
    std::vector<std::string> Requests() const;

    std::vector<std::vector<std::string>> launched; // program, then arguments
    // A launcher that really starts the program, counting the starts in launches.
    static ProgramLauncher CountingLaunch(int& launches);

private:
    static HttpResult Request(const HttpRequest& request);
    static EngineWorld* s_current; // the one whose answers the probes' threads read
    static std::mutex s_guard;
    mutable std::mutex m_mutex;
    std::map<std::string, HttpResult> m_answers;
    std::vector<std::string> m_requests;
};

// Runs the events until the condition holds or ms pass.
bool WaitUntil(const std::function<bool()>& condition, int ms = 30000);
