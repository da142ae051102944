// ZRHttpWebMailView: one message shown as HTML (the "<message/>" marker),
// and the bytes of one of its attachments (an attachment link).
//
// The message is read through ZRMailParser's part tree. Each part, from the
// message down, writes its header lines "From:", "Reply-To:", "Cc:", "To:"
// and "Subject:" (RFC 2047-decoded) and "Date:", HTML-escaped, each with
// "<br />"; a part with a name (the name or filename parameter) writes its
// type and a link to it; then "<hr>" and its body:
//   - a multipart body: its parts in order; message/rfc822: the enclosed
//     message, shown like the outer one;
//   - an HTML part: decoded (base64, quoted-printable), converted from its
//     charset to UTF-8 and passed through ZRHtmlSanitiser without remote
//     images (a mail cannot make the reader's browser fetch anything, our
//     own action links included);
//   - another part encoded in base64: shown only when it is text/*;
//   - any other part: decoded, converted and escaped, each line with
//     "<br />".
// Nesting deeper than kMaxDepth levels is not shown; the log says "THT:
// Show Message Complex Exceed Levels".
//
// Attachment link: "/" + name + "?" + message path + "?" + offset, both
// texts URL-encoded (the name escaped in the link text), where the offset
// is the byte offset of the part's header in the message file. The same
// offset finds the part again for the download (Extract), which also
// wants the name to match (without case): a link can only name a part
// this view showed. Extract decodes base64 and quoted-printable bodies and
// gives other bodies as stored.
//
// Thread-safe. Write stops at the first failed write (false). Extract is
// false when the message holds no such part.
#pragma once

#include <cstdint>
#include <string>

#include "ZRHttpWebMailPaths.h"

class ZRHttpWebMailView {
 public:
  static constexpr int kMaxDepth = 20;

  static constexpr size_t kMaxMessage = 64u * 1024u * 1024u;

  // The bytes of a message file, read beneath the mailbox folder without
  // following links (relative: as ZRHttpWebMailPaths::Message gives it).
  static bool Load(const std::string& mailboxDir, const std::string& relative, std::string* data);
  // data: the message; messagePath: its path below the mailbox as links
  // give it ("INBOX/<name>").
  static bool Write(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath);
  static bool Extract(std::string_view data, const std::string& name, int64_t offset, std::string* bytes);

  // Body decoders, shared with the tests.
  static std::string DecodeBase64(std::string_view text);
  static std::string DecodeQuotedPrintable(std::string_view text);
};
