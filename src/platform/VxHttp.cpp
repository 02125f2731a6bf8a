#include "platform/VxHttp.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

HttpResult HttpPost(const char* url, const char* data) {
    HttpResult result;
    const auto start = Clock::now();
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle || !url || !data) {
        result.code = CURLE_FAILED_INIT;
        result.detail = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    CURL* h = handle.get();
    Answer answer;
    answer.handle = h;
    char errors[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(data)));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    // Threads must not use signals; the threaded resolver keeps time-outs working without.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_totalTimeoutMs.load());
    // Do not wait for a name lookup still running when the time is up.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    // No proxy from the environment: a check asks the target itself.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(h);
    result.address = answer.address;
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
    result.outcome = Classify(h, code);
    result.detail = errors[0] != '\0' ? errors : curl_easy_strerror(code);
    return result;
}

int VxHttpPostData(const char* url, const char* data, int, int) {
    return HttpPost(url, data).code;
}
