// The request handler: fields, page classes and sessions (see
// CZRWebHandler.h). The tags are in CZRWebHandlerTags.cpp.
#include "CZRWebHandler.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <strings.h>

#include "ZRDirectory.h"
#include "ZRFileSys.h"
#include "ZRHttpRequest.h"
#include "ZRLibDyn.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRMailStore.h"
#include "ZRMessage.h"
#include "ZRRtlEncode.h"
#include "ZRSys.h"
#include "ZRWebFormToken.h"
#include "ZRWebSession.h"

namespace {

std::mutex g_WebDataLock;
std::string g_WebDataFolder;  // empty: <installation>/WebData

std::string WebDataFolder() {
  std::lock_guard<std::mutex> lock(g_WebDataLock);
  return g_WebDataFolder.empty() ? zr::sys::JoinPath(zr::sys::ProgramFolder(), "WebData") : g_WebDataFolder;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The form fields that carry a password: taken only from a POST body.
bool IsPasswordField(std::string_view name) {
  return name == "QVPASSWORD" || name == "OLDPASSWORD" || name == "NEWPASSWORD" || name == "CONFIRMPASSWORD";
}

// Form fields stored as they come, by exact name.
struct TextField {
  const char* name;
  std::string CZRWebHandler::Fields::*field;
};
const TextField kTextFields[] = {
    {"QVUSERNAME", &CZRWebHandler::Fields::user},
    {"QVPASSWORD", &CZRWebHandler::Fields::password},
    {"QVFOLDER", &CZRWebHandler::Fields::folder},
    {"QVPAGE", &CZRWebHandler::Fields::page},
    {"QVMESSAGE", &CZRWebHandler::Fields::message},
    {"QVFORMAT", &CZRWebHandler::Fields::format},
    {"QVACTION", &CZRWebHandler::Fields::action},
    {"QVATTACH", &CZRWebHandler::Fields::attachment},
    {"QVOFFSET", &CZRWebHandler::Fields::offsetText},
    {"QVMESSAGEFROM", &CZRWebHandler::Fields::newFrom},
    {"QVMESSAGETO", &CZRWebHandler::Fields::newTo},
    {"QVMESSAGECOPY", &CZRWebHandler::Fields::newCopy},
    {"QVMESSAGESUBJECT", &CZRWebHandler::Fields::newSubject},
    {"QVMESSAGEBODY", &CZRWebHandler::Fields::newBody},
    {"QVIPADDRESS", &CZRWebHandler::Fields::whoisAddress},
    {"QVSERVER", &CZRWebHandler::Fields::whoisServer},
    {"QVPARAMETER1", &CZRWebHandler::Fields::whoisParameter1},
    {"QVPARAMETER2", &CZRWebHandler::Fields::whoisParameter2},
    {"QVLOGFILE", &CZRWebHandler::Fields::logFile},
    {"QVDATASET", &CZRWebHandler::Fields::dataSet},
    {"QVDATAKEY", &CZRWebHandler::Fields::dataKey},
    {"QVDATAACTION", &CZRWebHandler::Fields::dataAction},
    {"QVREMOVEATTACHMENT", &CZRWebHandler::Fields::removeAttachment},
    {"QVREPLYMESSAGE", &CZRWebHandler::Fields::replyMessage},
    {"QVREPLYENABLED", &CZRWebHandler::Fields::replyEnabled},
    {"QVFORWARDEMAIL", &CZRWebHandler::Fields::forwardEmail},
    {"QVSETTINGACTION", &CZRWebHandler::Fields::settingAction},
    {"QVSETTINGFILE", &CZRWebHandler::Fields::settingFile},
    {"QVSETTINGLABEL", &CZRWebHandler::Fields::settingLabel},
    {"QVSETTINGVALUE", &CZRWebHandler::Fields::settingValue},
    {ZRWebFormToken::kField, &CZRWebHandler::Fields::token},
};

// The pages that change something, and when (see CZRWebHandler.h).
using Fields = CZRWebHandler::Fields;
struct ActingPage {
  const char* baseName;  // compared without case
  bool (*acts)(const Fields& f);
  // A read of the page shows it (the form that acts) instead of 405: it
  // acts on a POST alone.
  bool readShowsPage = false;
};
bool Always(const Fields&) { return true; }
bool OneOf(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (strcasecmp(word.c_str(), w) == 0) return true;
  return false;
}
const ActingPage kActingPages[] = {
    {"action.srf",
     [](const Fields& f) { return OneOf(f.action, {"SPAMMAIL", "SPAMTHISMAIL", "DELETEMAIL", "DELETETHISMAIL"}); }},
    {"messagesent.srf", Always},
    {"messagehtmlsent.srf", Always},
    {"collect.srf", Always},
    {"dopassword.srf", Always},
    {"settings_set.srf", Always},
    {"settings_forward.srf", Always},
    // The upload itself (a multipart POST) is checked by its tag.
    {"upload.srf", [](const Fields& f) { return !f.removeAttachment.empty(); }},
    {"admin_settings.srf", [](const Fields& f) { return OneOf(f.settingAction, {"modify"}); }},
    {"admin_datatable.srf",
     [](const Fields& f) { return OneOf(f.dataAction, {"add", "modify", "delete", "save", "load"}); }},
    {"admin_stopsmtp.srf", Always},
    {"admin_startsmtp.srf", Always},
    {"admin_restartsmtp.srf", Always},
    {"admin_stoppop3.srf", Always},
    {"admin_startpop3.srf", Always},
    {"admin_restartpop3.srf", Always},
    // A whois look-up reaches out to servers (one of the administrator's
    // choice among them): the form's POST; a read shows the page and asks
    // no one.
    {"whoisresult.srf", Always, true},
    // Signing out: a link (in a mail, say) shows the form that signs out.
    {"logout.srf", Always, true},
    {"settings_logout.srf", Always, true},
    {"admin_logout.srf", Always, true},
};

// Image buttons: "<word>.x" and "<word>.y" set the action <word>.
const char* const kImageButtons[] = {"SHOWMAIL", "SHOWTEXT", "SPAMMAIL", "DELETEMAIL", "REPLYMAIL"};

}  // namespace

void CZRWebHandler::SetWebDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_WebDataLock);
  g_WebDataFolder = folder;
}

