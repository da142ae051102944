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
//
// Sessions then look at their protocol's pair as it is now (ZRTlsNow): a
// pair that exists but cannot be used is TLS configured but unusable, and
// while it is, what shows a password in clear (the pair's `withheld`) is
// not offered to clients outside the loopback; once it can be read again,
// TLS is offered again (also when the settings were read while it could
// not be), and with it what was withheld (the rule: ZRClearPasswords.h).
// The pair is looked at again at most once a second per protocol; each
// change of its state is logged like the start check's lines (the event
// log too, naming the file). Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ZRTlsPair {
  const char* protocol;  // "SMTP", "POP3", ...
  std::string certificateFile;
  std::string keyFile;
  // What a client outside the loopback is not offered while the pair
  // cannot be used ("PLAIN and LOGIN"); null when nothing is withheld.
  const char* withheld = nullptr;
  // The settings' StartTls field of the protocol and its key's name (for
  // ZRTlsPairNow); the sessions' pairs carry them.
  int32_t startTls = 0;
  const char* startTlsKey = nullptr;
  // The passwords in clear are held on the loopback too while STARTTLS is
  // offered (ZRClearPasswords.h).
  bool heldOnLoopback = false;
};

// The reason a pair cannot be used, or "" when it can (and whether the
// reason is only that both files are absent).
std::string ZRTlsPairProblem(const ZRTlsPair& pair, bool* absent);

int ZRCheckTlsPairs(std::span<const ZRTlsPair> pairs);

enum class ZRTlsPairState { kAbsent, kUsable, kUnusable };

// A protocol's TLS as a session finds it now.
struct ZRTlsNow {
  bool wanted = false;  // TLS is configured
  ZRTlsPairState state = ZRTlsPairState::kAbsent;
  // STARTTLS (STLS) may be offered.
  bool Offered() const { return wanted && state == ZRTlsPairState::kUsable; }
  // TLS configured but unusable: the pair cannot be used (or is gone).
  bool Broken() const { return wanted && state != ZRTlsPairState::kUsable; }
};

// The pair's state now, with the settings' StartTls field and key name:
// TLS is configured when the field is 1 (the pair could be used when the
// settings were read), or when their read found the key on and the pair
// there but unopenable (ZRGlobalData::TlsWithheld).
ZRTlsNow ZRTlsPairNow(const ZRTlsPair& pair, int32_t startTlsField, const char* startTlsKey);

