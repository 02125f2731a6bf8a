#include "targets/PropertyTexts.h"
#include "../MakeTarget.h"
#include "ExpectationsPrint.h"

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
    // A port is also a port: what no connection can use is refused before it is stored.
    const std::pair<const char*, const char*> ports[] = {
        {"80", ""},     {"1", ""},    {"65535", ""}, {"AsIs", ""},
        {"0", "A port from 1 to 65535"},   {"65536", "A port from 1 to 65535"},
        {"70000", "A port from 1 to 65535"}, {"99999999999", "A port from 1 to 65535"},
        {"8\"0", "A double quote needs a backslash before it (\\\")"},
    };
    for (const auto& [text, refusal] : ports) {
        EXPECT_EQ(RefusePortText(text), refusal) << text;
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

TEST(PropertyTexts, CheckTextsRefusedAreThoseACheckCouldNotUse) {
    const std::string pin(64, 'a');
    struct Case {
        CheckField field;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {CheckField::PATH, "/", false},
        {CheckField::PATH, "/health?full=1", false},
        {CheckField::PATH, "health", true},
        {CheckField::PATH, "", true},
        {CheckField::PATH, "/a b", true},
        {CheckField::PATH, "/a#top", true},
        {CheckField::PATH, "AsIs", false},
        {CheckField::STATUSES, "", false},
        {CheckField::STATUSES, "200-399, 204", false},
        {CheckField::STATUSES, "200-99", true},
        {CheckField::STATUSES, "600", true},
        {CheckField::STATUSES, "2xx", true},
        {CheckField::STATUSES, "AsIs", false},
        {CheckField::SLOW_MS, "", false},
        {CheckField::SLOW_MS, "600000", false},
        {CheckField::SLOW_MS, "600001", true},
        {CheckField::SLOW_MS, "99999999999", true},
        {CheckField::SLOW_MS, "-1", true},
        {CheckField::EXPIRY_WARN_DAYS, "0", false},
        {CheckField::EXPIRY_WARN_DAYS, "3650", false},
        {CheckField::EXPIRY_WARN_DAYS, "3651", true},
        {CheckField::EXPIRY_WARN_DAYS, "", true},
        {CheckField::AUTHORITIES, "", false},
        {CheckField::AUTHORITIES, "/etc/passwd", false}, // a readable file
        {CheckField::AUTHORITIES, "/no/such/ca.pem", true},
        {CheckField::AUTHORITIES, "ca.pem", true},
        {CheckField::AUTHORITIES, "~/ca.pem", true},
        {CheckField::PIN, "", false},
        {CheckField::PIN, pin, false},
        {CheckField::PIN, "AB:CD", true},
        {CheckField::PIN, pin + "a", true},
        {CheckField::PIN, "AsIs", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!RefuseCheckText(c.field, c.text).empty(), c.refused)
            << static_cast<int>(c.field) << " '" << c.text << "'";
    }
}

// Every field goes through the texts and back; AsIs, and a verify of none, keep each target's.
TEST(PropertyTexts, CheckTextsCarryEveryFieldAndAsIsKeepsEachTargetsOwn) {
    CheckExpectations rich;
    rich.https = true;
    rich.path = "/health";
    rich.method = CheckMethod::HEAD;
    rich.statuses = {{200, 299}, {304, 304}};
    rich.slowMs = 1500;
    rich.verify = false;
    rich.authorities = "/etc/ca.pem";
    rich.pinSha256 = *NormalisePin(std::string(64, 'b'));
    rich.expiryWarnDays = 30;
    CheckExpectations applied;
    ApplyCheckTexts(applied, GetCheckTexts(rich));
    EXPECT_EQ(applied, rich);
    ApplyCheckTexts(applied, GetCheckTexts({}));
    EXPECT_TRUE(applied.IsPlain());

    const CheckTexts differ = FillChecksFromSelection({rich, {}});
    CheckTexts asIs{"AsIs", "AsIs", "AsIs", "AsIs", "AsIs", std::nullopt, "AsIs", "AsIs", "AsIs"};
    EXPECT_EQ(differ, asIs);
    for (const CheckExpectations& own : {rich, CheckExpectations{}}) {
        CheckExpectations kept = own;
        ApplyCheckTexts(kept, differ);
        EXPECT_EQ(kept, own);
    }
    // Where they agree, the value itself.
    CheckExpectations other = rich;
    other.method = CheckMethod::GET;
    CheckTexts oneDiffers = GetCheckTexts(rich);
    oneDiffers.method = "AsIs";
    EXPECT_EQ(FillChecksFromSelection({rich, rich, other}), oneDiffers);
    EXPECT_EQ(FillChecksFromSelection({}), GetCheckTexts({}));
}

// A URL pasted where the address goes comes apart into the form's own boxes.
TEST(PropertyTexts, AUrlInTheAddressComesApart) {
    const struct {
        const char* text;
        std::optional<AddressUrl> url;
    } cases[] = {
        {"https://127.0.0.1:9443/admin", AddressUrl{"https", "127.0.0.1", "9443", "/admin"}},
        {" HTTP://[::1]/x?y=1#part ", AddressUrl{"http", "::1", "80", "/x?y=1"}},
        {"https://user:secret@10.0.0.5", AddressUrl{"https", "10.0.0.5", "443", "/"}},
        {"http://10.0.0.5:8080?q", AddressUrl{"http", "10.0.0.5", "8080", "/?q"}},
        {"127.0.0.1", std::nullopt},
        {"ftp://10.0.0.5/", std::nullopt},
        {"http://", std::nullopt},
        {"http://[::1/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitAddressUrl(c.text), c.url) << c.text;
    }
}
