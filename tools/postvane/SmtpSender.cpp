/*
 * Sends one mail through libcurl in a single blocking call and turns any failure into a one-line
 * reason. SendSmtp sets up an Upload record and an easy handle, and libcurl then calls back into
 * the functions above it: Read supplies the message, Progress enforces the deadline, and
 * OpenSocket and CloseSocket keep the list of sockets that Progress shuts down. After the
 * transfer, SendSmtp reads the same record to tell a mail that certainly failed from one that the
 * server may have accepted.
 */
#include "SmtpSender.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// State shared by the libcurl callbacks during one send. The message is borrowed, so it must
// outlive the transfer.
struct Upload {
    const std::string* data = nullptr;
    std::size_t handedOver = 0; // to libcurl by Read
    curl_off_t written = 0;     // to the connection, as libcurl counts it
    Clock::time_point deadline;
    bool late = false;
    std::vector<curl_socket_t> sockets; // open connections to the server

    // Both counts are needed: bytes handed to libcurl may still sit in its buffer. With a
    // 1000-byte message, handedOver 1000 and written 600 is not yet all sent.
    bool AllSent() const {
        return handedOver == data->size() && written >= static_cast<curl_off_t>(data->size());
    }
};

// Copies the next piece, at most what the buffer holds. Once everything is handed over, n is 0,
// which libcurl takes as the end of the data.
size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->handedOver);
    std::memcpy(buffer, upload->data->data() + upload->handedOver, n);
    upload->handedOver += n;
    return n;
}

// libcurl's own time-out does not cover the wait for the server's answer to the end of the
// data; this is called at least once a second there too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* upload = static_cast<Upload*>(user);
    // The maximum keeps a smaller later figure from undoing what was already counted.
    upload->written = std::max(upload->written, uploaded);
    if (Clock::now() >= upload->deadline) {
        // The return of 1 makes libcurl report an abort by callback, not a time-out, so this flag
        // is how SendSmtp recognises the deadline.
        upload->late = true;
        // Past the deadline nothing more is waited for, not even the answer to a QUIT.
        for (const curl_socket_t socket : upload->sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
        return 1;
    }
    return 0;
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* upload = static_cast<Upload*>(user);
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // A failed open is returned unrecorded, and libcurl treats it as a connection failure.
    if (socket != CURL_SOCKET_BAD) {
        upload->sockets.push_back(socket);
    }
    return socket;
}

int CloseSocket(void* user, curl_socket_t socket) {
    auto& sockets = static_cast<Upload*>(user)->sockets;
    // Forgotten before it is closed: the system may reuse the number at once, and Progress must
    // not shut down an unrelated descriptor.
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    return ::close(socket);
}

// "Failed to connect to 127.0.0.1 port 2 after 0 ms: ..." without the milliseconds, so that
// the same failure reads the same each time.
std::string WithoutElapsedTime(std::string text) {
    for (auto at = text.find(" after "); at != std::string::npos;
         at = text.find(" after ", at + 1)) {
        // Skips the 7 characters of " after ". In "port 2 after 0 ms: refused" the erased part is
        // " after 0 ms", leaving "port 2: refused"; an " after " without digits and " ms" behind
        // it is passed over.
        const auto digits = at + 7;
        const auto end = text.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && text.compare(end, 3, " ms") == 0) {
            text.erase(at, end + 3 - at);
            break;
        }
    }
    return text;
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
    // Before the handle, which may still close a socket through it when it goes.
    Upload upload;
    upload.data = &message;
    upload.deadline = Clock::now() + std::chrono::seconds(settings.timeoutSeconds);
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
    // The smaller limit wins: a time-out of 60 allows 15 seconds to connect, one of 10 allows 10.
    const int connectSeconds = std::min(settings.timeoutSeconds, CONNECT_LIMIT_SECONDS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectSeconds));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(settings.timeoutSeconds));
    // libcurl leaves Progress uncalled unless this is switched off, and the deadline would then go
    // unchecked.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &upload);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &upload);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &upload);
    // A kept connection would say QUIT at clean-up through a handle without the deadline.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Ignores proxies named in the environment, so the connection goes straight to the configured
    // host.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (settings.security == Security::STARTTLS) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings.verifyCertificate ? 1L : 0L);
    // 2 requires the certificate to match the host name, a check separate from that of the issuer
    // above.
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
    // libcurl keeps the pointer without copying the list, so recipients must stay alive through
    // the transfer.
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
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
    const std::string seconds = std::to_string(settings.timeoutSeconds) + " s";
    const bool timedOut = upload.late || code == CURLE_OPERATION_TIMEDOUT;
    // Tested before the other time-outs, because a fully sent message may have been accepted even
    // though no answer came; the reason therefore leaves out NOT_SENT.
    if (timedOut && upload.AllSent()) {
        return {false, "the server did not confirm the mail within " + seconds +
                           "; it may have been delivered"};
    }
    if (timedOut) {
        // Which deadline ran out, in words: the connection's (the greeting and the login are
        // part of it) or the exchange's.
        curl_off_t connected = 0;
        // Both times stay 0 until their stage is reached, so the first zero shows where the
        // exchange stopped: connecting, or greeting and login.
        curl_off_t transferring = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &transferring);
        const std::string allowed =
            std::to_string(connectSeconds) + " s, the time allowed to connect";
        if (connected == 0) {
            return {false, std::string(NOT_SENT) + "no connection to the server within " + allowed};
        }
        if (transferring == 0) {
            return {false, std::string(NOT_SENT) +
                               "the server did not get through its greeting and login within " +
                               allowed};
        }
        return {false, std::string(NOT_SENT) + "no answer from the server within " + seconds +
                           " (timeout_seconds)"};
    }
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    std::string reason(NOT_SENT);
    // The error buffer stays empty when libcurl has no details, and the general text for the code
    // stands in.
    reason += WithoutElapsedTime(*detail ? detail : curl_easy_strerror(code));
    // The reply code is 0 when the server never answered, and is then left out.
    if (reply > 0) {
        reason += " (server reply " + std::to_string(reply) + ")";
    }
    return {false, reason};
}
