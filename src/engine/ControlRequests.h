#pragma once

#include "history/HistoryTypes.h"
#include "targets/TargetInfo.h"

#include <optional>
#include <string>
#include <vector>

// The requests that scripts send to the running monitor (quorvil --status, --run, ...): one
// table read by the command line that sends them and by the window that answers them. No
// window here.

enum class ControlKind { STATUS, RUN, ACK, SNOOZE, UNSNOOZE, SHOW };

// One request: its option, the word that carries it over the socket, and its usage line.
struct ControlRequestRow {
    ControlKind kind;
    const char* option;
    const char* word;
    const char* usage;
};
const std::vector<ControlRequestRow>& ControlRequestTable();

// A request as sent.
struct ControlCall {
    ControlKind kind = ControlKind::STATUS;
    std::string target;  // ADDRESS:PORT, or "all"; empty where the request takes none
    bool json = false;   // --status --json
    std::string comment; // --ack --comment TEXT
    Time64 until = 0;    // --snooze: the end, seconds since 1970
    bool operator==(const ControlCall&) const = default;
};

// How long a control command waits for the whole answer, connecting included, unless
// --timeout SECONDS says otherwise: a monitoring system gives its plugins about this much.
inline constexpr int CONTROL_TIMEOUT_MS = 10000;
inline constexpr int CONTROL_TIMEOUT_MAX_MS = 3600 * 1000;

// The command line's control request: nothing when it has none; otherwise the call, or the
// reason it cannot be sent (a usage fault: a word it does not take, a bad length or time, a
// comment of more than one line). now is for a snooze's end.
struct ParsedControl {
    std::optional<ControlCall> call;
    std::string fault;
    int timeoutMs = CONTROL_TIMEOUT_MS;
};
std::optional<ParsedControl> ParseControlCommandLine(const std::vector<std::string>& arguments,
                                                     Time64 now);

// A snooze's length as written: "15m", "1h", "2h30m", "90s", "1d", or "until HH:MM" (the next
// such local time). Its end, or nothing when it is not one (or not between a minute and 30 days).
std::optional<Time64> ParseSnoozeEnd(const std::string& text, Time64 now);

// Why a comment cannot be kept, empty when it can: it is one line, as the window's dialog
// makes it, so control characters (C1 and line and paragraph separators included) are refused.
std::string CommentFault(const std::string& comment);

// One line, any bytes in its fields.
std::string EncodeControlCall(const ControlCall& call);
std::optional<ControlCall> DecodeControlCall(const std::string& line);

// "ADDRESS:PORT" (IPv6 as "[::1]:80" or "::1:80") into its parts; nothing without a port.
std::optional<std::pair<std::string, std::string>> SplitTarget(const std::string& text);

// The answer: an exit status and the text for standard output or standard error.
struct ControlReply {
    int status = 0;
    bool toErrors = false;
    std::string text;
    bool operator==(const ControlReply&) const = default;
};
std::string EncodeControlReply(const ControlReply& reply);
std::optional<ControlReply> DecodeControlReply(const std::string& data);

// Exit statuses of the control commands.
inline constexpr int CONTROL_DONE = 0;
inline constexpr int CONTROL_REFUSED = 1; // unknown target, or not possible; the reason is told
inline constexpr int CONTROL_USAGE = 2;
inline constexpr int CONTROL_UNREACHABLE = 3;
