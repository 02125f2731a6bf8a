#pragma once

// The HTTP client the checks use, on libcurl.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Once, at start, before any other thread runs: libcurl's global set-up is not thread-safe.
void HttpGlobalInit();

// Time limits of one request. A server that accepts and never answers would otherwise hold
// a check for ever.
inline constexpr long HTTP_CONNECT_TIMEOUT_MS = 5000;
inline constexpr long HTTP_TOTAL_TIMEOUT_MS = 10000;

// Other limits for later requests of this process (tests use short ones).
void SetHttpTimeouts(long connectMs, long totalMs);
long HttpConnectTimeoutMs();
long HttpTotalTimeoutMs();

// What became of one request.
enum class HttpOutcome {
    ANSWERED,           // an HTTP status line arrived; the status is in httpStatus
    REFUSED,            // the host refused the connection
    NO_ROUTE,           // no route to the host (or its network)
    CONNECT_TIMEOUT,    // no connection within the connect time-out
    NO_ANSWER,          // connected, but no status line within the total time-out
    NAME_NOT_FOUND,     // the name could not be resolved
    CLOSED,             // the server closed or reset the connection without an answer
    NOT_HTTP,           // something came back, but not HTTP
    OTHER,              // anything else (a malformed URL, ...); detail says what
    NOT_CHECKED,        // never made: this computer was offline (the history's unknown time)
    NOT_CHECKED_PORTAL, // the same, behind a login page that answered for every target
    NAME_TIMEOUT,       // the name server gave no answer within the connect time-out
    // Only for checks with expectations (a status list, HTTPS):
    UNEXPECTED_STATUS, // answered with a status outside the expected ones; httpStatus says which
    CERTIFICATE,       // the server's certificate was refused; certificateProblem says why
};

// A short stable name of an outcome ("answered", "refused", "no-route", "connect-timeout",
// "no-answer", "name-not-found", "closed", "not-http", "other", "not-checked",
// "not-checked-portal", "name-timeout", "unexpected-status", "certificate"), for files and
// records.
const char* OutcomeName(HttpOutcome outcome);

// What a server's certificate says of itself (the first of its chain).
struct CertificateFacts {
    std::int64_t notBefore = 0; // seconds since the epoch
    std::int64_t notAfter = 0;
    std::string subject;
    std::string issuer;
    std::string sha256; // of the certificate itself, "AB:CD:…"
    // It names its host only in its Common Name: it carries extensions, but no Subject
    // Alternative Name, which browsers (and the blackbox exporter) require.
    bool commonNameOnly = false;
    bool operator==(const CertificateFacts&) const = default;
};

enum class CertificateProblem { NONE, EXPIRED, NOT_YET_VALID, OTHER_NAME, NOT_TRUSTED, NOT_PINNED };

struct HttpResult {
    int code = 0; // 0 when answered, otherwise libcurl's code (never 0)
    HttpOutcome outcome = HttpOutcome::OTHER;
    int httpStatus = 0; // when answered
    // From the start of the request to the status line, or to the failure (steady clock).
    std::chrono::microseconds duration{0};
    std::string detail; // libcurl's own words for a failure
    // The numeric address the request went to (a name's, once resolved); empty when none.
    std::string address;
    // HTTPS: the server's certificate, when one was seen, and why it was refused.
    std::optional<CertificateFacts> certificate;
    CertificateProblem certificateProblem = CertificateProblem::NONE;
};

enum class HttpMethod { POST, GET, HEAD };

// One check's request. Plain HTTP POST of data to url unless told otherwise.
struct HttpRequest {
    std::string url;
    HttpMethod method = HttpMethod::POST;
    std::string data;
    // HTTPS only: verified against the system's authorities (or the CA file given), or, with a
    // pin, accepted only when it is exactly that certificate.
    bool verify = true;
    std::string authorities;
    std::string pinSha256; // "AB:CD:…"
};

// The request as HttpPost makes it, also over HTTPS, with the certificate's facts.
HttpResult HttpCheck(const HttpRequest& request);

// Posts data (text, sent as is, with its length as Content-Length) to url by HTTP, blocking the
// calling thread until the exchange is over; any number of threads may call it at once. The
// target has answered as soon as a complete status line (any status but 1xx) has arrived: the
// request ends there and no body is read, so a slow, cut-short or endless body is still an
// answer. Only plain HTTP is spoken here (HttpCheck speaks HTTPS) and redirects are not followed.
HttpResult HttpPost(const char* url, const char* data);

// The same as one number: 0 when the server answered with an HTTP response, whatever its
// status code, and non-zero otherwise (refused, timed out, name not resolved, malformed URL, a
// reply that is not HTTP). The two integers are reserved and must be 0.
int VxHttpPostData(const char* url, const char* data, int reserved1, int reserved2);
