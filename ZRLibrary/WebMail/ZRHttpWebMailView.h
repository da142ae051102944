// ZRHttpWebMailView: one message shown as HTML, and the bytes of one of its
// attachments (an attachment link). The one message view of both web
// front ends: the mail-access service's HTTP server (the "<message/>"
// marker) and the web host's message page; each writes its own links.
//
// The message is read through ZRMailParser's part tree and written one
// level at a time (WriteLevel): a part writes its header lines "From:",
// "Reply-To:", "Cc:", "To:" and "Subject:" (RFC 2047-decoded) and "Date:",
// HTML-escaped, each with "<br />"; a part offered for download
// (ZRMailAttachments: a name, an attachment disposition, or a type other
// than text) writes its type and a link to it; then "<hr>" and its body:
//   - a multipart body: its parts in order, each one level down; of a
//     multipart/alternative only the richest part the view can show (RFC
//     2046 5.1.4: the last of type text/plain, text/html, multipart or
//     message/rfc822; the last part when none is); message/rfc822: the
//     enclosed message, shown like the outer one;
//   - an HTML part: decoded (base64, quoted-printable), converted from its
//     charset to UTF-8 and passed through ZRHtmlSanitiser without remote
//     images (a mail cannot make the reader's browser fetch anything, our
//     own action links included);
//   - a text part: decoded, converted and escaped, each line with "<br />";
//   - any other part: nothing beyond its link.
// The message's own header lines, which the server writes, stand in a
// block of their own ("<div class=\"mailhead\">"); everything else of the
// mail sits in a box that clips what it draws ("<div class=\"mailbody\">"
// with its clipping style inline), so nothing of the mail can cover the
// page around it, those header lines included.
// A level deeper than kMaxDepth is not shown (the log says so with the
// caller's line, "THT: Show Message Complex Exceed Levels" by default), and
// the levels above it end there (kTooDeep): what was written stays.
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
#include <vector>

#include "ZRHttpWebMailPaths.h"

class ZRMailItem;

// The policy every page that shows a message or a part of one sends, in
// both front ends: nothing of the mail may run, load from elsewhere, embed
// or frame anything, nor be framed by another site; the page's own images
// and style sheets (the web host links its own) and inline styles stay.
#define ZR_MAIL_VIEW_POLICY \
  "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'self'"

class ZRHttpWebMailView {
 public:
  static constexpr int kMaxDepth = 20;
  // The style of the box the mail sits in: whatever it draws stays inside.
  static constexpr const char* kBoxStyle =
      "position:relative;overflow:hidden;contain:paint;isolation:isolate;z-index:0";

  // How a level of the view ended.
  enum class Walk { kDone, kTooDeep, kFailed };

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
    // How the view goes one level down (a shown part of a multipart, the
    // message of a message/rfc822); unset: WriteLevel of that part.
    std::function<Walk(const ZRMailItem* part, int depth)> descend;
  };
  // data: the message; messagePath: its path below the mailbox as links
  // give it ("INBOX/<name>").
  static bool Write(const ZRHttpWebMailSink& sink, std::string_view data, const std::string& messagePath);
  static bool Write(const ZRHttpWebMailSink& sink, std::string_view data, const Links& links);
  // One level: the part node of the parsed message data (ZRMailParser's
  // data), at nesting depth depth (0: the message). The message's level
  // also writes the header block and the box (see above).
  static Walk WriteLevel(const ZRHttpWebMailSink& sink, std::string_view data, const ZRMailItem* node, int depth,
                         const Links& links);
  // The parts of a multipart or message/rfc822 node the view shows, in
  // order (see above); none for a leaf.
  static std::vector<const ZRMailItem*> ShownParts(const ZRMailItem* node);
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
