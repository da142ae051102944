// CZRWebHandler: the request handler of the web front end's pages: one
// object per request, which reads the request's cookies and form fields,
// decides whether the page needs a session and whether the request has
// one (signing the user in when it posts a user name and password), and
// then answers the page's replacement tags (CZRWebHandlerTags.cpp).
//
// Sessions (the users table's Session ID and Session Time, kept by
// libZRLibDyn.so):
// - the request's user is the posted "QVUSERNAME", else the cookie's, without
//   blanks around it (ZRLocalUsersPop3::LoginName); a "QVSESSION" cookie
//   counts only for that user's row (FindSession with the user), so no one
//   can present another user's id, or an id without a user, and only when
//   this front end issued it (ZRWebSession: the mail-access service's id in
//   its own cookie of the same name signs in nowhere here);
//   every "QVSESSION" cookie the browser sends is tried (the mail-access
//   service's web mail on the same host name names its own so too), the
//   first valid one is the session;
// - a password is read only from a POST body, never from a query string;
// - a sign-in makes a fresh id and sets both cookies (HttpOnly,
//   SameSite=Strict, the page folder's path, Secure under HTTPS); only
//   the sign-out pages' own POST (with the token) deletes them: no read
//   (the sign-in and failure pages, a refusal, a link or an image naming
//   any page) touches a cookie the browser holds;
// - pages are classed by their file's base name, never by the rest of the
//   URL path: the sign-in and failure pages, the password pages and the
//   tunnel pages are public, every other page (logout pages included)
//   needs a session, and a page whose name holds "admin" needs the
//   administrator;
// - a request that needs a session and has none gets a redirect to the
//   failure page (302, 303 after a POST).
// Pages behind a session are sent "Cache-Control: no-store".
//
// Nothing acts on a read: a request that would change something or reach
// out (a message deleted or put in spam, mail sent or collected, a
// password, the automatic reply or the forward address, an upload removed,
// a whois look-up, and for the administrator a setting, a table's add,
// modify, delete, save or load, a service stopped or started, the session
// ended; see kActingPages) acts
// only on a POST that carries the session's anti-forgery token ("QVTOKEN",
// ZRWebFormToken) besides coming from our own site. The same request as GET
// or HEAD gets 405 with "Allow: POST" and changes nothing (no sign-in is
// even tried), except on the sign-out pages, whose read shows the form that
// signs out (a link to them in a mail ends nothing, and empties no folder),
// and the whois result, whose read shows the page and asks no server; a
// POST without the right token gets 403. The pages' forms carry the token
// (the tag Token, and the forms the page builders write, which read it from
// the response: ZRWebResponse::FormToken). An upload's multipart body
// carries it as a form field of its own, checked by the tag that stores it.
//
// Per-user web data lives in <installation>/WebData/{Attach,Incoming,Outgoing}/
// <the user's name as the users table stores it>, never under a folder
// the web server serves.
//
// Ownership: made by GetAtlHandlerByName, ended by Release; one thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRLoginDelay.h"
#include "ZRWebRequestHandlerBase.h"

class ZRMessage;

class CZRWebHandler : public ZRWebRequestHandlerBase {
 public:
  static constexpr int kColumns = 256;
  static constexpr size_t kNameLimit = 287;
  // The "QVSESSION" cookies of one request that are tried.
  static constexpr size_t kSessionCookies = 8;

  // How a page is guarded, by its base name.
  enum class PageClass { kPublic, kSession };
  static PageClass ClassOf(std::string_view baseName);
  // The three sign-out pages (logout.srf, settings_logout.srf,
  // admin_logout.srf), by base name without case.
  static bool IsSignOutPage(std::string_view baseName);
  // The base name of a URL path ("index.srf" of "/zrweb/index.srf").
  static std::string BaseName(std::string_view path);
  // "INBOX\123.in" or "a/b/123.in" into folder and message.
  static void SplitName(std::string_view value, std::string* folder, std::string* message);

  CZRWebHandler();
  ~CZRWebHandler() override;

  bool RenderTag(std::string_view name, ZRWebResponse* response) override;

  // The request's fields, as the tags read them.
  struct Fields {
    std::string info;
    std::string method, pathInfo, pathTranslated, baseName;
    std::string user, password, sessionId;  // sessionId: the one that is valid
    std::vector<std::string> sessionIds;     // every "QVSESSION" cookie, in order
    std::string folder, message, format, action, attachment;
    std::string page;  // QVPAGE: the message list's page
    std::string offsetText;
    int offset = 0;
    std::string newFrom, newTo, newCopy, newSubject, newBody;
    std::string whoisAddress, whoisServer, whoisParameter1, whoisParameter2;
    std::string logFile;
    std::string dataSet, dataKey, dataAction;
    std::string removeAttachment;
    std::string token;
    std::string replyMessage, replyEnabled, forwardEmail;
    std::string settingAction, settingFile, settingLabel, settingValue;
    int columnCount = 0;
    std::array<std::string, kColumns> columns;
    bool needsSession = true;
    bool loggedIn = false;
    bool administrator = false;
    bool signingOut = false;  // a sign-out page's own POST, token checked
  };
  const Fields& RequestFields() const { return m_Fields; }

