#include "targets/CheckExpectations.h"
#include "alerts/WarningBook.h"
#include "monitor/CheckVerdict.h"
#include "targets/TimeText.h"

#include <gtest/gtest.h>

namespace {
using Ranges = std::vector<StatusRange>;

TEST(CheckExpectations, StatusListsAreReadOrRefusedWhole) {
    const struct {
        const char* text;
        std::optional<Ranges> ranges;
    } cases[] = {
        {"", Ranges{}},
        {"  ", Ranges{}},
        {"200-399", Ranges{{200, 399}}},
        {"200, 204 ,301", Ranges{{200, 200}, {204, 204}, {301, 301}}},
        {"200-299,418", Ranges{{200, 299}, {418, 418}}},
        {"399-200", std::nullopt}, // backwards
        {"200-", std::nullopt},
        {"2xx", std::nullopt},
        {"99", std::nullopt},
        {"600", std::nullopt},
        {"200,,204", std::nullopt},
        {"200;204", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseStatuses(c.text), c.ranges) << c.text;
        if (c.ranges) {
            EXPECT_EQ(ParseStatuses(StatusesText(*c.ranges)), c.ranges) << c.text;
        }
    }
    EXPECT_TRUE(StatusExpected({}, 503)); // none set: any status is up
    EXPECT_TRUE(StatusExpected({{200, 399}}, 399));
    EXPECT_FALSE(StatusExpected({{200, 399}}, 400));
    EXPECT_TRUE(StatusExpected({{200, 200}, {301, 301}}, 301));
}

TEST(CheckExpectations, PinsAreSha256InAnyCommonSpelling) {
    const std::string hex(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i) {
        colons.append(i ? ":AA" : "AA");
    }
    EXPECT_EQ(NormalisePin(hex), colons);
    EXPECT_EQ(NormalisePin(colons), colons);
    EXPECT_EQ(NormalisePin(std::string(62, 'a')), std::nullopt); // a SHA-1 or a cut one
    EXPECT_EQ(NormalisePin(std::string(63, 'a') + "g"), std::nullopt);
    // As openssl x509 -fingerprint -sha256 prints it.
    EXPECT_EQ(NormalisePin("sha256 Fingerprint=" + colons + "\n"), colons);
    EXPECT_EQ(NormalisePin("SHA1 Fingerprint=" + colons), std::nullopt);
}

// The file holds only what differs from a plain check; what cannot be read is said and never
// makes the check laxer than asked.
TEST(CheckExpectations, TheFileRoundTripsAndSaysWhatItCannotRead) {
    CheckExpectations e;
    e.https = true;
    e.path = "/healthz";
    e.method = CheckMethod::GET;
    e.statuses = {{200, 399}};
    e.slowMs = 1500;
    e.pinSha256 = *NormalisePin(std::string(64, 'b'));
    e.expiryWarnDays = 21;
    const ExpectationsMap map{{ExpectationsKey("127.0.0.1", "8443"), e},
                              {ExpectationsKey("::1", "80"), CheckExpectations{}}};
    std::string problem;
    EXPECT_EQ(ExpectationsFile::Read(ExpectationsFile::Write(map), problem), map);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(map.begin()->first, "127.0.0.1:8443");
    EXPECT_EQ(std::next(map.begin())->first, "[::1]:80");

    const auto read = ExpectationsFile::Read(R"({"targets": {"a:1": {
        "statuses": "2xx", "method": "PUT", "path": "no-slash", "slowMs": -3,
        "pinSha256": "12:34"}}})",
                                             problem);
    const CheckExpectations& bad = read.at("a:1");
    EXPECT_EQ(bad.statuses, (Ranges{{200, 399}})); // not "any": that would hide failures
    EXPECT_EQ(bad.method, CheckMethod::POST);
    EXPECT_EQ(bad.path, "/");
    EXPECT_EQ(bad.slowMs, 0);
    EXPECT_EQ(bad.pinSha256, ""); // verified instead, never taken on trust
    for (const char* word : {"statuses", "method", "path", "slowMs", "pinSha256"}) {
        EXPECT_NE(problem.find(word), std::string::npos) << word << " in " << problem;
    }

    // Case does not matter in a scheme or a method; a scheme that is neither holds the target
    // (plain http would be laxer), and so does an entry that is not an object.
    const ExpectationsReading cased = ExpectationsFile::Parse(
        R"({"targets": {"a:1": {"scheme": "HTTPS", "method": "get"}, "b:2": {"scheme": "htps"},
            "c:3": "https"}})");
    EXPECT_TRUE(cased.whole);
    EXPECT_TRUE(cased.map.at("a:1").https);
    EXPECT_EQ(cased.map.at("a:1").method, CheckMethod::GET);
    EXPECT_FALSE(cased.map.contains("b:2"));
    EXPECT_EQ(cased.held.at("b:2"), "Checks.json: scheme \"htps\" is neither http nor https");
    EXPECT_EQ(cased.held.at("c:3"), "Checks.json: the entry is not an object");
    EXPECT_FALSE(cased.held.contains("a:1"));

    // Not JSON: nothing of it counts, where it broke is said, and every name in it is held.
    const ExpectationsReading broken =
        ExpectationsFile::Parse("{\"targets\": {\n \"a:1\": {\"scheme\": \"https\"},\n}}");
    EXPECT_FALSE(broken.whole);
    EXPECT_TRUE(broken.map.empty());
    EXPECT_EQ(broken.held.at("a:1"), "Checks.json cannot be read (line 3, column 2)");
    EXPECT_NE(broken.problem.find("cannot be read (line 3, column 2): "), std::string::npos)
        << broken.problem;
    EXPECT_FALSE(ExpectationsFile::Parse(R"({"targets": []})").whole);
}

