#pragma once

#include "targets/TargetList.h"

#include <optional>
#include <string>
#include <string_view>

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

// A new target from confirmed Add texts, due at once.
TargetInfo MakeTargetFromTexts(const PropertyTexts& texts, Time64 now);

// Applies confirmed Modify texts (all but AsIs) to a target and makes it pending and due.
void ApplyModifyTexts(TargetInfo& target, const PropertyTexts& texts, Time64 now);
