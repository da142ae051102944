// The accounts table's login checks (see ZRLocalUsersPop3.h).
#include "ZRLocalUsersPop3.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "ZRDigestDirectives.h"
#include "ZRDomainAuthenticator.h"
#include "ZRFileSys.h"
#include "ZRGenericItem.h"
#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRMailStore.h"
#include "ZRMailboxLock.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRRtlMd5.h"
#include "ZRTableChecksRemote.h"
#include "ZRTableKey.h"
#include "ZRTableMatch.h"

namespace {

constexpr const char* kDigestWhere = "ZRLocalUsersPop3::CheckUserDigestMD5";

// Equal texts, in a time that does not depend on where they differ.
bool SecretEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Hex(const unsigned char digest[16]) {
  char text[33];
  MD5_Text(digest, text, sizeof(text));
  return text;
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[16];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data.data(), data.size());
  MD5Final(digest, &context);
  return Hex(digest);
}

std::string HmacMd5Hex(std::string_view key, std::string_view text) {
  unsigned char digest[16];
  MD5_HMac(text.data(), text.size(), key.data(), key.size(), digest);
  return Hex(digest);
}

bool Disabled(const ZRGenericItem& row) { return row.GetInt(ZRLocalUsersPop3::kColumnDisabled) == 1; }

// --- DIGEST-MD5 ---------------------------------------------------------------------

struct DigestResponse {
  std::string username, realm, nonce, cnonce, qop, uri, nc, response, authzid;
  bool hasAuthzid = false;
  bool utf8 = false;
};

// The response's directives, each at most once, all required ones given
// (each missing one logged, in the order the log has always used).
bool ReadResponse(const char* text, DigestResponse* r) {
  std::vector<ZRDigestDirective> directives;
  if (!ZRParseDigestDirectives(text, &directives)) {
    ZRLibWriteLog(__FILE__, __LINE__, kDigestWhere, "LCP: Malformed Digest Response");
    return false;
  }
  for (size_t i = 0; i < directives.size(); ++i) {
    if (ZRDigestDirectiveCount(directives, directives[i].name) > 1) {
      ZRLibWriteLog(__FILE__, __LINE__, kDigestWhere, "LCP: Directive '%s' Given More Than Once",
                    directives[i].name.c_str());
      return false;
    }
  }
  const struct {
    const char* name;
    std::string* value;
    const char* missing;
  } required[] = {
      {"username", &r->username, "LCP: Username Not FOUND"}, {"realm", &r->realm, "LCP: Realm Not FOUND"},
      {"nonce", &r->nonce, "LCP: Nonce Not FOUND"},          {"cnonce", &r->cnonce, "LCP: CNonce Not FOUND"},
      {"qop", &r->qop, "LCP: Qop Not FOUND"},                {"digest-uri", &r->uri, "LCP: Digest URI Not FOUND"},
      {"nc", &r->nc, "LCP: NC Not FOUND"},                   {"response", &r->response, "LCP: Response Not FOUND"},
  };
  bool complete = true;
  for (const auto& field : required) {
    if (!ZRDigestDirectiveOnce(directives, field.name, field.value)) {
      ZRLibWriteLog(__FILE__, __LINE__, kDigestWhere, "%s", field.missing);
      complete = false;
    }
  }
  r->hasAuthzid = ZRDigestDirectiveOnce(directives, "authzid", &r->authzid);
  std::string charset;
  r->utf8 = ZRDigestDirectiveOnce(directives, "charset", &charset) && ZREqualIgnoringCase(charset, "utf-8");
  return complete;
}

