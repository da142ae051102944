// ZRThreadHttp: the web server session of the mail-access program, one
// thread per accepted connection of an HTTP or HTTPS endpoint. It reads
// exactly one request (ZRHttpRequest: line, header and body limits), signs
// the user in or finds the web session, chooses the page from the page
// table (ZRThreadHttp.cpp), answers and closes.
//
// Paths: the page name and the first extra part of the target are decoded
// once and checked component by component (ZRHttpCheckPath); a refused
// path is answered with the bare status line "HTTP/1.1 500 ". Files are
// opened beneath the Html folder without following links.
//
// Web sessions: users-table column 4 holds the session id (random hex),
// column 5 the last use; a session lives "Session Life Time" seconds past
// its last use and each request refreshes it. The cookie is
// "QVSESSION=<id>; Path=/; HttpOnly; SameSite=Strict" (and Secure over
// TLS); an empty cookie never matches; logout.html clears both columns.
// The administrator is the user whose name equals "Administrator Name"
// (ignoring case). Only failed password checks count towards a ban.
// Pages that change state refuse an Origin or Referer naming another host;
// the admin commands run only on POST.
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
#include "ZRThreadProtocol.h"

class ZRThreadManager;

class ZRThreadHttp : public ZRThreadProtocol {
 public:
  static constexpr const char* kCookieName = "QVSESSION";
  static constexpr size_t kTemplateLimit = 1 << 20;

  explicit ZRThreadHttp(ZRThreadManager* manager);
  ~ZRThreadHttp() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}

  // Live HTTP sessions of the process.
  static int ClientCount();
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
  // Body bytes after the headers.
  bool WriteBody(std::string_view data);
  // The template "<Html folder>/<page>" with its markers; status 200, or a
  // 404 when the template is missing. withSession: the cookie is set.
  bool ServeTemplate(const std::string& page, const ZRHttpPage& data, bool withSession = true);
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
  struct PageRow;
  static const PageRow kPages[];

  bool StartChecks();
  bool TreatHttpProtocol();
  bool ReadRequest();
  void DrainInput();
  void SignIn();
  bool Dispatch();
  bool OtherPage();
  void W3C(const char* method, const char* status);

  // Page operations of the table.
  bool NewWebSession();
  bool ServePlain();
  bool ServeWithoutSession();
  bool ShowIndex();
  bool LoginPage();
  bool AdminCommand();
  bool XmlStatistics();
  bool WhoIsPage();
  bool Logout();

  bool ServeFile(const std::string& page, bool binary, const ZRHttpPage* data, bool withSession);

  ZRHttpRequest m_Request;
  ZRHttpTarget m_Target;
  std::string m_User;
  std::string m_SessionId;
  std::string m_Method;
  std::string m_Uri;
  std::string m_Html;
  std::string m_Mailbox;
  bool m_bAdministrator = false;
  bool m_bNonMsie = false;
  bool m_bOpened = false;
  bool m_bExpireCookie = false;
  bool m_bRefused = false;         // a limit refused the request unread
  bool m_bSignedIn = false;        // the form's password check passed
  bool m_bHeadWritten = false;     // the response head is in the transcript
  uint64_t m_iContentBytes = 0;    // bytes written after it: the transcript has their count
  std::unique_ptr<char[]> m_pLine;

  static std::atomic<int> s_httpClients;
};
