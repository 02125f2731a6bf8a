#pragma once

#include <cstdint>
#include <limits>
#include <string>

// Seconds since 1970-01-01 00:00:00 UTC.
using Time64 = std::int64_t;

// "Never": no result yet, or no check planned while one is running.
inline constexpr Time64 TIME_NEVER = std::numeric_limits<Time64>::max();

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_NG = 1;
inline constexpr int STATUS_PENDING = 2;
// Not checked: this computer was offline. Neither up nor down.
inline constexpr int STATUS_OFFLINE = 3;
// Not checked: what its check is to expect cannot be read. Neither up nor down.
inline constexpr int STATUS_UNREAD = 4;

// Indexes of the row pictures.
inline constexpr int IMAGE_NONE = 0;
inline constexpr int IMAGE_OK = 1;
inline constexpr int IMAGE_NG = 2;
inline constexpr int IMAGE_OFFLINE = 3;

// One monitored service. A plain value: the probe and the Modify command work on copies.
struct TargetInfo {
    std::string m_address;
    std::string m_port = "80";
    Time64 m_updateTime = TIME_NEVER;
    std::string m_note;
    std::uint32_t m_interval = 3600; // minutes
    Time64 m_nextUpdate = TIME_NEVER;
    std::int32_t m_mailRemaining = -1;
    std::int32_t m_mailCounter = -1;
    std::int32_t m_status = STATUS_PENDING;
    std::int32_t m_prevStatus = STATUS_PENDING;

    // The picture keeps the colour of the last known outcome while a check runs.
    int GetStatusImage() const;
    // Not checked for want of its expectations, also while it is tried again.
    bool Unread() const {
        return m_status == STATUS_UNREAD ||
               (m_status == STATUS_PENDING && m_prevStatus == STATUS_UNREAD);
    }

    bool operator==(const TargetInfo&) const = default;
};