CZRWebHandler::CZRWebHandler() = default;

CZRWebHandler::~CZRWebHandler() { delete m_pReplied; }

std::string CZRWebHandler::BaseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

CZRWebHandler::PageClass CZRWebHandler::ClassOf(std::string_view baseName) {
  std::string name = Lower(baseName);
  if (name.empty()) return PageClass::kSession;
  if (Contains(name, "zrweb.srf") || Contains(name, "index.srf") || Contains(name, "loginfailure.srf"))
    return PageClass::kPublic;
  if (Contains(name, "logout.srf")) return PageClass::kSession;
  for (const char* page : {"settings_login.srf", "zrwebchangepassword.srf", "zrwebdochangepassword.srf",
                           "httptunnel.srf", "httptunneltest.srf"})
    if (Contains(name, page)) return PageClass::kPublic;
  return PageClass::kSession;
}

void CZRWebHandler::SplitName(std::string_view value, std::string* folder, std::string* message) {
  if (value.size() > kNameLimit) value = value.substr(0, kNameLimit);
  size_t cut = value.find_last_of("\\/:");
  if (cut == std::string_view::npos) {
    folder->clear();
    message->assign(value);
    return;
  }
  message->assign(value.substr(cut + 1));
  std::string path(value.substr(0, cut));
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t first = path.find_first_not_of('/');
  size_t last = path.find_last_not_of('/');
  *folder = first == std::string::npos ? "" : path.substr(first, last - first + 1);
}

void CZRWebHandler::ReadCookies() {
  for (const ZRWebRequest::Field& cookie : Request().Cookies()) {
    if (cookie.name == "QVUSERNAME") m_Fields.user = ZRLocalUsersPop3::LoginName(ZRHttpDecodePercent(cookie.value, false));
    // Every "QVSESSION" the browser sends: the mail-access service's web
    // mail on the same host name names its cookie so too (with the path
    // "/"), and the browser sends ours (the longer path) first.
    if (cookie.name == "QVSESSION" && m_Fields.sessionIds.size() < kSessionCookies)
      m_Fields.sessionIds.push_back(cookie.value);
  }
}

