#pragma once

// The HTTP client the checks use, on libcurl.

// Once, at start, before any other thread runs: libcurl's global set-up is not thread-safe.
void HttpGlobalInit();

// Time limits of one request. A server that accepts and never answers would otherwise hold
// a check for ever.
inline constexpr long HTTP_CONNECT_TIMEOUT_MS = 5000;
inline constexpr long HTTP_TOTAL_TIMEOUT_MS = 10000;

// Other limits for later requests of this process (tests use short ones).
void SetHttpTimeouts(long connectMs, long totalMs);

// Posts data (text, sent as is, with its length as Content-Length) to url by HTTP, blocking the
// calling thread until the exchange is over; any number of threads may call it at once.
// Returns 0 when the server answered with an HTTP response, whatever its status code, and
// non-zero otherwise (refused, timed out, name not resolved, malformed URL, a reply that is
// not HTTP). Only plain HTTP is ever spoken and redirects are not followed. The two integers
// are reserved and must be 0.
int VxHttpPostData(const char* url, const char* data, int reserved1, int reserved2);
