// ZRWebHostRequest: one FastCGI request handed to the web extension
// through a control block (ZRIsapi.h), and the host's own answers.
//
// What the host decides before the extension sees a request:
// - the page: the base name of the URL path (SCRIPT_NAME) must be one file
//   name of letters, digits, '.', '_' and '-', not starting with '.', ending
//   in ".srf", naming a regular file that lies inside the host's page folder
//   after every link is followed; that file is the page (PATH_TRANSLATED).
//   The web server's own idea of the file is never read. Anything else: 404;
// - the body: a Content-Length that is no plain decimal number gets 400; a
//   body over the extension's limit gets 413 before a byte of it is read;
//   the first 48 KiB are read ahead into the block.
// - the method: GET, HEAD and POST go to the extension; OPTIONS is answered
//   here (204 with "Allow: GET, HEAD, POST, OPTIONS"); a method of HTTP
//   that no page takes (PUT, DELETE, PATCH, TRACE, CONNECT, the WebDAV
//   ones: the table of ZRHttpRequest::MethodOf, taken in capitals only)
//   gets 405 with the same Allow; any other method 501, whatever the path.
//   A HEAD is answered as its GET, without the body.
// The host's answers are short fixed pages that name no path.
//
// The extension's answer: its status line and header block go out as the
// CGI "Status:" line and headers, once; a header block with a bare CR or LF
// or a NUL is refused (500), so no request text can add a header line.
//
// Held answers: an extension that asks the host to hold its answer until a
// time (kZRHseReqHoldAnswerUntil, before its headers) has its headers and
// body kept in memory; after Serve, HeldUntil() says until when and
// TakeHeld() gives the bytes, which the caller passes on at that time.
//
// Served again: an extension that asks to be served again at a time
// (kZRHseReqServeAgainAt, before its headers, the whole body read ahead)
// sends nothing now; after Serve, ServeAgainAt() says when, and the caller
// calls Serve again then: the extension gets the same request and body,
// and kZRHseReqServedAgain says it is that serving.
//
// One request, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ZRIsapi.h"

struct FCGX_Request;

class ZRWebHostRequest {
 public:
  static constexpr uint64_t kReadAhead = 48 * 1024;

  ZRWebHostRequest(FCGX_Request* request, const std::string& pageFolder, uint64_t maxBody)
      : m_pRequest(request), m_PageFolder(pageFolder), m_MaxBody(maxBody) {}

  // Answers the request, through the extension or on its own; the status
  // sent.
  int Serve(ZRHttpExtensionProcFn extension);

  // The page file of a URL path in the page folder (given with every link
  // resolved, no trailing '/'), or "" (see above).
  static std::string PageFile(const std::string& pageFolder, std::string_view urlPath);
  // A Content-Length value: true with *length for a plain decimal number.
  static bool ParseLength(const char* text, uint64_t* length);
  // True for header lines each ending in CR LF, with no other CR, LF or NUL.
  static bool HeaderBlockOk(std::string_view headers);
  // How the host takes a request method (see above).
  enum class MethodUse { kServed, kOptions, kNotAllowed, kUnknown };
  static MethodUse UseOf(std::string_view method);
  static constexpr const char* kAllow = "GET, HEAD, POST, OPTIONS";

  // The suite-clock time (ms) the answer is held until; 0: not held.
  int64_t HeldUntil() const { return m_HoldUntilMs; }
  std::string TakeHeld() { return std::move(m_Held); }
  // The suite-clock time (ms) to serve the request again at; 0: served.
  int64_t ServeAgainAt() const { return m_ServeAgainMs; }
  // Answers at once with a short page of the status (503: too many
  // requests of the client's address), without the extension.
  int Refuse(int status) { return SendError(status); }
  // What the request holds while it lives (its place among its address's
  // requests), freed with the object.
  void Keep(std::shared_ptr<void> held) { m_Kept = std::move(held); }

 private:
  // The answer's bytes to the client, or into the held answer.
  bool Put(const char* data, size_t size);
  static int GetServerVariable(ZRConnId conn, const char* name, void* buffer, uint32_t* size);
  static int WriteClient(ZRConnId conn, const void* buffer, uint32_t* bytes, uint32_t reserved);
  static int ReadClient(ZRConnId conn, void* buffer, uint32_t* size);
  static int ServerSupportFunction(ZRConnId conn, uint32_t request, void* buffer, uint32_t* size,
                                   uint32_t* dataType);
  const char* Param(const char* name) const;
  int SendError(int status);
  int SendOptions();

  FCGX_Request* m_pRequest;
  const std::string& m_PageFolder;
  uint64_t m_MaxBody;
  bool m_bHeadersSent = false;
  bool m_bHead = false;
  bool m_bFailed = false;
  int64_t m_HoldUntilMs = 0;
  std::string m_Held;
  int64_t m_ServeAgainMs = 0;
  int m_Servings = 0;
  bool m_bReadOn = false;  // the extension read beyond the read-ahead
  std::string m_Ahead;
  std::shared_ptr<void> m_Kept;
};