void CZRWebHandler::StoreField(const std::string& name, const std::string& value) {
  for (const TextField& text : kTextFields) {
    if (name != text.name) continue;
    m_Fields.*text.field = value;
    if (text.field == &Fields::offsetText) m_Fields.offset = atoi(value.c_str());
    // A login typed with blanks around it is the name without them.
    if (text.field == &Fields::user) m_Fields.user = ZRLocalUsersPop3::LoginName(value);
    break;
  }
  for (const char* button : kImageButtons) {
    size_t n = strlen(button);
    if (name.size() == n + 2 && name.compare(0, n, button) == 0 && name[n] == '.' && (name[n + 1] == 'x' || name[n + 1] == 'y'))
      m_Fields.action = button;
  }
  if (StartsWithNoCase(name, "QVCOL")) {
    const char* rest = name.c_str() + 5;
    int column = atoi(rest);
    if (column >= 0 && column < kColumns) {
      m_Fields.columns[size_t(column)] = value;
      if (column + 1 > m_Fields.columnCount) m_Fields.columnCount = column + 1;
    }
  }
  if (StartsWithNoCase(name, "QVNAME")) SplitName(value, &m_Fields.folder, &m_Fields.message);
}

void CZRWebHandler::ReadForm() {
  const ZRWebRequest& request = Request();
  for (const ZRWebRequest::Field& field : request.Form()) {
    // A password in a query string lands in every access log on its way:
    // it signs nobody in.
    if (IsPasswordField(field.name) && !request.FormFromBody()) continue;
    StoreField(field.name, field.value);
  }
}

bool CZRWebHandler::AfterPost() const { return Request().IsPost(); }

bool CZRWebHandler::Acts() const {
  for (const ActingPage& page : kActingPages) {
    if (strcasecmp(page.baseName, m_Fields.baseName.c_str()) != 0) continue;
    if (page.readShowsPage && !Request().IsPost()) return false;
    return page.acts(m_Fields);
  }
  return false;
}

bool CZRWebHandler::IsSignOutPage(std::string_view baseName) {
  for (const char* page : {"logout.srf", "settings_logout.srf", "admin_logout.srf"})
    if (baseName.size() == strlen(page) && strncasecmp(baseName.data(), page, baseName.size()) == 0) return true;
  return false;
}

void CZRWebHandler::Redirect(const std::string& target) { Response().Redirect(target, AfterPost()); }

void CZRWebHandler::RefuseTo(const char* failurePage) {
  // The cookies stay: a request without a session here (a link naming
  // another user, a mailbox user on an administration page) ends no
  // session the browser holds.
  Redirect(failurePage);
}

namespace {

// The services' "Sleep On Failed Login", read once: this library's copy of
// the settings objects is never loaded (the data library holds them).
int64_t FirstLoginWaitMs() {
  static const int64_t first = GetSmtpIntProfileValue("Sleep On Failed Login", int(ZRLoginDelay::kFirstWaitMs));
  return first;
}

}  // namespace

bool CZRWebHandler::TakeLoginTurn(const std::string& name) {
  m_pLoginAttempt = std::make_unique<ZRLoginAttempt>(ServerVariable("REMOTE_ADDR"), FirstLoginWaitMs());
  ZRWebServerContext* context = Context();
  // The serving the host made at the turn reserved before.
  if (context && context->ServedAgain()) {
    m_pLoginAttempt->Adopt(name);
    return true;
  }
  int64_t turn = m_pLoginAttempt->Reserve(name);
  if (turn == ZRLoginDelay::kRefused) return false;
  if (turn <= zr::sys::NowMs()) return true;
  // The host serves the request again then, so none of its threads waits.
  if (context && context->ServeAgainAt(turn)) {
    m_pLoginAttempt->Defer();
    return false;
  }
  return m_pLoginAttempt->WaitFor(turn);
}

void CZRWebHandler::PassedCheck() {
  if (m_pLoginAttempt) m_pLoginAttempt->Passed();
}

void CZRWebHandler::FailedCheck() {
  if (!m_pLoginAttempt) return;
  // A check the data server could not answer is held against nobody: the
  // request is answered "unavailable".
  if (!Unavailable().empty())
    m_pLoginAttempt->Unchecked();
  else
    m_pLoginAttempt->Failed();
}

bool CZRWebHandler::FindOwnSession() {
  const std::string& user = m_Fields.user;
  if (user.empty()) return false;
  for (const std::string& id : m_Fields.sessionIds) {
    if (id.empty() || !FindSession(user.c_str(), id.c_str())) continue;
    m_Fields.sessionId = id;
    RefreshSession(user.c_str(), id.c_str());
    return true;
  }
  return false;
}

