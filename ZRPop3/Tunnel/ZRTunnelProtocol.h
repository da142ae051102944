// ZRTunnelProtocol: the pieces of the tunnel dialogue between a CLIENT row
// and a SERVER row that are plain text work, as pure functions.
//
// Lines are "* <KEYWORD> <value>" ending in CR LF; a line is read into 256
// bytes (at most 255 characters). The keyword test is a prefix test that
// ignores case ("* user bob" is a USER line, "*USER bob" is not); the value
// is the rest with leading blanks skipped and the line end removed.
//
// The row's protocol word selects the session's kind (case-insensitive);
// an unknown word relays as RELAY.
//
// Pure: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zrtunnel {

constexpr size_t kLineSize = 256;
constexpr size_t kMaxName = 63;  // user name and challenge as read

enum class Kind { kRelay, kServer, kClient, kSocks4, kSocks5, kHttpProxy };
Kind KindOf(std::string_view protocol);

// True when line (its CR LF may still be there) begins with prefix,
// ignoring case; value receives the rest, leading blanks skipped, at most
// max characters.
bool Field(std::string_view line, std::string_view prefix, std::string* value, size_t max = kLineSize);

// The decimal value of a PORT or SSL line as atoi reads it (0 for a word).
int Number(const std::string& value);

// A fresh challenge: 23 digits (date, time and a running number) followed
// by random digits, so no challenge repeats even across restarts.
std::string FreshChallenge();

}  // namespace zrtunnel
