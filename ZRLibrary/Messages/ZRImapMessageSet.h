// ZRImapMessageSet: the message set of an IMAP command (RFC 3501
// sequence-set: "1,3:5,7:*") resolved against a session's snapshot of the
// selected mailbox, by sequence number or by UID.
//
// Parse reads the set (ParseUID's grammar: nz-numbers of 32 bits, "*",
// ranges in either order; no limit on the number of ranges beyond the
// command line's). Resolve turns it into positions of the snapshot:
//   by sequence number  "*" is the number of messages; n:m equals m:n; a
//                       number above the number of messages makes the set
//                       invalid (the command is answered BAD); "*" in an
//                       empty mailbox names nothing;
//   by UID              "*" is the highest UID; a range names the messages
//                       whose UIDs lie in it, UIDs without a message are
//                       skipped, so n:* always names the last message, even
//                       when n lies above every UID.
// Contains answers the same question for one number (SEARCH's keys).
//
// Plain data; one object per command; thread-safe as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ZRImapCommand.h"
#include "ZRMailStore.h"

class ZRImapMessageSet {
 public:
  // False for a malformed set (the set is then empty).
  bool Parse(std::string_view text);

  const ZRImapSet& Ranges() const { return m_Ranges; }
  bool Empty() const { return m_Ranges.empty(); }

  // True when value lies in the set, "*" standing for largest.
  bool Contains(uint64_t value, uint64_t largest) const;

  // The positions (0-based, ascending, each once) of the snapshot's
  // messages the set names. The snapshot is in ascending UID order. False
  // only by sequence number, when a number lies above the message count.
  bool Resolve(const std::vector<ZRMailStore::Item>& snapshot, bool byUid, std::vector<size_t>* positions) const;

 private:
  ZRImapSet m_Ranges;
};