  // Test hook: the folder that holds the per-user web data folders.
  static void SetWebDataFolder(const std::string& folder);

 protected:
  int ValidateAndExchange() override;
  // The data server did not answer a call of this request (its calls
  // counted from the request's start).
  std::string Unavailable() override;

 private:
  friend struct CZRWebTagTable;

  void ReadCookies();
  void ReadForm();
  void StoreField(const std::string& name, const std::string& value);
  void SignIn();
  // The first "QVSESSION" cookie that is the user's valid session: it
  // becomes the request's session and is refreshed.
  bool FindOwnSession();
  // Before every check of a password (the sign-in, both change pages): the
  // attempt's turn in the address's run (ZRLoginAttempt). True when the
  // password may be looked at now; false when the host serves the request
  // again at its turn (nothing this serving sends goes out) or the wait
  // ended early. The attempt is then ended by the check's result.
  bool TakeLoginTurn(const std::string& name);
  void PassedCheck();
  void FailedCheck();
  // The failure page of the guard (the cookies stay).
  void RefuseTo(const char* failurePage);
  bool AfterPost() const;
  // True when the request would change something (see above).
  bool Acts() const;
  // The user's name as the users table stores it ("" when no row has it).
  std::string StoredUserName();
  // <web data>/<kind>/<stored user>, made when missing; "" when the user
  // has no row or the name is no single path component.
  std::string UserFolder(const char* kind);
  void EmptyUserFolder(const char* kind);

  // Tag guards: true when the request may go on; else redirected.
  bool GuardSession();
  bool GuardSettings();
  bool GuardAdmin();

  void WriteText(ZRWebResponse* response, std::string_view text);
  void WriteEscaped(ZRWebResponse* response, std::string_view text);
  void WriteLine(ZRWebResponse* response, std::string_view text);  // a password page's result line
  void Redirect(const std::string& target);
  ZRMessage& RepliedMessage();
  // True when the request's folder and message name a message of the user.
  bool RepliedFound();
  // The bytes of the replied message's file ("" when there is none), read
  // once without following a link put in its place.
  const std::string& RepliedText();

  // The tags.
  bool OnInfo(ZRWebResponse* r);
  bool OnConstant(ZRWebResponse* r, const char* text);
  bool OnDoChangePasswordResult(ZRWebResponse* r);
  bool OnDoChangePasswordSetting(ZRWebResponse* r);
  bool ChangePassword(ZRWebResponse* r, bool fromSetting);
  bool OnMessageMail(ZRWebResponse* r);
  void WriteMessageActions(ZRWebResponse* r);
  bool OnNewMessageBody(ZRWebResponse* r);
  bool OnNewMessageReplied(ZRWebResponse* r);
  bool OnLogout(ZRWebResponse* r);
  bool OnAdminLogout(ZRWebResponse* r);
  bool OnSignOut(ZRWebResponse* r);
  bool OnListOfVariables(ZRWebResponse* r);
  bool OnListOfCookies(ZRWebResponse* r);
  bool OnActionResult(ZRWebResponse* r);
  bool OnServiceAction(ZRWebResponse* r, bool smtp);
  bool OnServiceState(ZRWebResponse* r, bool smtp, bool image);
  bool OnNewMessageFrom(ZRWebResponse* r);
  bool OnNewMessageTo(ZRWebResponse* r);
  bool OnNewMessageSubject(ZRWebResponse* r);
  bool OnMessageSent(ZRWebResponse* r, bool html);
  bool OnWhoIsResult(ZRWebResponse* r);
  bool OnHttpTunnel(ZRWebResponse* r);
  bool OnReplyMessageSet(ZRWebResponse* r);
  // The user's files (CZRWebHandlerFiles.cpp).
  bool OnUpLoadingFile(ZRWebResponse* r);
  bool OnShowUploadedFiles(ZRWebResponse* r);
  bool OnAttachment(ZRWebResponse* r);

  Fields m_Fields;
  uint64_t m_Unanswered = 0;  // the thread's unanswered data-server calls when the request began
  ZRMessage* m_pReplied = nullptr;
  bool m_bRepliedLoaded = false;
  bool m_bRepliedFound = false;
  std::string m_RepliedText;
  bool m_bRepliedTextRead = false;
  std::string m_StoredUser;
  bool m_bStoredUserKnown = false;
  std::unique_ptr<ZRLoginAttempt> m_pLoginAttempt;  // this request's password check
};
