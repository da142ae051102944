// The replacement tags of the web front end's pages (see CZRWebHandler.h):
// the tag table, the guards, and the tags whose work is done here; the
// others hand the request's fields to libZRLibDyn.so.
//
// Everything a tag writes that came from a request, a table, a mail or a
// file is HTML-escaped, and query values in redirect targets are
// percent-encoded; password fields, the session id and the anti-forgery
// token are shown as "****".
//
// Beyond the tags of the page set's first design: Token (the session's
// anti-forgery token for the pages' own forms), NewMessageBody (the quoted
// text of the message a reply answers), NewMessageReplied (the hidden
// fields naming that message, so the reply goes out with In-Reply-To and
// References) and SignOut (a sign-out page's form, or the word that the
// session ended).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "CZRWebHandler.h"
#include "ZRDirList.h"
#include "ZRDirectory.h"
#include "ZRFileSys.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailReply.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibDyn.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLibTrace.h"
#include "ZRMessage.h"
#include "ZROpenBeneath.h"
#include "ZRReplyWhoIs.h"
#include "ZRRtlEdit.h"
#include "ZRServiceHost.h"
#include "ZRServiceStateText.h"
#include "ZRSys.h"

namespace {

// The fixed texts of the product (contact address and web places).
constexpr const char kMail[] = "mailto:contact@quillmere.invalid";
constexpr const char kSite[] = "https://www.quillmere.invalid/";
constexpr const char kWiki[] = "https://wiki.quillmere.invalid/";
constexpr const char kForum[] = "https://forum.quillmere.invalid/";
constexpr const char kFaq[] = "https://www.quillmere.invalid/faq/";
constexpr const char kNews[] = "news:quillmere.users";
constexpr const char kVersion[] = "4.9.07.020";
constexpr const char kFooter[] = "Quillmere Web Mail 4.9.07.020";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string Enc(const std::string& value) { return ZRHttpEncodeUrl(value); }

// Values the diagnostic tables never show: passwords, and the session id
// and its token (credentials; the cookie is HttpOnly for a reason).
bool MaskedName(std::string_view name) {
  std::string lower = Lower(name);
  return Contains(lower, "password") || Contains(lower, "session") || Contains(lower, "token");
}

}  // namespace

// The tag table: name, guard, and what the tag does.
struct CZRWebTagTable {
  enum class Guard { kNone, kSession, kSettings, kAdmin };
  struct Row {
    const char* name;
    Guard guard;
    bool (*run)(CZRWebHandler& h, ZRWebResponse* r);
  };
  static const Row kRows[];
  static const Row* Find(std::string_view name);
};

using Guard = CZRWebTagTable::Guard;
using H = CZRWebHandler;

