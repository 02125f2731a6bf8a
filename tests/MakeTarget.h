#pragma once

#include "targets/TargetInfo.h"

#include <cstdint>
#include <string>

// A target with the values a user sets; both mail counters as the settings file loads them.
inline TargetInfo MakeTarget(std::string address, std::string port, std::string note,
                             std::uint32_t interval, int mailCounter) {
    TargetInfo t;
    t.m_address = std::move(address);
    t.m_port = std::move(port);
    t.m_note = std::move(note);
    t.m_interval = interval;
    t.m_mailCounter = mailCounter;
    t.m_mailRemaining = mailCounter;
    return t;
}
