// ZRHttpRequest: reads one HTTP/1.1 request of the mail-access program's
// web server, line by line as the socket hands them out, then its body,
// into a ZRHttpText (rows "COMMAND", "HEADER", "COOKIE", "DATA"); and the
// decoders the web pages share.
//
// Grammar (RFC 9112): a request line of two or three words split at runs
// of blanks (method, target and, unless the client speaks HTTP/0.9-like,
// the version "HTTP/<digits>.<digits>"), header lines "name:value" up to
// an empty line, then a body of "Content-Length" bytes or in chunks
// ("Transfer-Encoding: chunked", which the caller reads with ChunkSize).
// Methods (any case): "GET", "HEAD", "POST", "PROPFIND" and "OPTIONS" are
// served; the other methods of HTTP and WebDAV are known (kNotAllowed: the
// caller answers 405 with Allow); any other word leaves the method kNone
// (the caller answers 501). Neither reads a body. MethodOf is that one
// table of methods for both web front ends (the web host takes the same
// words, in capitals only).
//
// Limits and refusals (outside input is bounded before anything is kept):
// - a request line over kLineLimit octets (line end not counted): kFailed
//   with status 414; a header line over kLineLimit, or more than
//   kHeaderLimit header lines: 431;
// - a request line of one word or of more than three, or a version that
//   is not "HTTP/" digits "." digits: 400; a version whose major number
//   is not 1: 505;
// - a header line that begins with a blank (obsolete folding), has no
//   colon, or whose name is empty or not a token (a blank before the
//   colon, "Transfer-Encoding : chunked", among them); a NUL in a value:
//   400 (RFC 9112 5.1 and 5.2, RFC 9110 5.5);
// - a "Content-Length" that is not a plain decimal number, or two that
//   differ; a "Transfer-Encoding" beside a "Content-Length" (RFC 9112
//   6.1: a message framed two ways is refused, not guessed at); an
//   HTTP/1.1 request with no Host header or more than one: 400;
// - a transfer coding other than "chunked" alone: 501;
// - the body's length is checked by the caller against its own limit
//   (kBodyLimit, more for the sending page) before a byte of it is read,
//   and a chunked body's running total against the same limit.
// A urlencoded body ("DATA" rows) is split at '&' and '='; values are kept
// as received and decoded when read (Form).
//
// Decoders: percent escapes (with '+' as blank for forms), HTML escaping
// of text placed into pages (& < > " '), URL encoding of path texts placed
// into links, and the check of a page or message path: decoded once, "\"
// read as "/", then taken apart component by component; a component "..",
// or any NUL or control character anywhere, refuses the path; empty and
// "." components are dropped. A path that ended in a separator keeps one
// trailing "/" (a folder).
//
// Ownership: one object per request; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZRHttpText.h"

class ZRHttpRequest {
 public:
  // Octets of a request or header line, its line end not counted.
  static constexpr size_t kLineLimit = 8190;
  // A reader's buffer for one line of that length with CR LF and a NUL.
  static constexpr size_t kLineBuffer = kLineLimit + 3;
  static constexpr int kHeaderLimit = 100;
  static constexpr size_t kBodyLimit = 64 * 1024;

  enum class Method { kNone, kGet, kHead, kPost, kPropfind, kOptions, kNotAllowed };
  enum class State { kRequestLine, kHeaders, kBody, kDone, kFailed };

  ZRHttpRequest() = default;
  ZRHttpRequest(const ZRHttpRequest&) = delete;
  ZRHttpRequest& operator=(const ZRHttpRequest&) = delete;

  // The next line as read, line end included; complete: the line ended
  // (false for a piece cut at the reader's buffer). Returns the state:
  // kHeaders while headers follow, kBody when a body is announced, kDone
  // at the end of the headers without a body, kFailed (see Status).
  State AddLine(std::string_view line, bool complete);
  // The whole body, exactly BodyLength() bytes (or the decoded chunks of a
  // chunked body); kDone.
  State AddBody(std::string_view body);
  // The size of a chunk from its chunk-size line (hexadecimal, extensions
  // after ';' ignored, line end optional); false for anything else or a
  // size above 2^40.
  static bool ChunkSize(std::string_view line, uint64_t* size);
  // The method a word names, compared without case (kNone for any other
  // word); text: its name in capitals ("" for kNone).
  static Method MethodOf(std::string_view word, const char** text = nullptr);