const CZRWebTagTable::Row CZRWebTagTable::kRows[] = {
    {"Info", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnInfo(r); }},
    {"Mail", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kMail); }},
    {"Site", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kSite); }},
    {"Wiki", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kWiki); }},
    {"Forum", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kForum); }},
    {"Faq", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kFaq); }},
    {"News", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kNews); }},
    {"Version", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnConstant(r, kVersion); }},
    {"DoChangePasswordResult", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnDoChangePasswordResult(r); }},
    {"MenuButtons", Guard::kSession, [](H&, ZRWebResponse* r) { MenuButtons(r); return true; }},
    {"FormActionStart", Guard::kSession, [](H&, ZRWebResponse* r) { FormActionStart(r); return true; }},
    {"FormActionEnd", Guard::kSession, [](H&, ZRWebResponse* r) { FormActionEnd(r); return true; }},
    {"MessageList", Guard::kSession,
     [](H& h, ZRWebResponse* r) {
       ListMailFiles(r, h.m_Fields.user.c_str(), h.m_Fields.folder.c_str(), h.m_Fields.page.c_str());
       return true;
     }},
    {"MessageMail", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnMessageMail(r); }},
    {"Logout", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnLogout(r); }},
    {"AdminLogout", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnAdminLogout(r); }},
    {"ListOfVariables", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnListOfVariables(r); }},
    {"ListOfCookies", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnListOfCookies(r); }},
    {"ActionResult", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnActionResult(r); }},
    {"SmtpAction", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceAction(r, true); }},
    {"Pop3Action", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceAction(r, false); }},
    {"SmtpState", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceState(r, true, false); }},
    {"Pop3State", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceState(r, false, false); }},
    {"SmtpImageState", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceState(r, true, true); }},
    {"Pop3ImageState", Guard::kAdmin, [](H& h, ZRWebResponse* r) { return h.OnServiceState(r, false, true); }},
    {"ServiceState", Guard::kAdmin, [](H&, ZRWebResponse*) { return true; }},
    {"ServiceSmtpState", Guard::kAdmin, [](H&, ZRWebResponse*) { return true; }},
    {"ServicePop3State", Guard::kAdmin, [](H&, ZRWebResponse*) { return true; }},
    {"NewMessageFrom", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnNewMessageFrom(r); }},
    {"NewMessageTo", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnNewMessageTo(r); }},
    {"NewMessageSubject", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnNewMessageSubject(r); }},
    {"MessageSent", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnMessageSent(r, false); }},
    {"MessageHtmlSent", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnMessageSent(r, true); }},
    {"WhoIsIpAddress", Guard::kSession,
     [](H& h, ZRWebResponse* r) { h.WriteEscaped(r, h.m_Fields.whoisAddress); return true; }},
    {"WhoIsServer", Guard::kSession,
     [](H& h, ZRWebResponse* r) { h.WriteEscaped(r, h.m_Fields.whoisServer); return true; }},
    {"WhoIsParameter1", Guard::kSession,
     [](H& h, ZRWebResponse* r) { h.WriteEscaped(r, h.m_Fields.whoisParameter1); return true; }},
    {"WhoIsParameter2", Guard::kSession,
     [](H& h, ZRWebResponse* r) { h.WriteEscaped(r, h.m_Fields.whoisParameter2); return true; }},
    {"WhoIsResult", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnWhoIsResult(r); }},
    {"DoChangePasswordSetting", Guard::kSession,
     [](H& h, ZRWebResponse* r) { return h.OnDoChangePasswordSetting(r); }},
    {"CollectMessages", Guard::kSession, [](H&, ZRWebResponse*) { CollectMessages(); return true; }},
    {"Attachment", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnAttachment(r); }},
    // Only on the sign-out form's own POST: no read signs anyone out.
    {"RemoveCookies", Guard::kNone,
     [](H& h, ZRWebResponse*) {
       if (!h.m_Fields.signingOut) return true;
       h.Response().DeleteCookie("QVUSERNAME");
       h.Response().DeleteCookie("QVSESSION");
       return true;
     }},
    {"LogFiles", Guard::kAdmin, [](H&, ZRWebResponse* r) { ListLogFiles(r); return true; }},
    {"ShowLogFile", Guard::kAdmin,
     [](H& h, ZRWebResponse* r) { ShowLogFile(r, h.m_Fields.logFile.c_str()); return true; }},
    {"DataLeftMenu", Guard::kAdmin, [](H&, ZRWebResponse* r) { ListDataFiles(r); return true; }},
    {"ShowDataTable", Guard::kAdmin,
     [](H& h, ZRWebResponse* r) {
       const char* columns[CZRWebHandler::kColumns];
       for (int i = 0; i < CZRWebHandler::kColumns; ++i) columns[i] = h.m_Fields.columns[size_t(i)].c_str();
       ShowDataTable(r, h.m_Fields.dataSet.c_str(), h.m_Fields.dataAction.c_str(), h.m_Fields.dataKey.c_str(),
                     h.m_Fields.columnCount, columns);
       return true;
     }},
    {"ParametersSettings", Guard::kAdmin,
     [](H& h, ZRWebResponse* r) {
       ShowSettings(r, h.m_Fields.settingAction.c_str(), h.m_Fields.settingFile.c_str(),
                    h.m_Fields.settingLabel.c_str(), h.m_Fields.settingValue.c_str());
       return true;
     }},
    {"HttpTunnel", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnHttpTunnel(r); }},
    {"UpLoadingFile", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnUpLoadingFile(r); }},
    {"ReplyMessage", Guard::kSettings,
     [](H& h, ZRWebResponse* r) { ShowReplyMessage(r, h.m_Fields.user.c_str()); return true; }},
    {"ReplyMessageEnabled", Guard::kSettings,
     [](H& h, ZRWebResponse* r) { ShowReplyEnable(r, h.m_Fields.user.c_str()); return true; }},
    {"ReplyMessageSet", Guard::kSettings, [](H& h, ZRWebResponse* r) { return h.OnReplyMessageSet(r); }},
    {"ForwardEmail", Guard::kSettings,
     [](H& h, ZRWebResponse* r) { ShowForwardEmail(r, h.m_Fields.user.c_str()); return true; }},
    {"ForwardEmailSet", Guard::kSettings,
     [](H& h, ZRWebResponse* r) {
       SetForwardEmail(r, h.m_Fields.user.c_str(), h.m_Fields.forwardEmail.c_str());
       return true;
     }},
    {"ShowUploadedFiles", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnShowUploadedFiles(r); }},
    // The anti-forgery token for a page's own forms ("" without a session).
    {"Token", Guard::kNone,
     [](H& h, ZRWebResponse* r) { h.WriteEscaped(r, h.Response().FormToken()); return true; }},
    // The reply form: the quoted original, and the message it answers.
    {"NewMessageBody", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnNewMessageBody(r); }},
    {"NewMessageReplied", Guard::kSession, [](H& h, ZRWebResponse* r) { return h.OnNewMessageReplied(r); }},
    // A sign-out page's text: the form that signs out, or that it did.
    {"SignOut", Guard::kNone, [](H& h, ZRWebResponse* r) { return h.OnSignOut(r); }},
};