void CZRWebHandler::SignIn() {
  const std::string& user = m_Fields.user;
  if (FindOwnSession()) {
    m_Fields.loggedIn = true;
  } else if (user.empty() || m_Fields.password.empty() || !TakeLoginTurn(user)) {
    // Nothing to check, or the check waits for its turn.
  } else if (!CheckUserPassword(user.c_str(), m_Fields.password.c_str())) {
    FailedCheck();
  } else {
    PassedCheck();
    m_Fields.loggedIn = true;
    std::string id = ZRWebSession::NewId();
    RegisterSession(user.c_str(), id.c_str());
    m_Fields.sessionId = id;
    Response().DeleteCookie("QVUSERNAME");
    Response().DeleteCookie("QVSESSION");
    Response().SetCookie("QVUSERNAME", ZRHttpEncodeUrl(user));
    Response().SetCookie("QVSESSION", id);
  }
  if (m_Fields.loggedIn && Contains(Lower(m_Fields.baseName), "admin")) {
    if (CheckAdministrator(user.c_str()))
      m_Fields.administrator = true;
    else
      m_Fields.loggedIn = false;
  }
}

std::string CZRWebHandler::Unavailable() {
  if (DataServerUnanswered() == m_Unanswered) return "";
  return "The Data Server OvaData Did Not Answer: try again later";
}

int CZRWebHandler::ValidateAndExchange() {
  m_Unanswered = DataServerUnanswered();
  m_Fields = Fields();
  m_pLoginAttempt.reset();
  Response().SetContentType("text/html");
  ReadCookies();
  ReadForm();
  ZRWebServerContext* context = Context();
  if (!context) return 500;
  m_Fields.method = context->Method();
  m_Fields.pathInfo = context->PathInfo();
  m_Fields.pathTranslated = context->PathTranslated();
  m_Fields.baseName = BaseName(m_Fields.pathInfo);
  std::string base = Lower(m_Fields.baseName);

  // A link, a preview bot or a link checker changes nothing.
  bool acts = Acts();
  if (acts && !Request().IsPost()) {
    SetAllowedMethods("POST");
    return 405;
  }
  m_Fields.needsSession = ClassOf(m_Fields.baseName) == PageClass::kSession;
  if (m_Fields.needsSession) {
    Response().SetHeader("Cache-Control", "no-store");
    SignIn();
  }
  if (m_Fields.loggedIn) {
    Response().SetFormToken(ZRWebFormToken::For(m_Fields.sessionId));
    if (acts && !ZRWebFormToken::Matches(m_Fields.token, m_Fields.sessionId)) {
      WriteLogDll(__FILE__, __LINE__, "CZRWebHandler::ValidateAndExchange", "WEB: Forged Request For %.64s",
                  m_Fields.baseName.c_str());
      return 403;
    }
  }
  // A sign-out page signs out only on its own form's POST (the token was
  // checked above); its read shows that form and changes nothing.
  m_Fields.signingOut = m_Fields.loggedIn && acts && IsSignOutPage(m_Fields.baseName);
  // The scratch folder of extracted attachments is emptied by requests
  // that act, never by a read.
  if (m_Fields.loggedIn && Request().IsPost()) EmptyUserFolder("Attach");
  // Only the sign-out form's own POST clears the cookies: no read (the
  // sign-in and failure pages, a link or an image in a mail or on another
  // site) signs anyone out.
  if (m_Fields.signingOut) {
    Response().DeleteCookie("QVUSERNAME");
    Response().DeleteCookie("QVSESSION");
  }
  if (m_Fields.needsSession && !m_Fields.loggedIn)
    RefuseTo(Contains(base, "admin") ? "admin_loginfailure.srf" : "loginfailure.srf");
  return 0;
}

std::string CZRWebHandler::StoredUserName() {
  if (m_bStoredUserKnown) return m_StoredUser;
  m_bStoredUserKnown = true;
  if (m_Fields.user.empty()) return m_StoredUser;
  char name[1024];
  for (int row = 0, count = GetPUCount(); row < count; ++row) {
    if (GetPUUsername(row, name, sizeof name) > 0 && strcasecmp(name, m_Fields.user.c_str()) == 0) {
      m_StoredUser = name;
      break;
    }
  }
  return m_StoredUser;
}

std::string CZRWebHandler::UserFolder(const char* kind) {
  std::string user = StoredUserName();
  if (!ZRMailStore::IsSafeName(user)) return "";
  std::string folder = zr::sys::JoinPath(zr::sys::JoinPath(WebDataFolder(), kind), user);
  return zr::sys::MakeSharedFolder(folder) ? folder : "";
}

void CZRWebHandler::EmptyUserFolder(const char* kind) {
  std::string folder = UserFolder(kind);
  if (folder.empty()) return;
  ZRDirectory listing;
  listing.Delete(folder.c_str(), "*.*");
}