  State GetState() const { return m_State; }
  // The refusal of a failed request: 400, 414, 431, 501 or 505.
  int Status() const { return m_iStatus; }
  Method GetMethod() const { return m_Method; }
  // The method's name in capitals ("" for an unknown word).
  const char* MethodText() const;
  // The target as it stands on the request line.
  const std::string& Target() const { return m_Target; }
  size_t BodyLength() const { return m_BodyLength; }
  // The body comes in chunks (BodyLength is then 0).
  bool Chunked() const { return m_bChunked; }
  // The request line named HTTP/1.1 (or a later 1.x).
  bool Http11() const { return m_bHttp11; }
  const std::string& Body() const { return m_Body; }

  // Values: the last row of that name, "" when none. Form decodes the
  // urlencoded value ('+' and percent escapes).
  std::string Header(const char* name);
  std::string Cookie(const char* name);
  std::string Form(const char* name);
  bool HasForm(const char* name);
  // Every cookie of that name, in the request's order (the browser sends
  // the one of the longest path first: two front ends on one host name may
  // each have set one).
  std::vector<std::string> Cookies(const char* name);
  ZRHttpText& Rows() { return m_Rows; }

 private:
  State Fail(int status) {
    m_iStatus = status;
    return m_State = State::kFailed;
  }
  State RequestLine(std::string_view line);
  State Version(std::string_view word);
  State Header(std::string_view line);
  State EndOfHeaders();
  std::string Last(const char* name, const char* type, bool* found = nullptr);

  ZRHttpText m_Rows;
  State m_State = State::kRequestLine;
  int m_iStatus = 0;
  int m_iHeaders = 0;
  Method m_Method = Method::kNone;
  const char* m_pMethodText = "";
  std::string m_Target;
  bool m_bHasLength = false;
  bool m_bBadLength = false;
  bool m_bHttp11 = false;
  bool m_bChunked = false;
  int m_iHosts = 0;
  std::string m_TransferEncoding;
  size_t m_BodyLength = 0;
  std::string m_Body;
};

// Percent escapes decoded (a '%' without two hexadecimal digits stays as it
// is); with plusIsBlank a '+' becomes a blank (form values).
std::string ZRHttpDecodePercent(std::string_view text, bool plusIsBlank);
// Text made safe for HTML text and quoted attribute values.
std::string ZRHttpEscapeHtml(std::string_view text);
// Every byte outside the unreserved set and '/' percent-encoded.
std::string ZRHttpEncodeUrl(std::string_view text);
// A decoded path checked and cleaned (see above); false refuses it.
bool ZRHttpCheckPath(std::string_view decoded, std::string* clean);
// A form text, request target or request line fit for a log: the value of
// every "name=value" whose name holds "PASSWORD", "TOKEN" or "SESSION"
// (any case, after percent decoding; the passwords of the forms, the
// anti-forgery token, a session id) written "****", values ending at '&',
// '?', '#', a blank or a line end; and the password of a URL's user part
// ("scheme://user:****@host").
std::string ZRHttpMaskPasswords(std::string_view text);

// Lines of an HTTP dialogue (one or several: the request line, header
// lines, a form body, a response head) fit for a log: the value of every
// pair of a "Cookie" line and the first pair's of a "Set-Cookie" line, and
// the credentials after the scheme of "Authorization" and
// "Proxy-Authorization", written "****"; every other line (the request
// line, "Referer", "Origin", "Location", a form body) as
// ZRHttpMaskPasswords writes it. Names, attributes and line ends stay.
// This is the one rule the web server's transcripts follow.
std::string ZRHttpMaskCredentials(std::string_view text);

// The parts of a request target "/page?extra1?extra2", each decoded once;
// the page checked by ZRHttpCheckPath, extra1 refused when it holds a ".."
// component, NUL or a control character.
struct ZRHttpTarget {
  std::string page;    // "" for the root
  std::string extra1;
  std::string extra2;
};
bool ZRHttpSplitTarget(std::string_view target, ZRHttpTarget* out);
