/*
 * Checks text lookup, printf-style formatting, time formatting and cutting to a byte limit. The
 * expected times are fixed strings, so each test that formats a time first pins the zone with a
 * ZoneGuard, whose destructor puts the old one back for the next test. TZ belongs to the whole
 * process, so two guards on different threads would disturb each other.
 */
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {
// Pins the local time zone for one test and restores the old one afterwards.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied before setenv, which may invalidate the pointer getenv returned. The flag
            // tells a TZ that was set to an empty text from one that was not set at all.
            m_old = old;
            m_hadOld = true;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read the changed TZ.
        tzset();
    }
    ~ZoneGuard() {
        if (m_hadOld) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// 2024-03-07 09:05:02 UTC
constexpr Time64 SAMPLE = 1709802302;
} // namespace

TEST(LoadResString, KnownAndUnknownNumbers) {
    const std::pair<unsigned, const char*> table[] = {
        {102, "Quorvil"},
        {103, "Status"},
        {104, "Address"},
        {105, "Port"},
        {106, "Update Time"},
        {107, "Next Update"},
        {108, "Note"},
        {109, "Please check"},
        {110, "Response Failure"},
        {111, "No Error"},
        {112, "Add"},
        {113, "Modify"},
        {101, ""},
        {114, ""},
        {0, ""},
    };
    for (const auto& [id, text] : table) {
        EXPECT_EQ(LoadResString(id), text) << id;
    }
}

TEST(FormatText, ExactLength) {
    EXPECT_EQ(FormatText("%d ", 3), "3 ");
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, and %d
    // must be given an int.
    EXPECT_EQ(FormatText("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(FormatText("%s", ""), "");
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatText("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(FormatTime, ThreePatternsInLocalTime) {
    {
        ZoneGuard utc("UTC0");
        EXPECT_EQ(FormatTime(FORMAT_YMD, SAMPLE), "2024/03/07 09:05'02");
        EXPECT_EQ(FormatTime(FORMAT_MDY, SAMPLE), "03/07/2024 09:05'02");
        EXPECT_EQ(FormatTime(FORMAT_DMY, SAMPLE), "07/03/2024 09:05'02");
    }
    // POSIX zone texts count hours west of UTC, so JST-9 is nine hours ahead and 09:05 becomes
    // 18:05.
    ZoneGuard tokyo("JST-9");
    EXPECT_EQ(FormatTime(FORMAT_YMD, SAMPLE), "2024/03/07 18:05'02");
    EXPECT_EQ(FormatTime(FORMAT_YMD, 0), "1970/01/01 09:00'00");
}

TEST(FormatTime, UnshowableTimesAreEmpty) {
    ZoneGuard utc("UTC0");
    EXPECT_EQ(FormatTime(FORMAT_MDY, -1), "");
    EXPECT_EQ(FormatTime(FORMAT_MDY, -1709802302), "");
    EXPECT_EQ(FormatTime(FORMAT_MDY, TIME_NEVER), "");
    EXPECT_EQ(FormatTime(FORMAT_MDY, TIME_NEVER / 2), "");
}

TEST(FormatTime, CellsAreEmptyOnlyForNever) {
    ZoneGuard utc("UTC0");
    TargetInfo t;
    t.m_updateTime = SAMPLE;
    EXPECT_EQ(GetUpdateTimeText(FORMAT_DMY, t), "07/03/2024 09:05'02");
    EXPECT_EQ(GetNextUpdateText(FORMAT_DMY, t), "");
    t.m_nextUpdate = SAMPLE + 60;
    t.m_updateTime = TIME_NEVER;
    EXPECT_EQ(GetUpdateTimeText(FORMAT_YMD, t), "");
    EXPECT_EQ(GetNextUpdateText(FORMAT_YMD, t), "2024/03/07 09:06'02");
}

TEST(CutToBytes, KeepsWholeCharacters) {
    EXPECT_EQ(CutToBytes("Quorvil", 127), "Quorvil");
    EXPECT_EQ(CutToBytes(std::string(200, 'a'), 127), std::string(127, 'a'));
    EXPECT_EQ(CutToBytes("ab\xC3\xA9", 3), "ab"); // é would be cut
    EXPECT_EQ(CutToBytes("ab\xC3\xA9", 4), "ab\xC3\xA9");
    // Five bytes hold one three-byte character and part of the next, so three bytes stay.
    EXPECT_EQ(CutToBytes("\xE6\x97\xA5\xE6\x97\xA5", 5), "\xE6\x97\xA5");
    EXPECT_EQ(CutToBytes("abc", 0), "");
}
