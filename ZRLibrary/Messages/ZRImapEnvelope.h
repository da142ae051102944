// ZRImapEnvelope: the IMAP envelope of a message header (RFC 3501 section
// 7.4.2), written once here for every answer that carries one: the
// BODYSTRUCTURE of an enclosed message and FETCH ENVELOPE.
//
// The envelope lists date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to and message-id, each from the first field of that name,
// unfolded (the CR LF before a continuation line removed) and trimmed; the
// address fields are parsed as RFC 5322 address lists (display names,
// source routes, groups), and sender and reply-to fall back on from when
// they are absent or empty. Texts go out through ZRImapString, so quotes,
// backslashes, 8-bit bytes and control characters never break the answer.
// Encoded words stay as they stand (clients decode them).
//
// The input is the header's bytes, from its first line up to (and
// possibly including) the blank line that ends it; nothing after a blank
// line is read. Work is linear in the header's length; malformed address
// text is skipped up to the next comma, never refused.
//
// Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ZRImapEnvelope {
 public:
  // One entry of an address list: a mailbox, or the start (name set,
  // groupStart) or end (groupEnd) of a group.
  struct Address {
    std::string name;     // display name (empty: none)
    std::string route;    // source route "@a,@b" (empty: none)
    std::string mailbox;  // local part
    std::string host;     // domain
    bool hasName = false;
    bool groupStart = false;
    bool groupEnd = false;
  };

  // Appends the parenthesised envelope of the header.
  static void Append(std::string& out, std::string_view header);

  // The first field called name (without case): its unfolded value with
  // leading and trailing blanks removed. False when the header has none.
  static bool FindField(std::string_view header, std::string_view name, std::string& value);

  // Parses an address-list value.
  static std::vector<Address> ParseAddressList(std::string_view text);

  // Appends an address list: "(" addresses ")", or NIL when it holds none.
  static void AppendAddresses(std::string& out, const std::vector<Address>& list);
};