// The response answers this challenge: its nonce, and one of its realms
// (the empty realm when the challenge offered none).
bool AnswersChallenge(const char* challenge, const DigestResponse& r) {
  std::vector<ZRDigestDirective> directives;
  std::string nonce;
  if (!ZRParseDigestDirectives(challenge, &directives) || !ZRDigestDirectiveOnce(directives, "nonce", &nonce) ||
      !SecretEqual(nonce, r.nonce)) {
    ZRLibWriteLog(__FILE__, __LINE__, kDigestWhere, "LCP: Nonce Not From The Challenge");
    return false;
  }
  bool offered = false;
  for (const ZRDigestDirective& d : directives) {
    if (d.name != "realm") continue;
    offered = true;
    if (d.value == r.realm) return true;
  }
  if (!offered && r.realm.empty()) return true;
  ZRLibWriteLog(__FILE__, __LINE__, kDigestWhere, "LCP: Realm Not From The Challenge");
  return false;
}

// A2 of the check ("AUTHENTICATE:" uri) or of rspauth ("" prefix).
std::string A2(const DigestResponse& r, const char* method) {
  std::string qop = r.qop;
  for (char& c : qop) c = ZRFoldCase(c);
  if (qop == "auth") return std::string(method) + ":" + r.uri;
  if (qop == "auth-int" || qop == "auth-conf") return std::string(method) + ":" + r.uri + ":00000000000000000000000000000000";
  return "";
}

std::string DigestValue(const std::string& ha1, const DigestResponse& r, const char* method) {
  std::string ha2 = Md5Hex(A2(r, method));
  return Md5Hex(ha1 + ":" + r.nonce + ":" + r.nc + ":" + r.cnonce + ":" + r.qop + ":" + ha2);
}

std::string HA1(const DigestResponse& r, const std::string& password) {
  // With charset=utf-8, names and password count in ISO-8859-1 when they
  // can (RFC 2831 2.1.2.1).
  auto update = [&](MD5_CTX* context, const std::string& text) {
    if (r.utf8)
      MD5_UTF8_8859_1(context, text.data(), text.size());
    else
      MD5Update(context, text.data(), text.size());
  };
  unsigned char h1[16];
  MD5_CTX context;
  MD5Init(&context);
  update(&context, r.username);
  MD5Update(&context, ":", 1);
  update(&context, r.realm);
  MD5Update(&context, ":", 1);
  update(&context, password);
  MD5Final(h1, &context);
  std::string a1(reinterpret_cast<const char*>(h1), sizeof(h1));
  a1 += ":" + r.nonce + ":" + r.cnonce;
  if (r.hasAuthzid) a1 += ":" + r.authzid;
  return Md5Hex(a1);
}

// The data server's verdict on a DIGEST-MD5 response. The name the session
// logs in as is the username of the response the server accepted, read
// with the same parser the server used.
bool RemoteDigestMD5(const char* challenge, const char* response, char* output, size_t capacity,
                     std::string* user) {
  std::vector<char> serverText(challenge, challenge + strlen(challenge) + 1);
  std::vector<char> clientText(response, response + strlen(response) + 1);
  char rspauth[1024] = {};
  if (!ZRTableChecksRemote::Instance().CheckUserDigestMD5(serverText.data(), clientText.data(), rspauth,
                                                          sizeof rspauth))
    return false;
  if (output && capacity) {
    size_t n = std::min(strlen(rspauth), capacity - 1);
    std::memcpy(output, rspauth, n);
  }
  DigestResponse parsed;
  if (user && ReadResponse(response, &parsed)) *user = ZRLocalUsersPop3::LoginName(parsed.username);
  return true;
}

// Whether the last check of this thread read the table file again first.
thread_local bool t_reloaded = false;

}  // namespace

std::string ZRLocalUsersPop3::LoginName(std::string_view typed) { return std::string(ZRTableKey::Form(typed)); }

bool ZRLocalUsersPop3::ReloadForUnknownUser(ZRGenericHandlerContext* context, const char* user) {
  if (!user || !*user || RunsRemotely()) return false;
  ZRGenericItem row(this, GetMaxCols());
  if (FindI(context, kColumnUser, LoginName(user).c_str(), &row, false)) return false;
  return ReloadChanged(context, "LCP: Users File Changed, Reloaded For An Unknown User");
}

