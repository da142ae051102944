// ZRThreadHttp: the web server session of the mail-access program, one
// thread per accepted connection of an HTTP or HTTPS endpoint. It reads
// exactly one request (ZRHttpRequest: line, header and body limits, chunked
// bodies), signs the user in or finds the web session, chooses the page from
// the page table (ZRThreadHttp.cpp), answers and closes.
//
// Every answer is a whole response: status line, the header set with
// Content-Length and "Connection: close", the blank line, then the body
// (none for HEAD, which is otherwise served as GET; PROPFIND is served as
// GET too); a refusal's body is a short page naming its status. OPTIONS is answered with Allow and nothing else. Refusals: 400
// for a request that cannot be read (an empty connection, a bad request
// or header line, a bad chunk, a path with a ".." component or a control
// character, HTTP/1.1 without one Host), 403 for a page refused to another
// site or without the session's token, 405 with Allow for a method of HTTP
// this server serves nowhere and for a GET of a page that acts, 413, 414
// and 431 (lines over 8,190 octets), 501 for an unknown method or a
// transfer coding other than chunked, 503 beyond the connections one
// address may hold, 505 for an HTTP major version other than 1. Files are
// opened beneath the Html folder without following links.
//
// Slow clients: the request line and headers must arrive within "Http
// TimeOut Request" seconds of the accept (TLS handshake included), whatever
// the per-read time-out; past it the socket is shut down and the session
// ends (W3C status 408). One peer address holds at most "Http Maximum
// Clients Per Address" connections at once (0: no bound); the next is
// answered 503 and closed.
//
// Web sessions: users-table column 4 holds a digest of each session id of
// the user (ZRWebSession: several at once, of both front ends), each with
// its last use; a session lives "Session Life Time" seconds past its last
// use and each request refreshes it; a disabled account's id counts for
// nothing. The cookie is "QVSESSION=<id>; Path=/; HttpOnly;
// SameSite=Strict" (and Secure over TLS), with "QVWEBMAILUSER" beside it
// naming the user (in hexadecimal), whose row holds the id; every cookie
// of the name is tried (the web host on the same host name names its own
// so too); an empty cookie never matches; signing out ends that session
// alone; a password change ends the user's others. A password
// changed by another program ends the session (the users table is read
// again when its file changed, keeping the sessions of unchanged
// passwords). The administrator is the user whose
// name equals "Administrator Name" (ignoring case). Only failed password
// checks count towards a ban.
//
// Nothing acts on a read: GET, HEAD, PROPFIND and OPTIONS change no mail,
// setting or session. Sign-in and every page that changes something
// refuse an Origin or Referer naming another host; those that change
// mail, send, fetch, set a password, sign out, run an administration
// command or look up whois act on a POST alone that carries the session's
// anti-forgery token (Token(): derived from the session id, so a page of
// ours can carry it and a mail cannot know it) as the form field
// "QVTOKEN". Pages of the
// set get it through the template marker "[[Token]]".
//
// Signing out: every menu's "Sign out" is a small form that posts the
// token to "logout.html"; a read of that page shows the same form and ends
// nothing.
//
// Logs: the transcript's mask (ZRThreadProtocol::SetTranscriptMask, one
// switch for every line the session writes) hides passwords, tokens and
// session ids of forms, queries and header values (Referer and Origin
// among them), the values of cookies (sent and set) and Authorization
// credentials; a body that is no urlencoded form stands as its size. The
// W3C journal names the request's path without its query.
//
// The web mail pages are the handlers of ZRHttpWebMail.h; they read the
// request and answer through the public operations below.
//
// Ownership: auto-delete on the listener's thread manager; one thread.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRHttpRequest.h"
#include "ZRHttpTemplate.h"
#include "ZRHttpWebMailView.h"
#include "ZRMailboxLock.h"
#include "ZRSocketDeadline.h"
#include "ZRThreadProtocol.h"
#include "ZRTlsPairCheck.h"

