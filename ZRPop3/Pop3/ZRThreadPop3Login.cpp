// The login commands of the POP3 session: USER, PASS, APOP, AUTH, STLS and
// CAPA (see ZRThreadPop3.h).
#include <cstring>
#include <strings.h>

#include "ZRAccessSession.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRSocket.h"
#include "ZRStreamInSocket.h"
#include "ZRTableRegistry.h"
#include "ZRThreadPop3.h"

namespace {

constexpr int32_t kColumnLimit = 8;

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

struct OfferedMechanism {
  const char* word;
  ZRSaslMechanism mechanism;
  int32_t ZRGlobalPop3::*enabledBy;
  int listReply;  // its line of the AUTH list
};

// In the order AUTH and CAPA list them.
constexpr OfferedMechanism kOffered[] = {
    {"LOGIN", ZRSaslMechanism::Login, &ZRGlobalPop3::m_EnablePop3Login, 181},
    {"PLAIN", ZRSaslMechanism::Plain, &ZRGlobalPop3::m_EnablePop3Plain, 182},
    {"CRAM-MD5", ZRSaslMechanism::CramMd5, &ZRGlobalPop3::m_EnablePop3CramMd5, 183},
    {"NTLM", ZRSaslMechanism::Ntlm, &ZRGlobalPop3::m_EnablePop3Ntlm, 184},
};

// LOGIN and PLAIN carry the password as it is.
bool ShowsPassword(const OfferedMechanism& offered) {
  return offered.mechanism == ZRSaslMechanism::Login || offered.mechanism == ZRSaslMechanism::Plain;
}

// A mechanism AUTH takes now: switched on, and not one that shows the
// password while those are held. AUTH's list and CAPA's SASL line show
// exactly these.
bool Accepted(const OfferedMechanism& offered, bool held) {
  return Settings().*offered.enabledBy == 1 && !(held && ShowsPassword(offered));
}

std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

std::string LocalHostName() {
  const std::string& configured = ZRGlobalSmtp::GetInstance()->m_LocalHostName;
  if (!configured.empty()) return configured;
  char own[288] = {};
  ZRGetLocalHostname(own, sizeof own);
  return own[0] ? own : "localhost";
}

}  // namespace

// --- common steps ------------------------------------------------------------------------

bool ZRThreadPop3::GetUserInfo(const std::string& user) {
  ZRGlobalPop3& settings = Settings();
  m_MailboxDirectory.clear();
  m_InboxDirectory.clear();
  m_iReadOnly = 0;
  m_iMessageLimit = 0;
  if (user.empty()) return false;
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  // A find into a row object: the data server serves it too. A name from
  // the client (or the directory) becomes a folder only when it is one
  // plain component and no reserved folder, and never while a rename or
  // delete holds it.
  ZRGenericItem row(&users, users.GetMaxCols());
  bool found = false, busy = false;
  m_MailboxDirectory = users.LoginFolder(&context, user, settings.m_MailDirectory, &row, &found, &busy, &m_Mailbox);
  if (found) {
    m_iReadOnly = row.GetInt(ZRLocalUsersPop3::kColumnReadOnly);
    m_iMessageLimit = row.GetInt(kColumnLimit);
  }
  if (busy) WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: Mailbox of %.64s is being Changed", user.c_str());
  if (m_MailboxDirectory.empty()) return false;
  // Held to the end of the login: its INBOX and the moves into it are
  // made under the name the row gave, never after a change took it.
  m_LoginHold = m_Mailbox.Hold();
  if (!m_LoginHold.Held()) return false;
  m_InboxDirectory = ZRMailStore::MakeFolder(m_MailboxDirectory, settings.m_InboxDirectoryName);
  return !m_InboxDirectory.empty();
}

void ZRThreadPop3::MoveMessagesToInbox() {
  // Files of the older layout, lying in the mailbox folder itself, enter
  // the INBOX with fresh numbers, so the INBOX's UIDs only grow.
  std::vector<ZRMailStore::Message> loose;
  if (!ZRMailStore::ListMessages(m_MailboxDirectory, &loose) || loose.empty()) return;
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  for (const ZRMailStore::Message& m : loose) {
    std::string path = m_MailboxDirectory + "/" + m.name;
    if (!store.Enter(path, m_InboxDirectory, ZRMailStore::How::kMove, nullptr, false))
      WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: Unable to move file %s", path.c_str());
  }
  if (!store.Flush())
    WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: Unable to Sync Folder %s", m_InboxDirectory.c_str());
}