const CZRWebTagTable::Row* CZRWebTagTable::Find(std::string_view name) {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, const Row*>;  // never freed: shared by every request
    for (const Row& row : kRows) map->emplace(row.name, &row);
    return map;
  }();
  auto found = index->find(name);
  return found == index->end() ? nullptr : found->second;
}

bool CZRWebHandler::RenderTag(std::string_view name, ZRWebResponse* response) {
  const CZRWebTagTable::Row* row = CZRWebTagTable::Find(name);
  if (!row) {
    WriteLogDll(__FILE__, __LINE__, "CZRWebHandler::RenderTag", "WEB: Unknown Tag '%.*s'", int(name.size()),
                name.data());
    return true;
  }
  bool allowed = true;
  switch (row->guard) {
    case Guard::kNone: break;
    case Guard::kSession: allowed = GuardSession(); break;
    case Guard::kSettings: allowed = GuardSettings(); break;
    case Guard::kAdmin: allowed = GuardAdmin(); break;
  }
  if (!allowed) return false;
  return row->run(*this, response) && !Response().Redirected();
}

// --- guards ---------------------------------------------------------------------------------------

bool CZRWebHandler::GuardSession() {
  if (m_Fields.loggedIn) return true;
  RefuseTo("loginfailure.srf");
  return false;
}

bool CZRWebHandler::GuardSettings() {
  if (m_Fields.loggedIn) return true;
  RefuseTo("settings_loginfailure.srf");
  return false;
}

bool CZRWebHandler::GuardAdmin() {
  if (m_Fields.loggedIn && m_Fields.administrator) return true;
  RefuseTo("admin_loginfailure.srf");
  return false;
}

// --- writing --------------------------------------------------------------------------------------

void CZRWebHandler::WriteText(ZRWebResponse* response, std::string_view text) { response->Write(text); }

void CZRWebHandler::WriteEscaped(ZRWebResponse* response, std::string_view text) {
  response->Write(ZRHttpEscapeHtml(text));
}

void CZRWebHandler::WriteLine(ZRWebResponse* response, std::string_view text) {
  response->Write("<tr><td><h2>" + ZRHttpEscapeHtml(text) + "</h2></td></tr>\n");
}

// --- the tags -------------------------------------------------------------------------------------

bool CZRWebHandler::OnInfo(ZRWebResponse* r) {
  std::string text = "<p>\nCookies: " + ZRHttpEscapeHtml(m_Fields.info) + "<br />\n";
  if (!m_Fields.method.empty()) text += "Info: " + ZRHttpEscapeHtml(m_Fields.method) + "<br />\n";
  if (!m_Fields.pathInfo.empty()) text += "Path: " + ZRHttpEscapeHtml(m_Fields.pathInfo) + "<br />\n";
  if (!m_Fields.pathTranslated.empty()) text += "Path: " + ZRHttpEscapeHtml(m_Fields.pathTranslated) + "<br />\n";
  text += "</p>\n";
  WriteText(r, text);
  return true;
}

bool CZRWebHandler::OnConstant(ZRWebResponse* r, const char* text) {
  WriteText(r, text);
  return true;
}

bool CZRWebHandler::OnDoChangePasswordResult(ZRWebResponse* r) { return ChangePassword(r, false); }

bool CZRWebHandler::OnDoChangePasswordSetting(ZRWebResponse* r) { return ChangePassword(r, true); }