class ZRLocalUsersPop3;
class ZRThreadManager;

class ZRThreadHttp : public ZRThreadProtocol {
 public:
  static constexpr const char* kCookieName = "QVSESSION";
  static constexpr const char* kUserCookieName = "QVWEBMAILUSER";
  // The methods of every page (OPTIONS and 405 answers).
  static constexpr const char* kAllow = "GET, HEAD, POST, OPTIONS, PROPFIND";
  static constexpr size_t kTemplateLimit = 1 << 20;
  // The policy of every page that shows a message or a part of one: nothing
  // of the mail may run, load or frame us.
  static constexpr const char* kMessagePolicy = "Content-Security-Policy: " ZR_MAIL_VIEW_POLICY "\r\n";

  explicit ZRThreadHttp(ZRThreadManager* manager);
  ~ZRThreadHttp() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}

  // Live HTTP sessions of the process.
  static int ClientCount();
  // The HTTPS pair: while TLS can be had, no password is taken over plain
  // HTTP from outside the loopback (ZRClearPasswords).
  static ZRTlsPair TlsPair();
  static const char* GetDefaultHtmlFile() { return "index.html"; }

  // --- the request, for page handlers ----------------------------------------------------
  ZRHttpRequest& Request() { return m_Request; }
  // The checked page name ("a/b.html"; a folder ends in "/"), the first
  // and second extra parts of the target (decoded; the first checked as a
  // path).
  const std::string& Page() const { return m_Target.page; }
  const std::string& Extra1() const { return m_Target.extra1; }
  const std::string& Extra2() const { return m_Target.extra2; }
  // Form field, decoded ("" when absent).
  std::string Form(const char* name) { return m_Request.Form(name); }
  bool IsPost() const { return m_Request.GetMethod() == ZRHttpRequest::Method::kPost; }
  // The signed-in user ("" when none), and the web session id ("" none).
  const std::string& User() const { return m_User; }
  const std::string& SessionId() const { return m_SessionId; }
  bool IsAdministrator() const { return m_bAdministrator; }
  // True unless an Origin or Referer header names a host other than Host.
  bool IsSameOrigin();
  // The session's anti-forgery token ("" without a web session), and
  // whether the request carries it (compared in constant time).
  std::string Token() const;
  bool HasToken();
  // The user's mailbox folder (created when missing); "" without user.
  std::string MailboxDirectory();
  // The Html folder the templates and static files are served from.
  const std::string& HtmlDirectory();
  // Ends every web session of the user except the current one (after a
  // password change).
  void EndOtherSessions(const std::string& user);

  // --- answers ---------------------------------------------------------------------------
  // The status line alone ("HTTP/1.1 %03d %s"), with its W3C record.
  bool WriteHttpFinal(int status, const char* reason);
  // Status line and the header set. fileName chooses the content type by
  // its extension; length > 0 adds Content-Length; the session cookie is
  // set when withSession and a session id is known. extra: further header
  // lines, each ending in CR LF (e.g. Content-Disposition). Every answer
  // operation returns false only when a write to the client failed.
  bool WriteHttpHeaderFile(int status, const char* reason, std::string_view fileName, int64_t length,
                           bool withSession, bool cacheable, std::string_view extra = {});
  // The same with the Content-Type value given.
  bool WriteHttpHeaderType(int status, const char* reason, std::string_view contentType, int64_t length,
                           bool withSession, bool cacheable, std::string_view extra = {});
  // A whole refusal (400, 403, 404, 405 ...) with a short page that names
  // its status.
  bool Refuse(int status, const char* reason, std::string_view extra = {});
  // The form carries a password field (sign-in, the password pages).
  bool CarriesPassword();
  // 403 with a page that sends the user to HTTPS; the password is not
  // looked at. Returns false (the request is done).
  bool RefuseClearPassword();
  // Body bytes after the headers (nothing goes out for HEAD).
  bool WriteBody(std::string_view data);
  // The template "<Html folder>/<page>" with its markers (and "[[Token]]",
  // empty without a session); status 200, or a 404 when the template is
  // missing. withSession: the cookie is set; extra: further header lines.
  bool ServeTemplate(const std::string& page, ZRHttpPage data, bool withSession = true,
                     std::string_view extra = {});
  // A static file of the Html folder (cacheable, with its length), or 404.
  bool ServeStatic(const std::string& page);
  bool ServeNotFound();
  // "loginfailure.html"; count: one failed sign-in of the peer address.
  bool ShowLoginFailure(bool count);
  // The Content-Type line's value for a file name.
  static std::string ContentType(std::string_view fileName);
  // The date in HTTP form ("Mon, 14 Dec 2026 08:00:00 GMT").
  static std::string HttpDate(int64_t seconds);

 private:
  enum class Access { kAny, kUser, kAdmin };
  // What a page wants beyond its access: nothing; no foreign Origin or
  // Referer (kOrigin; kPostOrigin: and a POST, any other method 405); that
  // and the session's token on a POST (kTokenOnPost: other methods show
  // the page and act on nothing; kPostToken: other methods 405).
  enum class Guard { kNone, kOrigin, kPostOrigin, kTokenOnPost, kPostToken };
  struct PageRow;
  static const PageRow kPages[];

  bool StartChecks();
  bool TreatHttpProtocol();
  bool ReadRequest();
  bool ReadChunkedBody(size_t limit, std::string* body);
  bool TimedOut();
  void DrainInput();
  bool Guarded(Guard guard);
  // True on a POST; otherwise the 405 is sent.
  bool PostOnly();
  bool IsAttachmentLink();
  void SignIn();
  // The web session of one cookie's id: signed in as its row's user when
  // it is valid (the row enabled, used within "Session Life Time"), the
  // last use moved.
  // owner: the user the browser's name cookie names ("" for none).
  bool FindWebSession(ZRLocalUsersPop3& users, const std::string& owner, const std::string& cookie);
  // The user the request's name cookie names; "" for none.
  std::string UserOfCookie();
  // The name cookie's value for m_User.
  std::string UserCookieValue() const;
  bool Dispatch();
  bool OtherPage();
  void W3C(const char* method, const char* status);

  // Page operations of the table.
  bool NewWebSession();
  bool ServePlain();
  bool ServeWithoutSession();
  bool ShowIndex();
  bool AnswerOptions();
  bool LoginPage();
  bool AdminCommand();
  // The overview and services pages: each service's state and the outcome
  // of the last command.
  bool AdminServicesPage();
  bool XmlStatistics();
  bool WhoIsPage();
  bool Logout();

  bool ServeFile(const std::string& page, bool binary, const ZRHttpPage* data, bool withSession,
                 std::string_view extra = {});

  ZRHttpRequest m_Request;
  ZRHttpTarget m_Target;
  std::string m_User;
  std::string m_SessionId;
  std::string m_Method;
  std::string m_Uri;
  std::string m_Html;
  std::string m_Mailbox;
  ZRMailboxLock::Use m_MailboxHold;  // m_Mailbox's name, for this request
  bool m_bAdministrator = false;
  bool m_bNonMsie = false;
  bool m_bOpened = false;
  bool m_bExpireCookie = false;
  bool m_bRefused = false;         // a limit refused the request unread
  bool m_bSignedIn = false;        // the form's password check passed
  bool m_bHead = false;            // HEAD: headers only
  bool m_bHeadersSent = false;
  bool m_bCountedPeer = false;     // counted among its address's connections
  std::string m_Peer;
  ZRSocketDeadline m_Deadline;     // the request line and headers
  uint64_t m_iContentBytes = 0;    // bytes written after the head: the transcript has their count
  std::unique_ptr<char[]> m_pLine;

  static std::atomic<int> s_httpClients;
};
