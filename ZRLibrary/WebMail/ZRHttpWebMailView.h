// ZRHttpWebMailView: one message shown as HTML, and the bytes of one of its
// attachments (an attachment link). The one message view of both web
// front ends: the mail-access service's HTTP server (the "<message/>"
// marker) and the web host's message page; each writes its own links.
//
// The message is read through ZRMailParser's part tree. Each part, from the
// message down, writes its header lines "From:", "Reply-To:", "Cc:", "To:"
// and "Subject:" (RFC 2047-decoded) and "Date:", HTML-escaped, each with
// "<br />"; a part offered for download (ZRMailAttachments: a name, an
// attachment disposition, or a type other than text) writes its type and a
// link to it; then "<hr>" and its body:
//   - a multipart body: its parts in order; message/rfc822: the enclosed
//     message, shown like the outer one;
//   - an HTML part: decoded (base64, quoted-printable), converted from its
//     charset to UTF-8 and passed through ZRHtmlSanitiser without remote
//     images (a mail cannot make the reader's browser fetch anything, our
//     own action links included);
//   - a text part: decoded, converted and escaped, each line with "<br />";
//   - any other part: nothing beyond its link.
// Nesting deeper than kMaxDepth levels is not shown; the log says so with
// the caller's line ("THT: Show Message Complex Exceed Levels" by default).
//
// Attachment link: the caller's (Links), by default "/" + file name + "?" +
// message path + "?" + offset, both texts URL-encoded (the name escaped in
// the link text), where the file name
// is the part's cleaned name (one safe path component, "part-<section>.<ext>"
// for a part without any) and the offset the byte offset of the part's
// header in the message file. The same offset finds the part again for the
// download (Extract), which also wants the file name to match (without
// case): a link can only name a part this view offered. Extract gives the
// decoded body (ZRMailAttachments::Body).
//
// Thread-safe. Write stops at the first failed write (false). Extract is
// false when the message holds no such part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ZRHttpWebMailPaths.h"

class ZRHttpWebMailView {
 public:
  static constexpr int kMaxDepth = 20;

  static constexpr size_t kMaxMessage = 64u * 1024u * 1024u;

  // The bytes of a message file, read beneath the mailbox folder without
  // following links (relative: as ZRHttpWebMailPaths::Message gives it).
  static bool Load(const std::string& mailboxDir, const std::string& relative, std::string* data);
  // How a view links its attachments: the href (URL-encoded, not yet
  // HTML-escaped) for a part's file name and offset; and the log line of a
  // nesting too deep.
  struct Links {
    std::function<std::string(const std::string& fileName, int64_t offset)> href;
    const char* deepLine = "THT: Show Message Complex Exceed Levels";
  };
  // data: the message; messagePath: its path below the mailbox as links
  // give it ("INBOX/<name>").
  static bool Write(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath);
  static bool Write(const ZRHttpWebMailSink& sink, std::string_view data, const Links& links);
  // The charset of the message's first text part ("" when none is named):
  // what the text view converts from.
  static std::string TextCharset(std::string_view data);
  static bool IsUtf8(std::string_view text);
  // A message as plain text labelled with what its bytes are: converted to
  // UTF-8 from the charset of its first text part, else left as it is; the
  // charset label to send ("utf-8", or "iso-8859-1" for bytes that are no
  // UTF-8).
  static std::string PlainText(std::string* data);
  // The value of a download's Content-Disposition: "attachment", an ASCII
  // file name and the whole name as RFC 5987 UTF-8.
  static std::string Disposition(const std::string& fileName);
  // The offered part at offset named fileName: its bytes and its type.
  static bool Extract(std::string_view data, const std::string& fileName, int64_t offset, std::string* bytes,
                      std::string* contentType = nullptr);
};