bool CZRWebHandler::ChangePassword(ZRWebResponse* r, bool fromSetting) {
  std::string user = fromSetting ? m_Fields.user : "";
  if (fromSetting) WriteLine(r, "Login Name : " + user);
  const ZRWebRequest& request = Request();
  if (request.Form().empty()) {
    WriteLine(r, "Failure: No form fields in the current request");
    return true;
  }
  std::string oldPassword, newPassword, confirmation;
  for (const ZRWebRequest::Field& field : request.Form()) {
    if (!fromSetting && field.name == "USERNAME") {
      user = ZRLocalUsersPop3::LoginName(field.value);
      WriteLine(r, "Login Name : " + user);
    }
    if (!request.FormFromBody()) continue;
    if (field.name == "OLDPASSWORD") oldPassword = field.value;
    if (field.name == "NEWPASSWORD") newPassword = field.value;
    if (field.name == "CONFIRMPASSWORD") confirmation = field.value;
  }
  if (newPassword != confirmation) {
    WriteLine(r, "Failure: At Least try to enter similar new Passwords");
    return true;
  }
  if (newPassword == oldPassword) {
    WriteLine(r, "Failure: New password must differ from old one");
    return true;
  }
  // The old password is looked at only at the address's turn: a guess
  // here costs what one at the sign-in costs, and no user and a wrong
  // password read alike. Until the turn this serving shows nothing.
  // (An empty name or new password is refused before any check.)
  if (!user.empty() && !newPassword.empty() && !TakeLoginTurn(user)) return true;
  int changed = ChangeUserPasswordChecked(user.c_str(), oldPassword.c_str(), newPassword.c_str(), confirmation.c_str());
  if (changed < 0) FailedCheck();
  if (changed > 0) PassedCheck();
  if (changed == 0 && m_pLoginAttempt) m_pLoginAttempt->Unchecked();  // refused before the check, or not saved
  if (changed > 0) {
    // The change ended every session of the user; the one that asked
    // for it goes on.
    if (fromSetting) RegisterSession(user.c_str(), m_Fields.sessionId.c_str());
    WriteLine(r, "Success: Password has Been Changed");
  } else {
    WriteLine(r, "Failure: Password Change has Failed");
  }
  return true;
}

bool CZRWebHandler::OnMessageMail(ZRWebResponse* r) {
  std::string path = m_Fields.folder.empty() ? m_Fields.message : m_Fields.folder + "/" + m_Fields.message;
  for (char& c : path)
    if (c == '\\') c = '/';
  // A message that is not there (or not the user's) is not found.
  if (!RepliedFound()) {
    if (m_Fields.format == "text") {
      r->ClearContent();
      r->ClearHeaders();
      r->SetHeader("Cache-Control", "no-store");
    }
    r->SetStatus(404);
    WriteText(r, "<p class=\"error\">This message does not exist.</p>\r\n");
    return true;
  }
  if (m_Fields.format != "text") {
    WriteMessageActions(r);
    ShowMessage(r, m_Fields.user.c_str(), path.c_str());
    return true;
  }
  r->ClearContent();
  r->ClearHeaders();
  r->SetHeader("Cache-Control", "no-store");
  if (!r->SetContentType("text/plain")) r->SetContentType("text/html");
  TextMessage(r, m_Fields.user.c_str(), path.c_str());
  return true;
}

// Reply, Delete and Spam above a message: a link to the reply form, and
// two small forms that carry the session's token.
void CZRWebHandler::WriteMessageActions(ZRWebResponse* r) {
  std::string folder = ZRHttpEscapeHtml(m_Fields.folder), message = ZRHttpEscapeHtml(m_Fields.message);
  std::string ids = "QVFOLDER=" + ZRHttpEscapeHtml(Enc(m_Fields.folder)) + "&amp;QVMESSAGE=" +
                    ZRHttpEscapeHtml(Enc(m_Fields.message));
  auto form = [&](const char* action, const char* label) {
    return std::string("<form method=\"post\" action=\"action.srf\" class=\"act\">") +
           "<input type=\"hidden\" name=\"QVFOLDER\" value=\"" + folder + "\">" +
           "<input type=\"hidden\" name=\"QVMESSAGE\" value=\"" + message + "\">" +
           "<input type=\"hidden\" name=\"QVACTION\" value=\"" + action + "\">" +
           "<input type=\"hidden\" name=\"QVTOKEN\" value=\"" + ZRHttpEscapeHtml(Response().FormToken()) + "\">" +
           "<button type=\"submit\">" + label + "</button></form>";
  };
  WriteText(r, "<div class=\"actions\"><a href=\"newmessage.srf?" + ids + "\">Reply</a> " +
                   form("DELETETHISMAIL", "Delete") + " " + form("SPAMTHISMAIL", "Spam") +
                   " <a href=\"messagetext.srf?" + ids + "&amp;QVFORMAT=text\">Text</a></div>\r\n");
}

