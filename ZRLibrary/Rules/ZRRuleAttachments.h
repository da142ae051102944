// ZRRuleAttachments: the attachments a message rule can see in the loaded
// bytes of a message (the built-ins HasAttachment and
// HasDangerousAttachment).
//
// A part counts as an attachment when its header, as far as it lies within
// the loaded bytes, says "Content-Disposition: attachment" or gives a file
// name (a name= or filename= parameter, quoted or not, RFC 2231 forms and
// encoded words decoded). The part headers are the message's own header and
// the lines after each delimiter line ("--" and a boundary that a header
// seen so far declared) up to the next blank line. Nothing past the loaded
// bytes is read, and the walk is linear in their size: at most
// kMaxBoundaries boundaries are followed.
//
// Pure functions over the caller's texts; thread-safe.
#pragma once

#include <functional>
#include <string>

inline constexpr size_t kZRRuleMaxBoundaries = 100;

// Calls visit with each attachment's file name (empty when it has none),
// in order, until visit returns true; returns true when it did.
bool ZRRuleForEachAttachment(const char* header, const char* body,
                             const std::function<bool(const std::string& fileName)>& visit);

// True when the file name's extension (after its last '.') equals, case
// ignored, one of the entries of types (separated by blanks, ',' or ';').
bool ZRRuleIsRefusedType(const std::string& fileName, const char* types);