HttpResult Answered(int status, int ms) {
    HttpResult r;
    r.outcome = HttpOutcome::ANSWERED;
    r.httpStatus = status;
    r.duration = std::chrono::milliseconds(ms);
    return r;
}

constexpr std::int64_t NOW = 1797000000; // 12/11/2026 14:40 UTC
constexpr std::int64_t DAY = 86400;

TEST(CheckVerdict, StatusesOutsideTheListFailWithTheirReason) {
    CheckExpectations e;
    e.statuses = {{200, 399}};
    for (const auto& [status, fails] :
         {std::pair{200, false}, {301, false}, {404, true}, {503, true}}) {
        HttpResult r = Answered(status, 5);
        JudgeStatus(r, e);
        EXPECT_EQ(r.code != 0, fails) << status;
        EXPECT_EQ(r.outcome == HttpOutcome::UNEXPECTED_STATUS, fails) << status;
        if (fails) {
            EXPECT_EQ(FailureReason(r, e, FORMAT_MDY),
                      "HTTP " + std::to_string(status) + ", expected 200-399");
        }
    }
    HttpResult plain = Answered(503, 5);
    JudgeStatus(plain, CheckExpectations{});
    EXPECT_EQ(plain.code, 0); // nothing expected: any status is up
}

TEST(CheckVerdict, CertificateRefusalsSayWhy) {
    CertificateFacts facts;
    facts.notBefore = NOW - 90 * DAY;
    facts.notAfter = 1796083200; // 12/01/2026 00:00 UTC
    facts.subject = "CN = shop.example";
    facts.issuer = "C = US, O = Let's Encrypt, CN = R11";
    const struct {
        CertificateProblem problem;
        const char* detail;
        const char* reason;
    } cases[] = {
        {CertificateProblem::EXPIRED, "", "certificate expired on 12/01/2026"},
        {CertificateProblem::NOT_YET_VALID, "", "certificate not valid before 09/12/2026"},
        {CertificateProblem::OTHER_NAME, "", "certificate is for another name (shop.example)"},
        {CertificateProblem::NOT_TRUSTED, "SSL certificate problem: self-signed certificate",
         "certificate not trusted: self-signed certificate"},
        {CertificateProblem::NOT_PINNED, "", "certificate does not match the pinned fingerprint"},
    };
    for (const auto& c : cases) {
        HttpResult r;
        r.outcome = HttpOutcome::CERTIFICATE;
        r.certificateProblem = c.problem;
        r.certificate = facts;
        r.detail = c.detail;
        EXPECT_EQ(FailureReason(r, {}, FORMAT_MDY), c.reason);
    }
    EXPECT_EQ(CertificateText(facts, FORMAT_YMD),
              "certificate expires on 2026/12/01, issued by R11");
}

