#pragma once

// Tests that look a name up must do so where no query can leave the machine: inside
// scripts/offline (a private network namespace with only loopback and a resolver there that
// never answers). Such a test starts with RUN_OFFLINE_OR_SKIP(): outside, it runs itself again
// inside and takes that run's verdict; where the machine allows no such namespace it is
// skipped, with one line saying so.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline bool IsOffline() {
    const char* value = std::getenv("QUORVIL_OFFLINE");
    return value && std::string(value) == "1";
}

// Runs the current test again under scripts/offline; its exit status (125: not possible here).
inline int RerunCurrentTestOffline() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[PATH_MAX] = "";
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 125;
    }
    self[length] = '\0';
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(QUORVIL_OFFLINE_SCRIPT, QUORVIL_OFFLINE_SCRIPT, self, filter.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

#define RUN_OFFLINE_OR_SKIP()                                                                      \
    do {                                                                                           \
        if (!IsOffline()) {                                                                        \
            const int offlineStatus = RerunCurrentTestOffline();                                   \
            if (offlineStatus == 125) {                                                            \
                GTEST_SKIP() << "skipped: no private network namespace here for name lookups";     \
            }                                                                                      \
            ASSERT_EQ(offlineStatus, 0) << "the test failed inside scripts/offline";               \
            return;                                                                                \
        }                                                                                          \
    } while (false)
