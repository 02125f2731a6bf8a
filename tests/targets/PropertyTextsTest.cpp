#include "targets/PropertyTexts.h"
#include "../MakeTarget.h"

#include <gtest/gtest.h>

namespace {
const auto T = MakeTarget;
} // namespace

TEST(PropertyTexts, FillingFromSelections) {
    struct Case {
        const char* name;
        TargetList selection;
        PropertyTexts texts;
    };
    const Case cases[] = {
        {"one target", {T("a", "80", "n", 60, -1)}, {"a", "80", "n", "60", "1", false}},
        {"one sending mail", {T("a", "80", "n", 60, 4)}, {"a", "80", "n", "60", "4", true}},
        {"different addresses, same port",
         {T("a", "80", "n", 60, -1), T("b", "80", "n", 60, -1)},
         {"AsIs", "80", "n", "60", "1", false}},
        {"intervals 60, 60, 30",
         {T("a", "1", "n", 60, -1), T("a", "1", "n", 60, -1), T("a", "1", "n", 30, -1)},
         {"a", "1", "n", "AsIs", "1", false}},
        {"only one sends mail",
         {T("a", "1", "n", 1, 3), T("a", "1", "n", 1, -1)},
         {"a", "1", "n", "1", "AsIs", false}},
        {"counters 3 and 5, both sending",
         {T("a", "1", "n", 1, 3), T("a", "1", "n", 1, 5)},
         {"a", "1", "n", "1", "AsIs", true}},
        {"everything differs by the third",
         {T("a", "1", "n", 1, 3), T("b", "2", "m", 2, 3), T("b", "2", "m", 2, 5)},
         {"AsIs", "AsIs", "AsIs", "AsIs", "AsIs", true}},
        {"comparison stops once all are AsIs",
         {T("a", "1", "n", 1, 3), T("b", "2", "m", 2, 4), T("b", "2", "m", 2, -1)},
         {"AsIs", "AsIs", "AsIs", "AsIs", "AsIs", true}},
        {"counter 0 shows 1", {T("a", "1", "n", 1, 0)}, {"a", "1", "n", "1", "1", false}},
        {"interval shown signed",
         {T("a", "1", "n", 4294967291u, -1)},
         {"a", "1", "n", "-5", "1", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FillFromSelection(c.selection), c.texts) << c.name;
    }
}

TEST(PropertyTexts, RangeCorrections) {
    const std::pair<const char*, std::optional<std::string>> interval[] = {
        {"60", std::nullopt},
        {"1", std::nullopt},
        {"20000", std::nullopt},
        {"20001", "10080"},
        {"99999999999", "10080"},
        {"0", "1"},
        {"", "1"},
        {"-5", "1"},
        {"AsIs", std::nullopt},
        {"asis", "1"},
        {"12abc", std::nullopt},
    };
    for (const auto& [text, corrected] : interval) {
        EXPECT_EQ(CorrectIntervalText(text), corrected) << text;
    }
    const std::pair<const char*, std::optional<std::string>> counter[] = {
        {"1", std::nullopt}, {"100", std::nullopt},  {"150", "100"}, {"0", "1"},
        {"", "1"},           {"AsIs", std::nullopt},
    };
    for (const auto& [text, corrected] : counter) {
        EXPECT_EQ(CorrectMailCounterText(text), corrected) << text;
    }
}

// Refused is exactly what would not come back from the file as it was.
TEST(PropertyTexts, OnlyTextsThatWouldNotRoundTripAreRefused) {
    const std::pair<const char*, bool> cases[] = {
        {"a\\\"b", false}, // a backslash before the quote keeps it in the value
        {"\\\"", false},
        {"x\\\\\"y", false},
        {"say \\\"hi\\\" now", false},
        {"plain text", false},
        {"", false},
        {"AsIs", false},
        {"c:\\dir\\x", false},
        {"h\xC3\xA9 ,'q'", false},
        {"a\"b", true}, // would end the value
        {"\"", true},
        {"\\\"\"", true}, // the second quote follows a quote
        {"ends\\", true}, // would take the closing quote
        {"ends\\\\", true},
        {"cr\r", true},
        {"line\nbreak", true},
    };
    for (const auto& [text, refused] : cases) {
        EXPECT_EQ(!RefuseSettingsText(text).empty(), refused) << text;
    }
}

TEST(PropertyTexts, AddAndModifyApplyTheTexts) {
    const TargetInfo added = MakeTargetFromTexts({"AsIs", "80", "", "60", "1", true}, 1000);
    EXPECT_EQ(added.m_address, "AsIs"); // Add knows no placeholder
    EXPECT_EQ(added.m_interval, 60u);
    EXPECT_EQ(added.m_mailCounter, 1);
    EXPECT_EQ(added.m_mailRemaining, 1);
    EXPECT_EQ(added.m_nextUpdate, 1000);
    EXPECT_EQ(added.m_updateTime, TIME_NEVER);
    EXPECT_EQ(added.m_status, STATUS_PENDING);

    TargetInfo t = T("a", "1", "n", 5, 3);
    t.m_status = STATUS_NG;
    t.m_mailRemaining = 1;
    t.m_updateTime = 900;
    ApplyModifyTexts(t, {"AsIs", "AsIs", "new note", "AsIs", "AsIs", false}, 1000);
    EXPECT_EQ(t.m_address, "a");
    EXPECT_EQ(t.m_note, "new note");
    EXPECT_EQ(t.m_interval, 5u);
    EXPECT_EQ(t.m_mailCounter, 3);
    EXPECT_EQ(t.m_mailRemaining, 1); // the counters stay together with their text
    EXPECT_EQ(t.m_updateTime, TIME_NEVER);
    EXPECT_EQ(t.m_status, STATUS_PENDING);
    EXPECT_EQ(t.m_prevStatus, STATUS_NG);
    EXPECT_EQ(t.m_nextUpdate, 1000);

    ApplyModifyTexts(t, {"asis", "AsIs ", "AsIs", "7", "-1", false}, 2000);
    EXPECT_EQ(t.m_address, "asis"); // only the exact placeholder keeps a value
    EXPECT_EQ(t.m_port, "AsIs ");
    EXPECT_EQ(t.m_interval, 7u);
    EXPECT_EQ(t.m_mailCounter, -1);
    EXPECT_EQ(t.m_mailRemaining, -1);
}
