// ZRSaslBase64: the strict base64 (RFC 4648, with padding) that SASL
// exchanges use on the wire: decoding refuses any character outside the
// alphabet, padding anywhere but at the end, and a length that is not a
// multiple of four. The empty text decodes to nothing. No state; any
// thread.
#pragma once

#include <string>
#include <string_view>

std::string ZRSaslBase64Encode(std::string_view bytes);
bool ZRSaslBase64Decode(std::string_view text, std::string* bytes);