bool ZRThreadPop3::Login(const std::string& user, const char* mechanism, bool clearBanned, bool record,
                         ZRLoginAttempt& attempt) {
  m_UserName = Cut(user, kMaxName);
  if (!GetUserInfo(m_UserName)) {
    m_LoginHold.Release();
    WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: No Usable Mailbox For A Login");
    return false;
  }
  m_bAuthenticated = true;
  LoginDone();
  attempt.Passed();
  MoveMessagesToInbox();
  m_Maildrop.Open(m_InboxDirectory, m_iMessageLimit);
  m_LoginHold.Release();
  if (clearBanned) ZRSocket::RemoveFromBanned(GetPeerText());
  if (record) W3C("LOGON", "100", mechanism);
  return true;
}

void ZRThreadPop3::LoginFailure(const char* mechanism, ZRLoginAttempt& attempt) {
  ++m_iFailedLogins;
  zraccess::LoginFailed(*this, "POP3", m_UserName, mechanism, zraccess::MechanismField::kText1);
  attempt.Failed([this] { return PeerLeft(); });
}

// --- USER, PASS, APOP --------------------------------------------------------------------

ZRTlsPair ZRThreadPop3::TlsPair() {
  ZRGlobalPop3& settings = Settings();
  return {"POP3", settings.m_CertPop3s, settings.m_KeyPop3s, "USER/PASS, PLAIN and LOGIN",
          settings.m_EnablePop3StartTls, "Enable Pop3 StartTls"};
}

ZRClearPasswords ZRThreadPop3::ClearPasswords() const { return ZRClearPasswordsNow(*this, TlsPair()); }

bool ZRThreadPop3::UserResponse(std::string_view argument) {
  if (m_bAuthenticated) return Reply(215);
  if (ClearPasswords().held) return Reply(218);
  ResetUserInfo();
  // Any name is taken: whether it exists shows only with its password. A
  // name typed with blanks around it is the name without them.
  m_UserName = ZRLocalUsersPop3::LoginName(Cut(argument, kMaxName));
  return Reply(191);
}

