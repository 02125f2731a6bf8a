#pragma once

#include <string>
#include <vector>

// The program's life: reads the command line and runs the main window until it ends.
class MonitorApp {
public:
    // Returns false: nothing runs after the main window has ended.
    bool InitInstance(const std::vector<std::string>& arguments);

    // True when an argument after the program name is exactly "-task".
    static bool HasTaskArgument(const std::vector<std::string>& arguments);
};
