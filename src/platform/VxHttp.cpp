#include "platform/VxHttp.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {
std::atomic<long> g_connectTimeoutMs{HTTP_CONNECT_TIMEOUT_MS};
std::atomic<long> g_totalTimeoutMs{HTTP_TOTAL_TIMEOUT_MS};

// The answer's body is of no interest: only that an HTTP answer came.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
} // namespace

void HttpGlobalInit() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void SetHttpTimeouts(long connectMs, long totalMs) {
    g_connectTimeoutMs = connectMs;
    g_totalTimeoutMs = totalMs;
}

int VxHttpPostData(const char* url, const char* data, int, int) {
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle || !url || !data) {
        return CURLE_FAILED_INIT;
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(data)));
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
    return code == CURLE_OK ? 0 : static_cast<int>(code);
}
