#pragma once

#include "targets/CheckExpectations.h"
#include "targets/TargetList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The placeholder of the Modify form for a value on which the edited targets disagree; a text
// still reading exactly this leaves the value of each target as it was.
inline constexpr std::string_view AS_IS = "AsIs";

// The five texts of the property dialog. After OK, mailCounter is "-1" when mail is off.
struct PropertyTexts {
    std::string address;
    std::string port = "80";
    std::string note;
    std::string interval = "60";
    std::string mailCounter = "1";
    bool sendMail = false; // only the check box's first state

    bool operator==(const PropertyTexts&) const = default;
};

std::string GetIntervalText(const TargetInfo& target);
std::string GetMailCounterText(const TargetInfo& target);

// The Modify form's texts for copies of the selected targets (at least one): the first
// target's values, each turned into AsIs where a later target differs. The comparison stops
// once all five are AsIs. "Send mail" starts checked only if every compared target sends mail.
PropertyTexts FillFromSelection(const TargetList& selection);

// The range rules of the interval and mail-counter boxes: the corrected text, or nothing when
// the text stands (AsIs, or a value in range).
std::optional<std::string> CorrectIntervalText(std::string_view text);
std::optional<std::string> CorrectMailCounterText(std::string_view text);

// Why a text cannot go into the settings file as a value and come back as it was: a double
// quote that does not follow a backslash (it would end the value), a final backslash (it would
// take the closing quote), a line break. Empty when it can.
std::string RefuseSettingsText(std::string_view text);
// The same for the port, which must also be a port: 1 to 65535.
std::string RefusePortText(std::string_view text);

// A URL pasted where an address goes ("https://127.0.0.1:9443/admin"), in the parts the form
// keeps apart: the port is the scheme's own where none is given, the path "/" where none is.
// Nothing for a text that is not an http or https URL with a host.
struct AddressUrl {
    std::string scheme; // "http" or "https"
    std::string host;   // an IPv6 address without its brackets
    std::string port;
    std::string path;
    bool operator==(const AddressUrl&) const = default;
};
std::optional<AddressUrl> SplitAddressUrl(std::string_view text);

// A new target from confirmed Add texts, due at once.
TargetInfo MakeTargetFromTexts(const PropertyTexts& texts, Time64 now);

// Applies confirmed Modify texts (all but AsIs) to a target and makes it pending and due.
void ApplyModifyTexts(TargetInfo& target, const PropertyTexts& texts, Time64 now);

// The texts of the dialog's Check group: what a check of the targets expects (Checks.json).
struct CheckTexts {
    std::string scheme = "http"; // or "https"
    std::string path = "/";
    std::string method = "POST";
    std::string statuses;              // empty: any status is up
    std::string slowMs;                // empty: no limit
    std::optional<bool> verify = true; // none: the targets differ (the box partly checked)
    std::string authorities;           // empty: the system's
    std::string pinSha256;
    std::string expiryWarnDays = "14";

    bool operator==(const CheckTexts&) const = default;
};

CheckTexts GetCheckTexts(const CheckExpectations& expectations);

// The Modify form's Check texts for the expectations of the selected targets, in list order:
// the first one's, each turned into AsIs where a later one differs. None: a plain check's.
CheckTexts FillChecksFromSelection(const std::vector<CheckExpectations>& expectations);

// The Check boxes whose texts can be refused.
enum class CheckField { PATH, STATUSES, SLOW_MS, AUTHORITIES, PIN, EXPIRY_WARN_DAYS };

// Why a Check text cannot be stored; empty when it can (AsIs always can).
std::string RefuseCheckText(CheckField field, std::string_view text);

// Applies confirmed Check texts (all but AsIs, and a verify of none) to one target's expectations.
void ApplyCheckTexts(CheckExpectations& expectations, const CheckTexts& texts);