bool ZRLocalUsersPop3::ReloadIfChanged(ZRGenericHandlerContext* context) {
  if (RunsRemotely()) return false;
  return ReloadChanged(context, "LCP: Users File Changed, Reloaded Before A Web Session");
}

bool ZRLocalUsersPop3::ReloadChanged(ZRGenericHandlerContext* context, const char* line) {
  std::lock_guard<std::mutex> guard(m_ReloadLock);
  // A file that is gone is not read: the load would empty the table.
  zr::sys::FileVersion now;
  if (!zr::sys::GetFileVersion(GetFilePath(), &now) || !FileChangedSinceLoad()) return false;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRLocalUsersPop3", "%s", line);
  return Reload(context);
}

bool ZRLocalUsersPop3::TakeReloadMark() {
  bool reloaded = t_reloaded;
  t_reloaded = false;
  return reloaded;
}

void ZRLocalUsersPop3::BeforeCheck(ZRGenericHandlerContext* context, const char* user) {
  t_reloaded = ReloadForUnknownUser(context, user);
}

bool ZRLocalUsersPop3::PasswordOf(ZRGenericHandlerContext* context, const char* user, std::string* password) {
  if (!user || !password) return false;
  BeforeCheck(context, user);
  ZRGenericItem row(this, GetMaxCols());
  if (!FindEnabled(context, user, &row)) return false;
  *password = row.Get(kColumnPassword);
  return true;
}

bool ZRLocalUsersPop3::FindEnabled(ZRGenericHandlerContext* context, const char* user, ZRGenericItem* row) {
  return FindI(context, kColumnUser, LoginName(user).c_str(), row, false) && !Disabled(*row);
}

bool ZRLocalUsersPop3::ZRCheckDomainCredentials(const char* user, const char* domain, const char* password,
                                                const char* controller, const char* dnsDomain) {
  if (!ZRIsDirectoryUserName(user) || !password || !*password) return false;
  return ZRGetDomainAuthenticator().Authenticate(user, domain ? domain : "", password, controller ? controller : "",
                                                 dnsDomain ? dnsDomain : "");
}

// A web session of this copy, carried over a reload.
struct ZRLocalUsersPop3::KeptSession {
  std::string user;
  std::string password;
  std::string id;
  int64_t time;
};

bool ZRLocalUsersPop3::Reload(ZRGenericHandlerContext* context) {
  if (RunsRemotely()) return Load(context);
  std::vector<KeptSession> kept;
  ScanRows(0, [&kept](const ZRGenericItem& row) {
    if (!row.View(kColumnSessionId).empty())
      kept.push_back({row.Get(kColumnUser), row.Get(kColumnPassword), row.Get(kColumnSessionId),
                      row.GetTime(kColumnSessionTime)});
    return true;
  });
  bool loaded = Load(context);
  if (!loaded) return false;
  // The file's session cells are another program's memory, or an older
  // one of this program's (a session ended since): none is taken.
  std::vector<uint32_t> stale;
  ScanRows(0, [&stale](const ZRGenericItem& row) {
    if (!row.View(kColumnSessionId).empty() || row.GetTime(kColumnSessionTime) != 0) stale.push_back(row.GetKey());
    return true;
  });
  for (uint32_t key : stale) {
    SetByKey(context, key, kColumnSessionId, "", false);
    SetTimeByKey(context, key, kColumnSessionTime, 0, false);
  }
  for (KeptSession& session : kept) {
    // A password changed elsewhere ends the session.
    ZRGenericItem row(this, GetMaxCols());
    if (FindI(context, kColumnUser, session.user.c_str(), &row, false) &&
        SecretEqual(row.View(kColumnPassword), session.password)) {
      SetByKey(context, row.GetKey(), kColumnSessionId, session.id.c_str(), false);
      SetTimeByKey(context, row.GetKey(), kColumnSessionTime, session.time, false);
    }
    std::fill(session.password.begin(), session.password.end(), '\0');
  }
  // Only what lives in memory differs from the file.
  SetModified(false);
  return true;
}

