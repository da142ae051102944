// ZRWireText: a stored message as the access protocols put it on the wire.
//
// Mail protocols carry lines that end in CR LF (RFC 5322 2.3, RFC 3501
// 2.3.4, RFC 1939 3), while a message file may hold bare LF line ends: one
// copied into the store by hand, imported, or appended by a client that
// sent LF. Whatever the file holds, every sender of the suite (IMAP FETCH,
// POP3 RETR and TOP) sends each line feed not preceded by a carriage
// return as CR LF and everything else as it is stored; and every size it
// announces (RFC822.SIZE, a literal's count, BODYSTRUCTURE's octets, POP3
// LIST and STAT) counts those octets. This is the one place that rule is
// written: a wire size is the file's size plus its bare line feeds.
//
// A lone CR stays as it is (it is data, as the POP3 transfer treats it).
// Functions take pieces of any size: crBefore says whether the byte just
// before the piece (the end of the previous one) was a CR, so a CR LF cut
// in two is one line end.
//
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The line feeds of data not preceded by a carriage return.
uint64_t ZRBareLineFeeds(std::string_view data, bool crBefore = false);

// Appends data to out in its wire form (each bare LF as CR LF).
void ZRAppendWireText(std::string& out, std::string_view data, bool crBefore = false);

// data in its wire form (data itself, copied, when it has no bare LF).
std::string ZRWireText(std::string_view data);
