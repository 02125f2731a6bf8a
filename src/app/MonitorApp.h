#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class InstanceGuard;

// The program's life: reads the command line and runs the main window, or the monitor alone
// ("--headless"), until it ends.
class MonitorApp {
public:
    // How long a later start looks for the running one, which may be starting too, and how
    // long it then waits for its answer (a busy machine).
    static constexpr int HAND_OVER_LISTEN_MS = 3000;
    static constexpr int HAND_OVER_ANSWER_MS = 30000;

    // Returns false: nothing runs after the main window has ended. A guard, when given, brings
    // later starts' requests to show the window.
    bool InitInstance(const std::vector<std::string>& arguments, InstanceGuard* guard = nullptr);
    // The monitor without a window, on a QCoreApplication, until SIGTERM, SIGINT or SIGHUP.
    bool InitHeadless(InstanceGuard* guard = nullptr);

    // A later start on a folder whose monitor runs: asks that one to show its window (unless
    // started with "-task", which asks for nothing). The exit status: 0, or 1 with one line on
    // errors when the running one cannot be reached or the lock is another user's.
    static int HandOver(const InstanceGuard& guard, const std::vector<std::string>& arguments,
                        std::ostream& errors);

    // True when an argument after the program name is exactly "-task".
    static bool HasTaskArgument(const std::vector<std::string>& arguments);
    // True when an argument after the program name is exactly "--headless".
    static bool HasHeadlessArgument(const std::vector<std::string>& arguments);
};
