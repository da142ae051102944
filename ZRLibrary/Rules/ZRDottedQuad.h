// ZRDottedQuad: the strict reading of an IPv4 address text, for texts from
// outside that become file names, table rows or folder names (a whois
// answer's range, a recipient's "[a.b.c.d]" domain): exactly four decimal
// numbers of one to three digits, each at most 255, separated by single
// dots, nothing before or after. Written back with ZRDottedQuadText, the
// text is canonical ("010.0.0.1" becomes "10.0.0.1").
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The address in host order; false (value untouched) when the text is not
// a strict dotted quad.
bool ZRParseDottedQuad(std::string_view text, uint32_t* value);
// "a.b.c.d" of a host-order address.
std::string ZRDottedQuadText(uint32_t value);
