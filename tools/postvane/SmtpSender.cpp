#include "SmtpSender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
struct Upload {
    const std::string* data;
    std::size_t sent = 0;
};

size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->sent);
    std::memcpy(buffer, upload->data->data() + upload->sent, n);
    upload->sent += n;
    return n;
}

struct Easy {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct List {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
} // namespace

SendOutcome SendSmtp(const MailSettings& settings, const std::string& password,
                     const std::string& message) {
    const std::unique_ptr<CURL, Easy> handle(curl_easy_init());
    if (!handle) {
        return {false, "the mail library could not start"};
    }
    CURL* h = handle.get();
    const bool bracket = settings.host.find(':') != std::string::npos; // an IPv6 address
    const std::string url =
        std::string(settings.security == Security::TLS ? "smtps://" : "smtp://") +
        (bracket ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(settings.port);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings.timeoutSeconds));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(std::min(settings.timeoutSeconds, 15)));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (settings.security == Security::STARTTLS) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings.verifyCertificate ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings.verifyCertificate ? 2L : 0L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    if (!settings.user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    const std::string from = "<" + settings.from + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, List> recipients;
    for (const auto& address : settings.to) {
        recipients.reset(curl_slist_append(recipients.release(), ("<" + address + ">").c_str()));
    }
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    Upload upload{&message};
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Read);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        return {true, {}};
    }
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    std::string reason = "mail not sent: ";
    reason += *detail ? detail : curl_easy_strerror(code);
    if (reply > 0) {
        reason += " (server reply " + std::to_string(reply) + ")";
    }
    return {false, reason};
}