bool CZRWebHandler::OnLogout(ZRWebResponse* r) {
  WriteText(r, kFooter);
  if (m_Fields.signingOut && !m_Fields.user.empty()) {
    // Only the sign-out form's own POST ends the session: a read of the
    // page (a link in a mail) leaves it and the user's folders as they are.
    EmptyUserFolder("Attach");
    EmptyUserFolder("Incoming");
    // This session ends here, not when it times out; the user's others
    // (another browser, the other front end) go on.
    EndSession(m_Fields.user.c_str(), m_Fields.sessionId.c_str());
  }
  return true;
}

bool CZRWebHandler::OnAdminLogout(ZRWebResponse* r) {
  WriteText(r, kFooter);
  return true;
}

namespace {

// What each sign-out page says, before and after its form is posted.
struct SignOutText {
  const char* page;
  const char* question;
  const char* ended;
  const char* signIn;  // the page that signs in again
};
const SignOutText kSignOutTexts[] = {
    {"logout.srf", "End your web mail session?", "Your session has ended.", "index.srf"},
    {"settings_logout.srf", "End your session?", "Your session has ended.", "settings_login.srf"},
    {"admin_logout.srf", "End the administrator session?", "The administrator session has ended.",
     "admin_index.srf"},
};

}  // namespace

bool CZRWebHandler::OnSignOut(ZRWebResponse* r) {
  const SignOutText* text = nullptr;
  for (const SignOutText& t : kSignOutTexts)
    if (strcasecmp(t.page, m_Fields.baseName.c_str()) == 0) text = &t;
  if (!text) return true;
  if (m_Fields.signingOut) {
    WriteText(r, std::string("<h1>Logged out</h1>\r\n<p>") + text->ended + "</p>\r\n<p><a href=\"" + text->signIn +
                     "\">Sign in again</a></p>\r\n");
    return true;
  }
  if (!m_Fields.loggedIn) return true;
  // A read: the form that signs out, and nothing ended.
  WriteText(r, std::string("<h1>Log out</h1>\r\n<p>") + text->question + "</p>\r\n<form method=\"post\" action=\"" +
                   text->page + "\" class=\"box\"><input type=\"hidden\" name=\"QVTOKEN\" value=\"" +
                   ZRHttpEscapeHtml(Response().FormToken()) +
                   "\"><button type=\"submit\" name=\"logout\">Log out</button></form>\r\n");
  return true;
}

bool CZRWebHandler::OnListOfVariables(ZRWebResponse* r) {
  std::string text = "<H2>Variables</H2>\r\n<TABLE>\r\n";
  for (const ZRWebRequest::Field& field : Request().Form())
    text += "<TR><TD>" + ZRHttpEscapeHtml(field.name) + "</TD><TD>" +
            (MaskedName(field.name) ? std::string("****") : ZRHttpEscapeHtml(field.value)) + "</TD></TR>\r\n";
  text += "</TABLE>\r\n";
  WriteText(r, text);
  return true;
}

bool CZRWebHandler::OnListOfCookies(ZRWebResponse* r) {
  std::string text = "<H2>Cookies</H2>\r\n<TABLE>\r\n";
  for (const ZRWebRequest::Field& cookie : Request().Cookies())
    text += "<TR><TD>" + ZRHttpEscapeHtml(cookie.name) + "</TD><TD>" +
            (MaskedName(cookie.name) ? std::string("****") : ZRHttpEscapeHtml(cookie.value)) + "</TD></TR>\r\n";
  text += "</TABLE>\r\n";
  WriteText(r, text);
  return true;
}

bool CZRWebHandler::OnActionResult(ZRWebResponse* r) {
  const std::string& action = m_Fields.action;
  const char* user = m_Fields.user.c_str();
  if (action == "SHOWMAIL") {
    Redirect("message.srf?QVMESSAGE=" + Enc(m_Fields.message) + "&QVFOLDER=" + Enc(m_Fields.folder));
  } else if (action == "SHOWTEXT") {
    Redirect("messagetext.srf?QVMESSAGE=" + Enc(m_Fields.message) + "&QVFOLDER=" + Enc(m_Fields.folder) +
             "&QVFORMAT=text");
  } else if (action == "SPAMMAIL" || action == "DELETEMAIL") {
    for (const ZRWebRequest::Field& field : Request().Form()) {
      if (strncasecmp(field.name.c_str(), "QVNAME", 6) != 0) continue;
      SplitName(field.value, &m_Fields.folder, &m_Fields.message);
      if (action == "SPAMMAIL")
        SpamMessage(r, user, m_Fields.folder.c_str(), m_Fields.message.c_str());
      else
        DeleteMessage(r, user, m_Fields.folder.c_str(), m_Fields.message.c_str());
    }
    Redirect("listofmessages.srf?QVFOLDER=" + Enc(m_Fields.folder));
  } else if (action == "SPAMTHISMAIL") {
    SpamMessage(r, user, m_Fields.folder.c_str(), m_Fields.message.c_str());
    Redirect("messagespam.srf");
  } else if (action == "DELETETHISMAIL") {
    DeleteMessage(r, user, m_Fields.folder.c_str(), m_Fields.message.c_str());
    Redirect("messagedeleted.srf");
  } else if (action == "REPLYMAIL" || action == "REPLYTHISMAIL") {
    Redirect("newmessage.srf?QVMESSAGE=" + Enc(m_Fields.message) + "&QVFOLDER=" + Enc(m_Fields.folder));
  }
  return true;
}

