// ZRTlsPairCheck: a service's look at its certificate and key pairs when it
// starts, so that TLS is never off without a word. Each protocol offers
// STARTTLS (or its TLS port) only while its pair can be read (the settings
// turn it off otherwise); the check says why a pair cannot be used.
//
// For each pair: a file that does not exist gives one daily-log line
// ("TLS: <protocol> ... not found"); a file that exists but cannot be read
// (a key left 0600 root that the service account cannot open) or a pair
// OpenSSL cannot load gives a warning in the event log too (syslog, so the
// journal under systemd) with the file's name and the system's or
// OpenSSL's reason.
//
// For the main thread of a service at start; the return value counts the
// pairs that cannot be used.
#pragma once

#include <span>
#include <string>

struct ZRTlsPair {
  const char* protocol;  // "SMTP", "POP3", ...
  std::string certificateFile;
  std::string keyFile;
};

// The reason a pair cannot be used, or "" when it can (and whether the
// reason is only that both files are absent).
std::string ZRTlsPairProblem(const ZRTlsPair& pair, bool* absent);

int ZRCheckTlsPairs(std::span<const ZRTlsPair> pairs);
