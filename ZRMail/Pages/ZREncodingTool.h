// The encoding tool's work, as pure functions over the input box's lines:
// the page (CZRPage09) appends what they return to its output box. Every
// result uses "\r\n" line ends.
//
// - HexDump: 16 bytes a line, "oooo - " (offset, 4 hex digits), each byte
//   "xx " (three blanks past the end), "- ", the bytes as characters (0x20
//   to 0x7E as they are, others "."), "\r\n"; then one more "\r\n" (also for
//   no bytes).
// - Base64Dump / Base64Text: each line decoded from base64 (as far as it
//   decodes), dumped, or as text up to its first zero byte; "\r\n" after each.
// - Md5: the MD5 of the lines joined without separators, dumped as its 16
//   bytes and as its 32 hex digits, "\r\n" after each dump.
// - Cram: HMAC-MD5 of line 2 keyed by line 1 (the CRAM-MD5 answer's digest),
//   shown as Md5 shows a digest.
// - Plain: base64 of line 1, NUL, line 2, NUL, line 3 (as many lines as
//   there are, at most three); no line end; nothing for no bytes.
//
// Lines are cut at 511 characters (127 for Plain). Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ZREncodingTool {

constexpr size_t kLineLimit = 511;
constexpr size_t kPlainLineLimit = 127;

std::string HexDump(const void* bytes, size_t count);
std::string Base64Dump(const std::vector<std::string>& lines);
std::string Base64Text(const std::vector<std::string>& lines);
std::string Md5(const std::vector<std::string>& lines);
std::string Cram(const std::vector<std::string>& lines);
std::string Plain(const std::vector<std::string>& lines);

}  // namespace ZREncodingTool