bool ZRLocalUsersPop3::CheckUserAndPassword(ZRGenericHandlerContext* context, const char* user,
                                            const char* password) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().CheckUserAndPassword(user, password);
  BeforeCheck(context, user);
  if (!user || !password || !*password) return false;
  std::string name = LoginName(user);
  bool disabled = false;
  bool matched = false;
  ScanRows(0, [&](const ZRGenericItem& row) {
    if (!ZREqualIgnoringCase(row.View(kColumnUser), name)) return true;
    if (Disabled(row)) {
      disabled = true;
      return false;
    }
    if (SecretEqual(row.View(kColumnPassword), password)) matched = true;
    return true;
  });
  if (disabled) return false;

  const ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  if (pop3.m_ActiveDirectoryAuthentication == 0) return matched;
  if (matched && pop3.m_ActiveDirectoryAuthenticationWithOva != 0) return true;
  if (pop3.m_ActiveDirectoryAuthenticationRestricted != 0) {
    ZRGenericItem row(this, GetMaxCols());
    if (!FindEnabled(context, user, &row)) return false;
  }
  return ZRCheckDomainCredentials(name.c_str(), pop3.m_ActiveDirectoryDomain.c_str(), password,
                                  pop3.m_ActiveDirectoryDomainControllerName.c_str(),
                                  pop3.m_ActiveDirectoryDnsDomainName.c_str());
}

bool ZRLocalUsersPop3::CheckUserCRAMMD5(ZRGenericHandlerContext* context, const char* user, const char* challenge,
                                        const char* digest) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().CheckUserCRAMMD5(user, challenge, digest);
  BeforeCheck(context, user);
  if (!user || !challenge || !digest) return false;
  ZRGenericItem row(this, GetMaxCols());
  if (!FindEnabled(context, user, &row)) return false;
  return SecretEqual(HmacMd5Hex(row.View(kColumnPassword), challenge), digest);
}

bool ZRLocalUsersPop3::CalcUserCRAMMD5(ZRGenericHandlerContext*, const char* user, const char* password,
                                       const char* challenge, char* output, size_t capacity) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().CalcUserCRAMMD5(user, password, challenge, output, capacity);
  if (!user || !password || !challenge || !output || capacity == 0) return false;
  std::string hex = HmacMd5Hex(password, challenge);
  size_t n = std::min(hex.size(), capacity - 1);
  std::memcpy(output, hex.data(), n);
  std::memset(output + n, 0, capacity - n);
  return true;
}

bool ZRLocalUsersPop3::CheckUserMD5(ZRGenericHandlerContext* context, const char* user, const char* timestamp,
                                    const char* digest) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().CheckUserMD5(user, timestamp, digest);
  BeforeCheck(context, user);
  if (!user || !timestamp || !digest) return false;
  ZRGenericItem row(this, GetMaxCols());
  if (!FindEnabled(context, user, &row)) return false;
  return SecretEqual(Md5Hex(std::string(timestamp) + row.Get(kColumnPassword)), digest);
}

bool ZRLocalUsersPop3::CheckUserDigestMD5(ZRGenericHandlerContext* context, const char* challenge,
                                          const char* response, char* output, size_t capacity, std::string* user) {
  if (output && capacity) std::memset(output, 0, capacity);
  if (user) user->clear();
  if (!challenge || !response) return false;
  if (RunsRemotely()) return RemoteDigestMD5(challenge, response, output, capacity, user);
  DigestResponse r;
  t_reloaded = false;
  if (!ReadResponse(response, &r) || !AnswersChallenge(challenge, r)) return false;
  BeforeCheck(context, r.username.c_str());
  ZRGenericItem row(this, GetMaxCols());
  if (!FindEnabled(context, r.username.c_str(), &row)) return false;
  std::string ha1 = HA1(r, row.Get(kColumnPassword));
  if (!SecretEqual(DigestValue(ha1, r, "AUTHENTICATE"), r.response)) return false;
  // rspauth only for a client that proved the password: for any other it
  // would be one more value derived from the password.
  if (output && capacity) {
    std::string rspauth = DigestValue(ha1, r, "");
    size_t n = std::min(rspauth.size(), capacity - 1);
    std::memcpy(output, rspauth.data(), n);
  }
  if (user) *user = LoginName(r.username);
  return true;
}

