#include "targets/PropertyTexts.h"

#include "targets/SettingsFile.h"
#include "targets/TextServices.h"

std::string GetIntervalText(const TargetInfo& target) {
    // The unsigned interval shows as a signed number, as it always did.
    return FormatText("%d", static_cast<int>(target.m_interval));
}

std::string GetMailCounterText(const TargetInfo& target) {
    return target.m_mailCounter <= 0 ? std::string("1") : FormatText("%d", target.m_mailCounter);
}

PropertyTexts FillFromSelection(const TargetList& selection) {
    PropertyTexts texts;
    if (selection.empty()) {
        return texts;
    }
    const TargetInfo& first = selection.front();
    texts.address = first.m_address;
    texts.port = first.m_port;
    texts.note = first.m_note;
    texts.interval = GetIntervalText(first);
    texts.sendMail = first.m_mailCounter > 0;
    texts.mailCounter = GetMailCounterText(first);
    auto compare = [](std::string& text, const std::string& other) {
        if (text != AS_IS && text != other) {
            text = AS_IS;
        }
    };
    for (std::size_t i = 1; i < selection.size(); ++i) {
        const TargetInfo& other = selection[i];
        compare(texts.address, other.m_address);
        compare(texts.port, other.m_port);
        compare(texts.note, other.m_note);
        compare(texts.interval, GetIntervalText(other));
        if (texts.sendMail != (other.m_mailCounter > 0)) {
            texts.sendMail = false;
        }
        compare(texts.mailCounter, GetMailCounterText(other));
        if (texts.address == AS_IS && texts.port == AS_IS && texts.note == AS_IS &&
            texts.interval == AS_IS && texts.mailCounter == AS_IS) {
            break;
        }
    }
    return texts;
}

namespace {
std::optional<std::string> Correct(std::string_view text, int high, const char* aboveHigh) {
    if (text == AS_IS) {
        return std::nullopt;
    }
    const int value = ParseAtoi(text);
    if (value < 1) {
        return std::string("1");
    }
    if (value > high) {
        return std::string(aboveHigh);
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> CorrectIntervalText(std::string_view text) {
    return Correct(text, 20000, "10080");
}

std::optional<std::string> CorrectMailCounterText(std::string_view text) {
    return Correct(text, 100, "100");
}

std::string RefuseSettingsText(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        return "No line breaks";
    }
    for (std::size_t at = text.find('"'); at != std::string_view::npos;
         at = text.find('"', at + 1)) {
        if (at == 0 || text[at - 1] != '\\') {
            return "A double quote needs a backslash before it (\\\")";
        }
    }
    if (text.ends_with('\\')) {
        return "Cannot end with a backslash (\\)";
    }
    return {};
}

TargetInfo MakeTargetFromTexts(const PropertyTexts& texts, Time64 now) {
    TargetInfo target;
    target.m_address = texts.address;
    target.m_port = texts.port;
    target.m_note = texts.note;
    target.m_interval = static_cast<std::uint32_t>(ParseAtoi(texts.interval));
    target.m_mailCounter = ParseAtoi(texts.mailCounter);
    target.m_mailRemaining = target.m_mailCounter;
    target.m_nextUpdate = now;
    return target;
}

void ApplyModifyTexts(TargetInfo& target, const PropertyTexts& texts, Time64 now) {
    auto apply = [](std::string& field, const std::string& text) {
        if (text != AS_IS) {
            field = text;
        }
    };
    apply(target.m_address, texts.address);
    apply(target.m_port, texts.port);
    apply(target.m_note, texts.note);
    if (texts.interval != AS_IS) {
        target.m_interval = static_cast<std::uint32_t>(ParseAtoi(texts.interval));
    }
    if (texts.mailCounter != AS_IS) {
        target.m_mailCounter = ParseAtoi(texts.mailCounter);
        target.m_mailRemaining = target.m_mailCounter;
    }
    target.m_updateTime = TIME_NEVER;
    target.m_prevStatus = target.m_status;
    target.m_status = STATUS_PENDING;
    target.m_nextUpdate = now;
}
