#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the operator said of a row's target: acknowledged, or snoozed until a time (and that time
// in words, with its date when it is not today); whether it is flapping; what its checks warn of.
struct RowQuiet {
    bool acknowledged = false;
    std::optional<std::int64_t> snoozedUntilMs;
    std::string snoozedUntil;
    bool flapping = false;
    std::string warning; // the text of an answering target's warning, if any
    std::string failure; // why a failing target's last check failed ("refused")
};