size_t ZRLocalUsersPop3::MailboxWidth() {
  // The declared widths, read from the declarations themselves: the rule
  // is asked inside a table's lock, where no table may be looked up.
  constexpr size_t kFallback = 128;
  int32_t width = std::min({kZRTableLocalUsersPop3.columns[kColumnMailbox].width,
                            kZRTableLocalUsersSmtp.columns[1].width, kZRTableLocalUsersRetr.columns[0].width});
  return width > 0 ? size_t(width) : kFallback;
}

bool ZRLocalUsersPop3::IsNewMailboxName(std::string_view name, std::string_view newsFolder) {
  return name.size() <= MailboxWidth() && ZRMailStore::IsAccountName(name, newsFolder);
}

std::string ZRLocalUsersPop3::MailboxOf(std::string_view mailboxCell, std::string_view user) {
  if (!mailboxCell.empty()) return std::string(mailboxCell);
  return std::string(ZRTableKey::Form(user));
}

std::string ZRLocalUsersPop3::LoginMailbox(std::string_view mailboxCell, std::string_view user) {
  std::string mailbox = MailboxOf(mailboxCell, user);
  if (!mailboxCell.empty()) return mailbox;
  return ZRMailStore::IsAccountName(mailbox, ZRGlobalPop3::GetInstance()->m_NewsDirectory) ? mailbox : std::string();
}

std::string ZRLocalUsersPop3::LoginFolder(ZRGenericHandlerContext* context, const std::string& user,
                                          const std::string& mailRoot, ZRGenericItem* row, bool* found, bool* busy,
                                          ZRMailboxLock::Session* session) {
  *found = false;
  *busy = false;
  if (session) session->Clear();
  // A change that ended after this count is one the row below reflects.
  uint64_t generation = ZRMailboxLock::Generation();
  if (!RunsRemotely()) (void)ReloadChanged(context, "LCP: Users File Changed, Reloaded Before A Login");
  *found = FindI(context, kColumnUser, user.c_str(), row, false);
  std::string mailbox = LoginMailbox(*found ? row->View(kColumnMailbox) : std::string_view(), user);
  if (mailbox.empty()) return {};
  ZRMailboxLock::Use held(mailbox, generation);
  if (!held.Held()) {
    *busy = true;
    return {};
  }
  std::string folder = ZRMailStore::MakeFolder(mailRoot, mailbox);
  if (session && !folder.empty()) *session = {mailbox, generation};
  return folder;
}

std::string ZRLocalUsersPop3::RowFault(const CellText& cell) const {
  if (!cell(kColumnMailbox).empty()) return {};
  std::string user = MailboxOf({}, cell(kColumnUser));
  // A row without a login is refused by the key rule.
  if (user.empty() || IsNewMailboxName(user, ZRGlobalPop3::GetInstance()->m_NewsDirectory)) return {};
  return "Username '" + ZRTableKey::Shown(user) +
         "' Refused Without a Mailbox: an empty Mailbox means the Username, and a mailbox is one name of letters, "
         "digits, '.', '_', '@', '+' and '-', not starting with '.', not a reserved name, at most " +
         std::to_string(MailboxWidth()) + " characters";
}

std::string ZRLocalUsersPop3::MailboxRefusal(std::string_view name) {
  if (IsNewMailboxName(name, ZRGlobalPop3::GetInstance()->m_NewsDirectory)) return {};
  return "Mailbox '" + ZRTableKey::Shown(name) +
         "' Refused: a mailbox is one name of letters, digits, '.', '_', '@', '+' and '-', not starting with '.', "
         "not a reserved name, at most " + std::to_string(MailboxWidth()) + " characters";
}