bool ZRThreadPop3::PassResponse(std::string_view argument) {
  if (m_bAuthenticated) return Reply(215);
  if (ClearPasswords().held) return Reply(218);
  std::string password = Cut(argument, kMaxName);
  std::string user = m_UserName;
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRLoginAttempt attempt(GetPeerText());
  bool checked = !user.empty() && attempt.Wait(user, [this] { return PeerLeft(); }) &&
                 users.CheckUserAndPassword(&context, user.c_str(), password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  if (checked && Login(user, nullptr, true, true, attempt)) return Reply(193);
  m_UserName = user;  // the failure record names who tried
  LoginFailure(nullptr, attempt);
  ResetUserInfo();
  return Reply(194);
}

bool ZRThreadPop3::ApopResponse(std::string_view argument) {
  if (m_bAuthenticated) return Reply(215);
  ResetUserInfo();
  size_t space = argument.find_first_of(" \t");
  std::string name = ZRLocalUsersPop3::LoginName(Cut(argument.substr(0, space), kMaxName));
  std::string digest;
  if (space != std::string_view::npos) {
    std::string_view rest = argument.substr(space);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    digest = Cut(rest, 64);
  }
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRLoginAttempt attempt(GetPeerText());
  if (!name.empty() && attempt.Wait(name, [this] { return PeerLeft(); }) &&
      users.CheckUserMD5(&context, name.c_str(), m_TimeStamp.c_str(), digest.c_str()) &&
      Login(name, "APOP", false, false, attempt))
    return Reply(163);
  m_UserName = name;
  LoginFailure("APOP", attempt);
  ResetUserInfo();
  return Reply(164);
}

// --- AUTH ----------------------------------------------------------------------------------

bool ZRThreadPop3::AuthReadLine(std::string* line) {
  line->clear();
  char* buffer = m_pLineBuffer.get();
  bool tooLong = false;
  for (;;) {
    int n = ReadLine(buffer, kLineSize);
    if (n <= 0) return false;
    if (!GetInputStream()->LastLineComplete()) {
      tooLong = true;  // read to its end, then refused
      continue;
    }
    if (!tooLong) {
      size_t length = size_t(n);
      while (length && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
      line->assign(buffer, length);
    }
    break;
  }
  WriteLineToLog("<AUTH data>");
  if (tooLong) line->assign(ZRSaslServer::kMaxAnswer + 1, 'A');
  return true;
}

bool ZRThreadPop3::AuthResponse(std::string_view argument) {
  ZRGlobalPop3& settings = Settings();
  if (m_bAuthenticated) return Reply(215);
  ResetUserInfo();
  bool held = ClearPasswords().held;
  if (argument.empty()) {
    if (!Reply(175)) return false;
    for (const OfferedMechanism& offered : kOffered)
      if (Accepted(offered, held) && !Reply(offered.listReply)) return false;
    return Reply(185);
  }
  size_t space = argument.find_first_of(" \t");
  std::string_view word = argument.substr(0, space);
  std::string initial;
  bool hasInitial = false;
  if (space != std::string_view::npos) {
    std::string_view rest = argument.substr(space);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    hasInitial = !rest.empty();
    initial.assign(rest);
  }
  const OfferedMechanism* chosen = nullptr;
  for (const OfferedMechanism& offered : kOffered) {
    if (word.size() == strlen(offered.word) && strncasecmp(word.data(), offered.word, word.size()) == 0)
      chosen = &offered;
  }
  // An unknown or switched-off mechanism is a failed login.
  ZRLoginAttempt attempt(GetPeerText());
  if (!chosen || settings.*chosen->enabledBy != 1) {
    LoginFailure(chosen ? chosen->word : nullptr, attempt);
    return Reply(176);
  }
  if (held && ShowsPassword(*chosen)) return Reply(218);
  if (m_LocalHostName.empty()) m_LocalHostName = LocalHostName();
  const char* name = chosen->word;
  ZRWaitingAccounts accounts(ZRGetSaslAccounts(), attempt, [this] { return PeerLeft(); });
  ZRSaslServer sasl(chosen->mechanism, m_LocalHostName, accounts);
  ZRSaslStep step = sasl.Start(hasInitial ? initial.c_str() : nullptr);
  while (step.kind == ZRSaslStep::Kind::Continue) {
    // A client that leaves midway is a failure, counted without a wait.
    if (!Reply(173, step.challenge.c_str())) {
      LoginFailure(name, attempt);
      return false;
    }
    std::string answer;
    if (!AuthReadLine(&answer)) {
      LoginFailure(name, attempt);
      return false;
    }
    step = sasl.Step(answer);
  }
  m_UserName = Cut(sasl.User(), kMaxName);
  std::string user = m_UserName;
  if (step.kind == ZRSaslStep::Kind::Done && step.verified && Login(user, name, true, true, attempt)) {
    if (chosen->mechanism == ZRSaslMechanism::Ntlm)
      WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: Username %s has logged in", m_UserName.c_str());
    return Reply(175);
  }
  m_UserName = user;
  LoginFailure(name, attempt);
  ResetUserInfo();
  return Reply(176);
}

// --- STLS, CAPA -----------------------------------------------------------------------------

bool ZRThreadPop3::StlsResponse() {
  // Only once, on a plain connection, and before a login (RFC 2595); the
  // refusal says which of them it was.
  if (m_bAuthenticated) return Reply(215);
  if (GetTLS() || GetStartTLS()) return Reply(166);
  if (!ClearPasswords().startTls) return Reply(216);
  snprintf(GetW3CRecord().m_szTls, sizeof GetW3CRecord().m_szTls, "TLS");
  W3C("TLS/SSL", "100");
  if (!Reply(165)) return false;
  if (!SetAcceptTLS()) return false;
  // Nothing said in clear carries over.
  ResetUserInfo();
  return true;
}

bool ZRThreadPop3::CapaResponse() {
  ZRClearPasswords clear = ClearPasswords();
  if (!Reply(169)) return false;
  for (const char* capability : {"TOP", "USER", "UIDL"})
    if (!(clear.held && strcmp(capability, "USER") == 0) && !Reply(170, capability)) return false;
  // What AUTH takes, no more and no less (RFC 2449 6.3), so a client that
  // chooses by this line finds what works.
  std::string line = "SASL";
  for (const OfferedMechanism& offered : kOffered)
    if (Accepted(offered, clear.held)) line += std::string(" ") + offered.word;
  if (line.size() > 4 && !Reply(171, line.c_str())) return false;
  if (clear.startTls && !m_bAuthenticated && !Reply(171, "STLS")) return false;
  return Reply(172);
}