TEST(CheckVerdict, NearExpiryAndSlownessOnlyWarn) {
    CheckExpectations e;
    e.slowMs = 1000;
    const auto expiring = [](std::int64_t left) {
        HttpResult r = Answered(200, 20);
        r.certificate = CertificateFacts{};
        r.certificate->notAfter = NOW + left;
        return r;
    };
    const struct {
        HttpResult result;
        std::optional<CheckWarning> warning;
    } cases[] = {
        {Answered(200, 20), std::nullopt},
        {Answered(200, 2400), CheckWarning{"slow: 2.4 s, limit 1 s", 0, true}},
        {expiring(20 * DAY), std::nullopt},
        {expiring(5 * DAY - 10), CheckWarning{"expires in 5 days", 2, false}},
        {expiring(9 * DAY), CheckWarning{"expires in 9 days", 1, false}},
        {expiring(DAY + 3600), CheckWarning{"expires in 1 day", 2, false}},
        {expiring(3600), CheckWarning{"expires within a day", 3, false}},
        // A server error with no statuses expected: up, and said (with another warning too).
        {Answered(502, 20), CheckWarning{"answered HTTP 502, a server error", 0, false, true}},
        {Answered(599, 2400),
         CheckWarning{"answered HTTP 599, a server error; slow: 2.4 s, limit 1 s", 0, true, true}},
        {Answered(499, 20), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WarningOf(c.result, e, NOW), c.warning) << (c.warning ? c.warning->text : "none");
    }
    CheckExpectations fast;
    fast.slowMs = 300;
    EXPECT_EQ(WarningOf(Answered(200, 450), fast, NOW)->text, "slow: 450 ms, limit 300 ms");
    CheckExpectations allowed; // statuses chosen: a 5xx in them is as asked, one outside fails
    allowed.statuses = {{200, 599}};
    EXPECT_EQ(WarningOf(Answered(503, 20), allowed, NOW), std::nullopt);
    HttpResult failed = Answered(503, 2400);
    failed.outcome = HttpOutcome::UNEXPECTED_STATUS;
    EXPECT_EQ(WarningOf(failed, e, NOW), std::nullopt); // a failure is said as one
}

// Said when it starts and when it grows worse, not at every check; a warning that comes and
// goes is not said again until it has stayed away a while.
TEST(WarningBook, SaysAWarningOnceAndAgainOnlyWhenWorse) {
    const CheckWarning nine{"expires in 9 days", 1, false};
    const CheckWarning five{"expires in 5 days", 2, false};
    const CheckWarning hours{"expires within a day", 3, false};
    const CheckWarning slow{"slow: 2 s, limit 1 s", 0, true};
    const std::optional<CheckWarning> none;
    const struct {
        std::optional<CheckWarning> warning;
        bool said;
    } steps[] = {
        {nine, true},  {nine, false}, {five, true},  {five, false},  {nine, false},
        {hours, true}, {none, false}, {none, false}, {hours, false}, // back before it calmed
        {slow, true},  {none, false}, {slow, false}, {none, false},  {none, false},
        {none, false}, {none, false}, {none, false}, {slow, true}, // away CALM_CHECKS checks: new
                                                                   // again
    };
    WarningBook book;
    int step = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(book.OnCheck("a", s.warning), s.said) << "step " << step;
        EXPECT_EQ(book.TextOf("a"), s.warning ? s.warning->text : "") << "step " << step;
        ++step;
    }
    EXPECT_FALSE(book.OnCheck("b", none));
    EXPECT_EQ(book.TextOf("b"), ""); // another target's warning is its own
    EXPECT_EQ(book.TextOf("a"), slow.text);
    // A server error joining a slowness is said; the same again is not.
    const CheckWarning erring{"answered HTTP 502, a server error; slow: 2 s, limit 1 s", 0, true,
                              true};
    EXPECT_TRUE(book.OnCheck("a", erring));
    EXPECT_FALSE(book.OnCheck("a", erring));
}
} // namespace
