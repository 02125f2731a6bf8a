#pragma once

#include <string>

// The system's keyring (Secret Service on Linux, Credential Manager on Windows) through
// QtKeychain, under the service name "Postvane". Each call waits at most timeoutMs for the
// keyring and runs the thread's events meanwhile.
struct KeyringAnswer {
    bool ok = false;
    bool notFound = false; // the keyring answered: it holds nothing for this account
    std::string secret;
    std::string error; // in one line, for the user
};

inline constexpr int KEYRING_TIMEOUT_MS = 10000;

KeyringAnswer ReadSecret(const std::string& account, int timeoutMs = KEYRING_TIMEOUT_MS);
KeyringAnswer WriteSecret(const std::string& account, const std::string& secret,
                          int timeoutMs = KEYRING_TIMEOUT_MS);
// Nothing stored for the account counts as deleted.
KeyringAnswer DeleteSecret(const std::string& account, int timeoutMs = KEYRING_TIMEOUT_MS);