namespace {

// Why a service could not be started or stopped, as the page says it
// (after the fixed line): by the code the service layer left.
std::string ServiceFailureReason(uint32_t code) {
  struct Reason {
    uint32_t code;
    const char* text;
  };
  static const Reason kReasons[] = {
      {zr::sys::kErrorServiceDoesNotExist, "the service is not installed here (no service record or unit)"},
      {zr::sys::kErrorServiceAlreadyRunning, "it is running already"},
      {zr::sys::kErrorServiceNotActive, "it is not running"},
      {zr::sys::kErrorServiceRequestTimeout, "it did not answer in time"},
      {zr::sys::kErrorProcessAborted, "it ended instead of running (its log says why)"},
      {zr::sys::kErrorServiceCannotAcceptCtrl, "it cannot take that request now"},
      {zr::sys::kErrorInvalidServiceControl, "it does not take that request"},
      {EPERM, "not permitted: the service runs as another user than this web host"},
      {EACCES, "not permitted: the service manager refused this web host"},
  };
  for (const Reason& reason : kReasons)
    if (reason.code == code) return reason.text;
  if (code == 0) return "the service manager could not be reached";
  return std::string("error ") + std::to_string(code) + " (" + strerror(int(code)) + ")";
}

}  // namespace

bool CZRWebHandler::OnServiceAction(ZRWebResponse* r, bool smtp) {
  std::string base = Lower(m_Fields.baseName);
  const char* kind = smtp ? "smtp" : "pop3";
  const char* label = smtp ? "Smtp" : "Pop3";
  int (*start)() = smtp ? StartSmtp : StartPop3;
  int (*stop)() = smtp ? StopSmtp : StopPop3;
  std::string text;
  if (Contains(base, std::string("admin_stop") + kind + ".srf")) {
    text = stop() ? std::string(label) + " Process Has Been Stopped Successfully"
                  : std::string("Error: ") + label + " Process could not be Stopped: " +
                        ServiceFailureReason(zr::sys::LastError());
  } else if (Contains(base, std::string("admin_start") + kind + ".srf") ||
             Contains(base, std::string("admin_restart") + kind + ".srf")) {
    if (Contains(base, "restart")) stop();
    text = start() ? std::string(label) + " Process Has Been Started Successfully"
                   : std::string("Error: ") + label + " Process could not be Started: " +
                         ServiceFailureReason(zr::sys::LastError());
  }
  WriteEscaped(r, text);
  return true;
}

bool CZRWebHandler::OnServiceState(ZRWebResponse* r, bool smtp, bool image) {
  // What the service manager answered, as the mail-access service's pages
  // say it: "stopped" only when the manager says so.
  std::string state = ZRServiceStateText::Of(smtp ? "ZRSmtp" : "ZRPop3", false);
  std::string label = smtp ? "Smtp" : "Pop3";
  if (image)
    WriteText(r, state == ZRServiceStateText::kRunning ? "feuvert.bmp" : "feurouge.bmp");
  else if (state == ZRServiceStateText::kRunning)
    WriteText(r, label + " Process Is Running");
  else if (state == ZRServiceStateText::kStopped)
    WriteText(r, label + " Process Is Stopped");
  else
    WriteEscaped(r, label + " Process: " + state);
  return true;
}

ZRMessage& CZRWebHandler::RepliedMessage() {
  if (!m_pReplied) m_pReplied = new ZRMessage;
  if (!m_bRepliedLoaded) {
    m_bRepliedLoaded = true;
    std::string folder = m_Fields.folder;
    for (char& c : folder)
      if (c == '\\') c = '/';
    size_t first = folder.find_first_not_of('/');
    size_t last = folder.find_last_not_of('/');
    folder = first == std::string::npos ? "" : folder.substr(first, last - first + 1);
    std::string file = m_Fields.message;
    for (char& c : file)
      if (c == '\\') c = '/';
    m_bRepliedFound = !file.empty() && LoadMessage(m_pReplied, m_Fields.user.c_str(), folder.c_str(), file.c_str());
  }
  return *m_pReplied;
}

