#include "platform/VxHttp.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<long> g_connectTimeoutMs{HTTP_CONNECT_TIMEOUT_MS};
std::atomic<long> g_totalTimeoutMs{HTTP_TOTAL_TIMEOUT_MS};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// What the header callback learns while the request runs.
struct Answer {
    CURL* handle = nullptr;
    bool answered = false;
    long status = 0;
    Clock::time_point at;
    std::string address; // the last one a connection was tried to
};

// Notes each address a connection is tried to, which libcurl itself tells only once connected.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* to) {
    char text[INET6_ADDRSTRLEN] = "";
    if (to->family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&to->addr)->sin_addr, text,
                    sizeof text);
    } else if (to->family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&to->addr)->sin6_addr, text,
                    sizeof text);
    }
    static_cast<Answer*>(user)->address = text;
    const int fd = ::socket(to->family, to->socktype | SOCK_CLOEXEC, to->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// libcurl has parsed a status line when it hands it over; an interim 1xx answer is followed
// by the real one. The first final status line ends the request: the body is of no interest.
size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::string_view line(bytes, size * count);
    if (line.starts_with("HTTP/")) {
        long status = 0;
        curl_easy_getinfo(answer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            answer->answered = true;
            answer->status = status;
            answer->at = Clock::now();
            return 0; // stops the transfer
        }
    }
    return size * count;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

HttpOutcome Classify(CURL* handle, CURLcode code) {
    long osError = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    curl_off_t connectUs = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectUs);
    curl_off_t lookupUs = 0;
    curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpOutcome::NAME_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
        if (osError == EHOSTUNREACH || osError == ENETUNREACH) {
            return HttpOutcome::NO_ROUTE;
        }
        return osError == ECONNREFUSED ? HttpOutcome::REFUSED : HttpOutcome::OTHER;
    case CURLE_OPERATION_TIMEDOUT:
        if (connectUs > 0) {
            return HttpOutcome::NO_ANSWER;
        }
        // The name was never resolved: the time went to a name server that did not answer.
        return lookupUs == 0 ? HttpOutcome::NAME_TIMEOUT : HttpOutcome::CONNECT_TIMEOUT;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return HttpOutcome::CLOSED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // an answer without a status line (HTTP/0.9 is refused)
        return connectUs > 0 ? HttpOutcome::NOT_HTTP : HttpOutcome::OTHER;
    default:
        return HttpOutcome::OTHER;
    }
}
} // namespace

const char* OutcomeName(HttpOutcome outcome) {
    switch (outcome) {
    case HttpOutcome::ANSWERED:
        return "answered";
    case HttpOutcome::REFUSED:
        return "refused";
    case HttpOutcome::NO_ROUTE:
        return "no-route";
    case HttpOutcome::CONNECT_TIMEOUT:
        return "connect-timeout";
    case HttpOutcome::NO_ANSWER:
        return "no-answer";
    case HttpOutcome::NAME_NOT_FOUND:
        return "name-not-found";
    case HttpOutcome::CLOSED:
        return "closed";
    case HttpOutcome::NOT_HTTP:
        return "not-http";
    case HttpOutcome::NOT_CHECKED:
        return "not-checked";
    case HttpOutcome::NOT_CHECKED_PORTAL:
        return "not-checked-portal";
    case HttpOutcome::NAME_TIMEOUT:
        return "name-timeout";
    case HttpOutcome::UNEXPECTED_STATUS:
        return "unexpected-status";
    case HttpOutcome::CERTIFICATE:
        return "certificate";
    case HttpOutcome::OTHER:
        break;
    }
    return "other";
}

void HttpGlobalInit() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void SetHttpTimeouts(long connectMs, long totalMs) {
    g_connectTimeoutMs = connectMs;
    g_totalTimeoutMs = totalMs;
}

long HttpConnectTimeoutMs() {
    return g_connectTimeoutMs;
}

long HttpTotalTimeoutMs() {
    return g_totalTimeoutMs;
}

namespace {
// "Dec  1 00:00:00 2026 GMT", as the TLS library prints a certificate's dates.
std::int64_t CertificateTime(const std::string& text) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), "%b %d %H:%M:%S %Y", &parts);
    return end ? static_cast<std::int64_t>(::timegm(&parts)) : 0;
}

std::string Fingerprint(const std::string& pem) {
    QByteArray body;
    for (const QByteArray& line : QByteArray::fromStdString(pem).split('\n')) {
        if (!line.startsWith("-----")) {
            body += line.trimmed();
        }
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromBase64(body), QCryptographicHash::Sha256);
    return digest.toHex(':').toUpper().toStdString();
}

// The first certificate of the chain the handle was shown, when it kept one.
std::optional<CertificateFacts> FactsOf(CURL* handle) {
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain ||
        chain->num_of_certs < 1) {
        return std::nullopt;
    }
    CertificateFacts facts;
    bool extensions = false;
    bool alternativeNames = false;
    for (const curl_slist* item = chain->certinfo[0]; item; item = item->next) {
        const std::string_view line(item->data);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string value(line.substr(colon + 1));
        if (name == "Subject") {
            facts.subject = value;
        } else if (name == "Issuer") {
            facts.issuer = value;
        } else if (name == "Start date") {
            facts.notBefore = CertificateTime(value);
        } else if (name == "Expire date") {
            facts.notAfter = CertificateTime(value);
        } else if (name == "Cert") {
            facts.sha256 = Fingerprint(value);
        } else if (name.starts_with("X509v3 ")) {
            extensions = true;
            alternativeNames = alternativeNames || name == "X509v3 Subject Alternative Name";
        }
    }
    facts.commonNameOnly = extensions && !alternativeNames;
    return facts;
}

