// ZRReceiptField: the header field "X-Ova-Smtp-Receipt", which once carried
// the service's own request for a receipt inside the message text. A
// request now travels outside the text, in the queue entry's envelope that
// only the SMTP session writes (ZRReturnReceipt.h), so the field means
// nothing in any text: where it turns up (a fetched message, a file placed
// in a queue folder, a re-queued or attached text) it is a forgery or a
// leftover. It is ignored everywhere, and every path that stores or sends
// text drops it through this one check: the SMTP session, the outbound
// mailer, remote retrieval, the import, the automatic-mail composer (its
// templates, attached and quoted texts, so transfers, forwards, notices
// and web mail).
//
// What counts as the field: a header line whose name is the field's in any
// letter case, with or without blanks before the colon
// ("x-ova-smtp-receipt :"), together with its continuation lines (RFC 5322
// 2.2.3 folding: the lines after it that begin with a blank or a tab).
//
// Filter: one object per text, used one of two ways. Keep: fed the header
// part line by line (or piece by piece, as streams hand out long lines),
// it says whether a piece stays. Feed and End: fed the whole text in
// chunks of any size, they give it back without the field; only the header
// at the start of the text (up to the first empty line) is looked at, line
// ends may be CR LF or LF and are kept as they are, the body passes as it
// is.
//
// Pure and thread-safe (each filter object belongs to one caller).
#pragma once

#include <string>
#include <string_view>

class ZRReceiptField {
 public:
  // The field's name, without its colon.
  static constexpr std::string_view kName = "X-Ova-Smtp-Receipt";

  // Whether a header line (without its line end) begins the field.
  static bool Begins(std::string_view line);

  // One piece of a header: lineStart when it begins a line. False when the
  // piece belongs to the field (its first line, a continuation line, or
  // the rest of a long line of either).
  bool Keep(std::string_view piece, bool lineStart);

  // Appends to out what stays of one chunk of a text; End after the last.
  void Feed(std::string_view chunk, std::string& out);
  void End(std::string& out);
  // Whether a field was dropped so far.
  bool Dropped() const { return m_bDropped; }

 private:
  // One whole header line (its end included, if any) of a fed text.
  void TakeLine(std::string& out);

  bool m_bDropping = false;
  bool m_bInHeader = true;
  bool m_bDropped = false;
  std::string m_Line;  // the header line being gathered
};