bool CZRWebHandler::RepliedFound() {
  RepliedMessage();
  return m_bRepliedFound;
}

const std::string& CZRWebHandler::RepliedText() {
  if (m_bRepliedTextRead) return m_RepliedText;
  m_bRepliedTextRead = true;
  if (!RepliedFound()) return m_RepliedText;
  // LoadMessage checked the names against the user's mailbox and kept the
  // message's path.
  std::string path = RepliedMessage().GetFilename();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos ||
      !zr::sys::ReadFileBeneath(path.substr(0, slash), path.substr(slash + 1), m_RepliedText,
                                ZRHttpWebMailView::kMaxMessage))
    m_RepliedText.clear();
  return m_RepliedText;
}

namespace {

// The user's own addresses, as the data library's tables give them: the
// SMTP users' rows of the user's mailbox (the POP3 row's Mailbox, else the
// user's name), each address bare.
std::vector<std::string> OwnAddresses(const std::string& user) {
  char buffer[1024];
  std::string mailbox = user;
  for (int row = 0, rows = GetPUCount(); row < rows; ++row) {
    GetPUUsername(row, buffer, sizeof buffer);
    if (strcasecmp(buffer, user.c_str()) != 0) continue;
    GetPUMailbox(row, buffer, sizeof buffer);
    if (*buffer) mailbox = buffer;
    break;
  }
  std::vector<std::string> own;
  for (int row = 0, rows = GetSUCount(); row < rows; ++row) {
    GetSUUsername(row, buffer, sizeof buffer);
    if (strcasecmp(buffer, mailbox.c_str()) != 0) continue;
    char email[1024] = {};
    GetSUEmail(row, buffer, sizeof buffer);
    ZRCopyEmail(email, sizeof email, buffer);
    ZRTrimEmail(email);
    if (*email) own.emplace_back(email);
  }
  return own;
}

}  // namespace

bool CZRWebHandler::OnNewMessageFrom(ZRWebResponse* r) {
  // A reply comes from the user's own address (the one it was sent to).
  if (!RepliedFound()) return true;
  WriteEscaped(r, ZRHttpWebMailReply::Sender(RepliedText(), OwnAddresses(m_Fields.user)));
  return true;
}

bool CZRWebHandler::OnNewMessageTo(ZRWebResponse* r) {
  // Where the sender asked replies to go.
  WriteEscaped(r, ZRHttpWebMailReply::Recipients(RepliedText()));
  return true;
}

bool CZRWebHandler::OnNewMessageSubject(ZRWebResponse* r) {
  if (!RepliedFound()) return true;
  WriteEscaped(r, ZRHttpWebMailReply::ReplySubject(RepliedText()));
  return true;
}

bool CZRWebHandler::OnNewMessageBody(ZRWebResponse* r) {
  if (!RepliedFound()) return true;
  // The quote is the file's, as LoadMessage found it.
  const std::string& original = RepliedText();
  if (original.empty()) return true;
  WriteEscaped(r, ZRHttpWebMailReply::QuotedText(original));
  return true;
}

bool CZRWebHandler::OnNewMessageReplied(ZRWebResponse* r) {
  if (!RepliedFound()) return true;
  WriteText(r, "<input type=\"hidden\" name=\"QVFOLDER\" value=\"" + ZRHttpEscapeHtml(m_Fields.folder) +
                   "\"><input type=\"hidden\" name=\"QVMESSAGE\" value=\"" + ZRHttpEscapeHtml(m_Fields.message) +
                   "\">");
  return true;
}

namespace {

// The attachment folder of one reply's send: the uploaded parts linked in
// and the names of the message it answers (ZRHttpWebMailReply::kAnsweredFile),
// from which the library takes In-Reply-To and References. Made fresh for
// this send and removed after it, so no other request (another tab of the
// same user, another user on this thread) ever sees it. Empty when it could
// not be made whole: the reply then goes out without the thread fields.
class ReplyFolder {
 public:
  ReplyFolder(const std::string& base, const std::string& incoming, const std::string& folder,
              const std::string& message) {
    std::string answered = ZRHttpWebMailReply::AnsweredText(folder, message);
    if (base.empty() || answered.empty()) return;
    std::string made = base + "/reply-XXXXXX";
    if (!mkdtemp(made.data())) return;
    m_Path = made;
    std::vector<zr::sys::ListedEntry> parts;
    if (!incoming.empty()) zr::sys::ListDirectory(incoming, "*.b64", &parts);
    bool whole = true;
    for (const zr::sys::ListedEntry& part : parts) {
      std::string from = incoming + "/" + part.name, to = m_Path + "/" + part.name;
      whole = whole && (zr::sys::LinkFile(from, to) || zr::sys::CopyFileBytes(from, to, false));
    }
    std::ofstream out(m_Path + "/" + ZRHttpWebMailReply::kAnsweredFile, std::ios::binary);
    out << answered;
    out.close();
    if (!whole || !out) Remove();
  }
  ~ReplyFolder() { Remove(); }
  ReplyFolder(const ReplyFolder&) = delete;
  ReplyFolder& operator=(const ReplyFolder&) = delete;
  const std::string& Path() const { return m_Path; }