void SetTimeouts(CURL* h) {
    // Threads must not use signals; the threaded resolver keeps time-outs working without.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_totalTimeoutMs.load());
    // Do not wait for a name lookup still running when the time is up.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    // No proxy from the environment: a check asks the target itself.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
}

// A refused certificate's own facts: a second handshake that takes any certificate and sends
// nothing, so that the reason can name its dates.
std::optional<CertificateFacts> LookAtCertificate(const std::string& url) {
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return std::nullopt;
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
    SetTimeouts(h);
    if (curl_easy_perform(h) != CURLE_OK) {
        return std::nullopt;
    }
    return FactsOf(h);
}

// The system's authorities as a folder of hashed names, where there is one: the bundle file
// would be read whole (some 140 certificates, 30 ms) at every connection, the folder only for
// the issuer a chain names. The same certificates: update-ca-certificates writes both.
const char* SystemAuthoritiesFolder() {
    static const std::string folder = [] {
        const std::string path = "/etc/ssl/certs";
        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            return std::string();
        }
        bool hashed = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            hashed = name.size() == 10 && name.ends_with(".0") &&
                     name.find_first_not_of("0123456789abcdef") == 8;
            if (hashed) {
                break;
            }
        }
        ::closedir(dir);
        return hashed ? path : std::string();
    }();
    return folder.empty() ? nullptr : folder.c_str();
}

CertificateProblem Refusal(const std::optional<CertificateFacts>& facts, std::string_view words) {
    const std::int64_t now = std::time(nullptr);
    if (facts && facts->notAfter != 0 && now > facts->notAfter) {
        return CertificateProblem::EXPIRED;
    }
    if (facts && facts->notBefore != 0 && now < facts->notBefore) {
        return CertificateProblem::NOT_YET_VALID;
    }
    if (words.find("subject name") != std::string_view::npos ||
        words.find("host name") != std::string_view::npos) {
        return CertificateProblem::OTHER_NAME;
    }
    return CertificateProblem::NOT_TRUSTED;
}
} // namespace

HttpResult HttpCheck(const HttpRequest& request) {
    HttpResult result;
    const auto start = Clock::now();
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        result.code = CURLE_FAILED_INIT;
        result.detail = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    CURL* h = handle.get();
    const bool tls = request.url.starts_with("https://");
    const bool pinned = tls && !request.pinSha256.empty();
    Answer answer;
    answer.handle = h;
    char errors[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // The scheme the target was given and no other, also for where it may point.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, tls ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, tls ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 0L);
    switch (request.method) {
    case HttpMethod::POST:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.data.size()));
        break;
    case HttpMethod::GET:
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
    case HttpMethod::HEAD:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        break;
    }
    if (tls) {
        curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
        // A pinned certificate is judged by its fingerprint below, not by any authority.
        const bool verify = request.verify && !pinned;
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        if (verify && !request.authorities.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, request.authorities.c_str());
        } else if (const char* folder = verify ? SystemAuthoritiesFolder() : nullptr) {
            curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(h, CURLOPT_CAPATH, folder);
        }
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    SetTimeouts(h);
    const CURLcode code = curl_easy_perform(h);
    result.address = answer.address;
    if (tls) {
        result.certificate = FactsOf(h);
    }
    // An answer over a certificate that could not be read is not taken for the pinned one.
    if (pinned &&
        (result.certificate ? result.certificate->sha256 != request.pinSha256 : answer.answered)) {
        result.duration =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        result.code = CURLE_PEER_FAILED_VERIFICATION;
        result.outcome = HttpOutcome::CERTIFICATE;
        result.certificateProblem = CertificateProblem::NOT_PINNED;
        result.detail = "the certificate is not the pinned one";
        return result;
    }
    if (answer.answered) {
        // Whatever ended the transfer after the status line (our stop, a cut body) does not
        // change that the target answered.
        result.code = 0;
        result.outcome = HttpOutcome::ANSWERED;
        result.httpStatus = static_cast<int>(answer.status);
        result.duration = std::chrono::duration_cast<std::chrono::microseconds>(answer.at - start);
        return result;
    }
    result.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    if (code == CURLE_OK) {
        // A transfer that ended well without a final status line is no HTTP answer.
        result.code = CURLE_WEIRD_SERVER_REPLY;
        result.outcome = HttpOutcome::NOT_HTTP;
        result.detail = "no status line";
        return result;
    }
    result.code = static_cast<int>(code);
    result.detail = errors[0] != '\0' ? errors : curl_easy_strerror(code);
    if (tls && code == CURLE_PEER_FAILED_VERIFICATION) {
        if (!result.certificate) {
            result.certificate = LookAtCertificate(request.url);
        }
        result.outcome = HttpOutcome::CERTIFICATE;
        result.certificateProblem = Refusal(result.certificate, result.detail);
        return result;
    }
    result.outcome = Classify(h, code);
    return result;
}

HttpResult HttpPost(const char* url, const char* data) {
    if (!url || !data) {
        HttpResult result;
        result.code = CURLE_FAILED_INIT;
        result.detail = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    HttpRequest request;
    request.url = url;
    request.data = data;
    return HttpCheck(request);
}

int VxHttpPostData(const char* url, const char* data, int, int) {
    return HttpPost(url, data).code;
}
