#pragma once

#include <string>
#include <vector>

// What the monitor has to say on the desktop, whatever shows it: a notification service, a
// tray icon's balloon, or nothing at all on a machine without either.

// Each its own notification on screen: a newer one replaces only its own kind.
// ALERT: what fails; RECOVERY: what answers again; PAUSE: checks held back; NEWS: the
// program's own files; MAIL: alert mail that does not go out; WARNING: what answers with a
// warning.
enum class NoticeChannel { ALERT, RECOVERY, PAUSE, NEWS, MAIL, WARNING };
// NORMAL: the server's own time on screen; CRITICAL: kept until dismissed or acted on;
// LASTING: the same for news that is not an alarm.
enum class NoticeUrgency { NORMAL, CRITICAL, LASTING };

struct NoticeAction {
    std::string key;
    std::string label;
};

struct Notice {
    std::string title;
    std::string text;
    std::vector<NoticeAction> actions;
    NoticeUrgency urgency = NoticeUrgency::NORMAL;
    NoticeChannel channel = NoticeChannel::ALERT;
};

// The keys of the actions a notice may carry.
inline constexpr const char* NOTICE_ACKNOWLEDGE = "acknowledge";
inline constexpr const char* NOTICE_SNOOZE = "snooze-1h";
inline constexpr const char* NOTICE_HISTORY = "history";
inline constexpr const char* NOTICE_MAIL_SETTINGS = "mail-settings";