 private:
  void Remove() {
    if (m_Path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
    m_Path.clear();
  }
  std::string m_Path;
};

}  // namespace

bool CZRWebHandler::OnMessageSent(ZRWebResponse* r, bool html) {
  std::string incoming = UserFolder("Incoming");
  ZRDirectory listing;
  const char* attachments =
      !incoming.empty() && listing.CountFiles(incoming.c_str(), "*.b64") > 0 ? incoming.c_str() : nullptr;
  const Fields& f = m_Fields;
  // A reply names the message it answers in a folder of its own: it goes
  // out with that message's In-Reply-To and References.
  std::optional<ReplyFolder> reply;
  if (!f.message.empty()) {
    reply.emplace(UserFolder("Outgoing"), attachments ? incoming : "", f.folder, f.message);
    if (!reply->Path().empty()) attachments = reply->Path().c_str();
  }
  int sent = (html ? SendMailHtmlMessage : SendMailMessage)(f.user.c_str(), f.newFrom.c_str(), f.newTo.c_str(),
                                                            f.newCopy.c_str(), f.newSubject.c_str(),
                                                            f.newBody.c_str(), attachments);
  reply.reset();
  if (sent) {
    // The attachments went with the message: the next one starts empty.
    if (attachments) EmptyUserFolder("Incoming");
    WriteText(r, html ? "Html Message Has Been Successfully Sent." : "Message Has Been Successfully Sent.");
  } else {
    std::string why = SendMailRefusal();
    WriteText(r, std::string(html ? "Error: Html Message could not be Sent" : "Error: Message could not be Sent") +
                     (why.empty() ? "." : ": " + ZRHttpEscapeHtml(why) + "."));
  }
  return true;
}

bool CZRWebHandler::OnWhoIsResult(ZRWebResponse* r) {
  // A look-up reaches out to servers: it runs for the form's POST (its
  // token checked before the page), never for a read.
  if (!Request().IsPost()) {
    WriteText(r, "No look-up ran: a look-up is asked for with the whois form.");
    return true;
  }
  if (m_Fields.whoisAddress.empty()) {
    WriteText(r, "No Available Information");
    return true;
  }
  // Only the administrator chooses the server (and what goes around the
  // query); a mailbox user's look-up asks the configured servers.
  bool chooses = !m_Fields.whoisServer.empty() && CheckAdministrator(m_Fields.user.c_str());
  ZRReplyWhoIs whois;
  GetWhoIs(r, &whois, m_Fields.whoisAddress.c_str(), chooses ? m_Fields.whoisServer.c_str() : "",
           chooses ? m_Fields.whoisParameter2.c_str() : "", chooses ? m_Fields.whoisParameter1.c_str() : "");
  // A server refused for its address: the page says why.
  if (!whois.GetRefusal().empty()) WriteEscaped(r, whois.GetRefusal() + "\n");
  WriteEscaped(r, whois.GetResultFile());
  return true;
}

bool CZRWebHandler::OnHttpTunnel(ZRWebResponse* r) {
  ZRWebServerContext* context = Context();
  if (!context) {
    WriteText(r, "IHttpServerContext is NULL");
    return true;
  }
  char buffer[256];
  while (context->RemainingBytes() > 0) {
    memset(buffer, 0, sizeof buffer);
    uint32_t size = 255;
    if (!context->ReadClient(buffer, &size)) {
      WriteText(r, "ReadClient Has Failed");
      return true;
    }
    if (size == 0) return true;
  }
  WriteText(r, "OnHttpTunnel Has Finished");
  return true;
}

bool CZRWebHandler::OnReplyMessageSet(ZRWebResponse* r) {
  const char* user = m_Fields.user.c_str();
  SetReplyMessage(r, user, m_Fields.replyMessage.c_str());
  SetReplyEnable(r, user, strtol(m_Fields.replyEnabled.c_str(), nullptr, 10) != 0 ? 1 : 0);
  return true;
}
