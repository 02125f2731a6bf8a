#pragma once

// The checks held back because this computer could not make them, and what is said of it. It
// judges each finished check on the evidence (see OfflineVerdict.h), remembers the way each
// target was reached and the answers seen on each way, keeps why each held target is held and
// since when, finds the held targets that can be checked again when something changes, and
// decides the notices: "This computer is offline" once every target beyond this computer's own
// networks has been held for 30 s, "online again" once when that ends, and one lasting notice
// when checks have been held for longer than three of a target's intervals (at least 5
// minutes). Window-free; times on a clock that does not step.

#include "alerts/AlertWords.h"
#include "alerts/OfflineVerdict.h"
#include "history/HistoryTypes.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class HoldBook {
public:
    static constexpr TimeMs QUIET_PAUSE_MS = 30 * MS_PER_SECOND;
    static constexpr TimeMs LONG_PAUSE_MIN_MS = 5 * MS_PER_MINUTE;
    static constexpr int LONG_PAUSE_INTERVALS = 3;

    struct Held {
        NamedFailure target; // its address, port and note; the reason is why
        bool portal = false;
        std::string why;        // the evidence, in words
        TimeMs sinceMs = 0;     // first held, on the steady clock
        TimeMs sinceWallMs = 0; // the same on the wall clock, for the words
        TimeMs intervalMs = 0;
        CheckFacts facts;   // the last held check, judged again on changes
        std::string wayKey; // the way it took, where known
    };

    struct Notice {
        enum class Kind { OFFLINE, RESUMED, LONG_PAUSE };
        Kind kind = Kind::OFFLINE;
        std::string text;
        bool lasting = false; // stays on screen until dismissed
    };

    // A finished check of the target (key: TargetKey) with this name: judged, and the target
    // held or released accordingly. nowWallMs labels when it was first held.
    Judgement OnCheck(const std::string& key, const NamedFailure& target, CheckFacts facts,
                      const DesktopReport& desktop, const NetworkSigns& signs, TimeMs nowWallMs);
    // The way a target's check takes now, for watching it while it runs: its own address's, or
    // a name's last resolved one's; none for a name never resolved.
    WayOut CurrentWay(const std::string& key, const std::string& address,
                      const NetworkSigns& signs) const;
    // After a change of the kernel's or the desktop's word: the held targets whose checks could
    // be made now, and those an answer released since the last call; they are no longer held.
    std::vector<std::string> Release(const DesktopReport& desktop, const NetworkSigns& signs,
                                     TimeMs nowMs, TimeMs nowWallMs);
    // Only those an answer released since the last call (cheap: nothing is judged).
    std::vector<std::string> TakeReleased() { return std::exchange(m_released, {}); }
    // A target deleted or changed: nothing of it stays.
    void Forget(const std::string& key);
    // The clock was set: wall-clock labels move with it.
    void ShiftWall(TimeMs stepMs);

    const Held* HeldOf(const std::string& key) const;
    bool AnyHeld() const { return !m_held.empty(); }
    // Whether every target beyond this computer's own networks is held, and since when (wall).
    bool ComputerOffline() const { return m_offlineSince.has_value(); }
    bool ComputerBehindPortal() const;
    // "This computer is offline: checks paused since 14:02"; empty while it is not.
    std::string OfflineStateText() const;
    // "Monitoring paused for 12 min: ..." while a lasting notice stands; empty otherwise.
    std::string LongPauseText(TimeMs nowMs) const;

    // What to say now, at most one notice per call; call it every tick.
    std::optional<Notice> Look(TimeMs nowMs);

private:
    void UpdateOffline(TimeMs nowMs, TimeMs nowWallMs);
    // Judges the held targets again (only those held on this way, when one is given).
    void JudgeAgain(const DesktopReport& desktop, const NetworkSigns& signs, TimeMs nowMs,
                    const std::string& wayKey);
    std::vector<std::string> LongHeld(TimeMs nowMs) const;
    std::string PauseWords(TimeMs nowMs, const std::vector<std::string>& keys) const;

    ReachEvidence m_evidence;
    std::map<std::string, WayOut> m_ways;          // the last working way of each target
    std::map<std::string, std::string> m_resolved; // a name's last address
    std::map<std::string, TargetScope> m_scopes;
    std::map<std::string, Held> m_held;
    std::vector<std::string> m_released;
    struct Since {
        TimeMs steadyMs = 0;
        TimeMs wallMs = 0;
    };
    std::optional<Since> m_offlineSince;
    bool m_offlineSaid = false;
    Since m_offlineSaidSince;
    std::set<std::string> m_longSaid;
    bool m_longStanding = false;
    TimeMs m_longSinceWallMs = 0;
};
