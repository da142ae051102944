// ZRIsapi.h: the extension interface between the web host (ZRWebHost) and
// the web extension it loads (libZRWebIsapi.so): one control block per
// request, the version record the extension fills once, and the three entry
// points the extension exports.
//
// The host accepts a request, fills a ZRExtensionControlBlock and calls
// HttpExtensionProc on the same thread; the extension reads the request
// through the block (the first cbAvailable bytes of the body are in lpbData,
// the rest come through ReadClient), sends the status line and headers once
// through ServerSupportFunction(kZRHseReqSendResponseHeaderEx) and the body
// through WriteClient, then returns kZRHseStatusSuccess. The block and every
// text it points to live until HttpExtensionProc returns.
//
// Plain C types only, fixed widths, C linkage: the host and the extension
// agree on this header and nothing else.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's handle of one request, opaque to the extension.
typedef void* ZRConnId;

enum {
  kZRHseStatusSuccess = 1,
  kZRHseStatusSuccessAndKeepConn = 2,
  kZRHseStatusPending = 3,
  kZRHseStatusError = 4,
};

// Requests of ServerSupportFunction.
enum {
  // buffer: a ZRHseSendHeaderExInfo; size, dataType unused.
  kZRHseReqSendResponseHeaderEx = 1016,
  // The extension is done with an asynchronous request (accepted, unused:
  // requests run synchronously).
  kZRHseReqDoneWithSession = 4,
  // An I/O-completion routine (accepted, never called: reads are synchronous).
  kZRHseReqIoCompletion = 1005,
  // The suite's own: hold the answer until a time. buffer: an int64_t, the
  // suite's clock in milliseconds (zr::sys::NowMs); before the headers
  // only. The host keeps what the extension sends and passes it on then,
  // from a thread of its own, so the request's thread serves the next
  // request at once (a failed sign-in's answer waits without holding one of
  // the host's few threads). 0 when the host cannot: the extension waits.
  kZRHseReqHoldAnswerUntil = 0x5A520001,
  // The suite's own: serve this request again at a time instead of
  // answering it now. buffer: an int64_t, the suite's clock in
  // milliseconds; before the headers only, and only while the whole body
  // lies in the read-ahead. The host keeps the request, with the body it
  // read, and hands it to the extension again then, on one of its request
  // threads; whatever the extension sends meanwhile is dropped. A request
  // whose client left by then is ended unanswered. So a sign-in waits for
  // its turn before its password is looked at, without holding a thread.
  // 0 when the host cannot: the extension waits itself.
  kZRHseReqServeAgainAt = 0x5A520002,
  // The suite's own: 1 when this serving is the one asked for by
  // kZRHseReqServeAgainAt; buffer unused.
  kZRHseReqServedAgain = 0x5A520003,
};

// Flags of TerminateExtension.
enum {
  kZRHseTermAdvisoryUnload = 1,
  kZRHseTermMustUnload = 2,
};

// Filled by GetExtensionVersion.
typedef struct ZRHseVersionInfo {
  uint32_t dwExtensionVersion;     // major << 16 | minor
  char lpszExtensionDesc[256];
  // Request bodies longer than this are refused by the host with 413
  // before a byte is read (0: no limit of the extension's).
  uint64_t maxRequestBytes;
} ZRHseVersionInfo;

typedef struct ZRHseSendHeaderExInfo {
  const char* pszStatus;   // "200 OK"
  const char* pszHeader;   // header lines, each ending in CR LF, without the empty line
  uint32_t cchStatus;
  uint32_t cchHeader;
  int fKeepConn;           // ignored: the host never keeps a connection
} ZRHseSendHeaderExInfo;

typedef struct ZRExtensionControlBlock {
  uint32_t cbSize;             // sizeof(ZRExtensionControlBlock)
  uint32_t dwVersion;
  ZRConnId ConnID;
  uint32_t dwHttpStatusCode;   // the status the extension sent (for the host's log)
  char lpszLogData[80];
  const char* lpszMethod;          // "GET", "POST", ...
  const char* lpszQueryString;     // without the '?', "" when none
  const char* lpszPathInfo;        // the URL path of the page ("/zrweb/index.srf")
  const char* lpszPathTranslated;  // the page file in the host's page folder
  uint64_t cbTotalBytes;           // the body's length (Content-Length)
  uint64_t cbAvailable;            // bytes of it already in lpbData
  const uint8_t* lpbData;
  const char* lpszContentType;     // "" when none

  // A request variable by its CGI name ("HTTP_COOKIE", "HTTP_HOST",
  // "HTTPS", "REMOTE_ADDR", ...): copies it with its NUL into buffer and
  // sets *size to that length; 0 when unknown (*size 0) or the buffer is too
  // small (*size then the size needed).
  int (*GetServerVariable)(ZRConnId conn, const char* name, void* buffer, uint32_t* size);
  // Writes *bytes bytes of the body; 0 when the client is gone.
  int (*WriteClient)(ZRConnId conn, const void* buffer, uint32_t* bytes, uint32_t reserved);
  // Reads up to *size bytes of the body beyond lpbData; *size becomes the
  // count read (0 at the end). 0 on a read error.
  int (*ReadClient)(ZRConnId conn, void* buffer, uint32_t* size);
  int (*ServerSupportFunction)(ZRConnId conn, uint32_t request, void* buffer, uint32_t* size,
                               uint32_t* dataType);
} ZRExtensionControlBlock;

// The entry points of the extension, looked up by these names.
typedef int (*ZRGetExtensionVersionFn)(ZRHseVersionInfo* version);
typedef uint32_t (*ZRHttpExtensionProcFn)(ZRExtensionControlBlock* ecb);
typedef int (*ZRTerminateExtensionFn)(uint32_t flags);

#ifdef __cplusplus
}
#endif
