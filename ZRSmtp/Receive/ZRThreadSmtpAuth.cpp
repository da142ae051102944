// AUTH and STARTTLS of the SMTP session (see ZRThreadSmtp.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRSaslServer.h"
#include "ZRSocket.h"
#include "ZRStreamInSocket.h"
#include "ZRTableRegistry.h"
#include "ZRSmtpSessionLog.h"
#include "ZRThreadSmtp.h"

namespace {

ZRGlobalSmtp& Settings() { return *ZRGlobalSmtp::GetInstance(); }

// Ties a mechanism's word to the setting that switches it on. The setting is held as a member
// pointer, so the table stays constant while each AUTH reads the value in force at that moment.
struct OfferedMechanism {
  const char* word;
  ZRSaslMechanism mechanism;
  int32_t ZRGlobalSmtp::*enabledBy;
};

// In the order AUTH tests the word.
constexpr OfferedMechanism kOffered[] = {
    {"LOGIN", ZRSaslMechanism::Login, &ZRGlobalSmtp::m_EnableSmtpLogin},
    {"PLAIN", ZRSaslMechanism::Plain, &ZRGlobalSmtp::m_EnableSmtpPlain},
    {"CRAM-MD5", ZRSaslMechanism::CramMd5, &ZRGlobalSmtp::m_EnableSmtpCramMd5},
    {"NTLM", ZRSaslMechanism::Ntlm, &ZRGlobalSmtp::m_EnableSmtpNtlm},
};

// The user has a row of the mail-access table that may write.
bool MayWrite(const std::string& user) {
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  // A negative row means the user has no entry, which refuses the login just as a non-zero
  // read-only column does.
  int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str());
  return row >= 0 && users.GetInt(&context, row, ZRLocalUsersPop3::kColumnReadOnly) == 0;
}

}  // namespace

ZRTlsPair ZRThreadSmtp::TlsPair() {
  ZRGlobalSmtp& settings = Settings();
  // RFC 4954 4: while TLS can be had, the mechanisms that show the
  // password wait for it on the loopback too.
  return {"SMTP", settings.m_CertSmtps, settings.m_KeySmtps, "PLAIN and LOGIN", settings.m_EnableSmtpStartTls,
          "Enable Smtp StartTls", true};
}

// Worked out afresh at each call, so AUTH and STARTTLS both follow the state of the certificate
// pair at that moment.
ZRClearPasswords ZRThreadSmtp::ClearPasswords() const { return ZRClearPasswordsNow(*this, TlsPair()); }

// Common end of a failed login: it counts the failure, records it, waits, then answers. A reply of
// 0 sends nothing, for callers whose read or write on the connection just failed. The result is
// true in every case; the failure limit is not applied here.
bool ZRThreadSmtp::AuthFailure(const char* status, const char* mechanism, int reply, ZRLoginAttempt& attempt) {
  // Counted before the wait below, so a client that leaves during the wait has still been counted.
  ZRSocket::AddToBanned(GetPeerText());
  ++m_iAuthFailures;
  W3C("LOGERR", status, m_User.c_str(), mechanism);
  // A failure that took no turn (a switched-off mechanism, a cancelled
  // exchange) waits for it before its answer.
  attempt.Failed([this] { return PeerLeft(); });
  if (reply) Reply(reply);
  // Cleared last, because the W3C record above still needs the name.
  m_User.clear();
  return true;
}

// Reads one answer of the exchange without its line end; false means the read failed or the
// connection ended.
bool ZRThreadSmtp::AuthReadLine(std::string* line) {
  line->clear();
  bool tooLong = false;
  for (;;) {
    int n = ReadLine(m_pLine, kLineSize);
    if (n <= 0) return false;
    bool complete = GetInputStream()->LastLineComplete();
    if (!complete) {
      // An answer longer than the buffer is read and refused.
      tooLong = true;
      // Keeps reading until the line ends, so the rest of it is not taken for the next answer or
      // command. A line of 40000 bytes overfills the 32768-byte buffer: its first piece sets
      // tooLong and its last piece leaves the loop.
      continue;
    }
    if (!tooLong) {
      size_t length = size_t(n);
      while (length && (m_pLine[length - 1] == '\n' || m_pLine[length - 1] == '\r')) --length;
      line->assign(m_pLine, length);
    }
    break;
  }
  // The exchange's lines are secrets.
  WriteLineToLog("****");
  // One character over the limit stands for the dropped text, so the refusal comes from the
  // mechanism's own length check.
  if (tooLong) line->assign(ZRSaslServer::kMaxAnswer + 1, 'A');
  return true;
}

bool ZRThreadSmtp::AuthResponse(const char* line) {
  ZRGlobalSmtp& settings = Settings();
  if (m_bAuthenticated) return Reply(35);
  m_User.clear();
  m_bAuthenticated = false;
  if (settings.m_SmtpAuthEnabled == 0) return Reply(36);
  // Skips the four letters of the verb; the caller must pass a line that begins with AUTH.
  const char* p = line + 4;
  p += strspn(p, " ");
  const OfferedMechanism* chosen = nullptr;
  bool switchedOff = false;
  ZRLoginAttempt attempt(GetPeerText());
  for (const OfferedMechanism& offered : kOffered) {
    // Compares only the length of the word, since an initial response may follow it.
    if (strncasecmp(p, offered.word, strlen(offered.word)) != 0) continue;
    if (settings.*offered.enabledBy == 1) {
      chosen = &offered;
      break;
    }
    switchedOff = true;
  }
  if (!chosen) {
    // A switched-off mechanism counts as a failed login; an unknown word
    // does not.
    if (switchedOff) return AuthFailure("504", nullptr, 37, attempt);
    return Reply(37);
  }
  bool showsPassword = chosen->mechanism == ZRSaslMechanism::Login || chosen->mechanism == ZRSaslMechanism::Plain;
  // Refused before the exchange starts, and not counted as a failed login.
  if (showsPassword && ClearPasswords().held) return Reply(53);
  const char* name = ZRSaslMechanismName(chosen->mechanism);
  const char* initial = p + strlen(chosen->word);
  initial += strspn(initial, " ");
  ZRWaitingAccounts accounts(ZRGetSaslAccounts(), attempt, [this] { return PeerLeft(); });
  ZRSaslServer sasl(chosen->mechanism, m_LocalHostName, accounts);
  // Null tells the mechanism that the client sent no initial response.
  ZRSaslStep step = sasl.Start(*initial ? initial : nullptr);
  while (step.kind == ZRSaslStep::Kind::Continue) {
    // Taken before each prompt, so a connection lost halfway is recorded with the name known so
    // far.
    m_User = sasl.User();
    std::string prompt = step.challenge;
    if (chosen->mechanism == ZRSaslMechanism::Ntlm && prompt.empty()) prompt = "Continue with NTLM";
    if (!Reply(34, prompt.c_str())) return AuthFailure("535", name, 0, attempt);
    std::string answer;
    if (!AuthReadLine(&answer)) return AuthFailure("535", name, 0, attempt);
    step = sasl.Step(answer);
  }
  m_User = sasl.User();
  if (step.kind == ZRSaslStep::Kind::Cancelled) return AuthFailure("501", name, 6, attempt);
  if (step.kind == ZRSaslStep::Kind::Failed) return AuthFailure("535", name, 7, attempt);
  // A wrong password, an unknown user and a read-only user all get reply 7, so the client cannot
  // tell them apart.
  if (m_User.empty() || !MayWrite(m_User)) {
    zrsmtp::SessionLog("TSM: Users '%s' is not known or has only read access", m_User.c_str());
    return AuthFailure("535", nullptr, 7, attempt);
  }
  if (!step.verified) {
    zrsmtp::SessionLog("TSM: Users '%s' is not known", m_User.c_str());
    return AuthFailure("535", nullptr, 7, attempt);
  }
  // Only a login that passed clears the address's abuse count.
  ZRSocket::RemoveFromBanned(GetPeerText());
  attempt.Passed();
  m_bAuthenticated = true;
  Reply(43);
  zrsmtp::SessionLog("TSM: Users '%s' has been authenticated with %s", m_User.c_str(), name);
  ZRW3CRecord& record = GetW3CRecord();
  snprintf(record.m_szUser, sizeof record.m_szUser, "%s", m_User.c_str());
  W3C("LOGON", chosen->mechanism == ZRSaslMechanism::Ntlm ? "100" : "235", m_User.c_str(), name);
  return true;
}

bool ZRThreadSmtp::StartTlsResponse(const char*) {
  if (!ClearPasswords().startTls) return Reply(39);
  ZRW3CRecord& record = GetW3CRecord();
  snprintf(record.m_szTls, sizeof record.m_szTls, "TLS");
  W3C("TLS/SSL", "220");
  // This reply must leave in clear before the handshake begins; if either fails, the session ends.
  if (!Reply(38)) return false;
  if (!SetAcceptTLS()) return false;
  // Nothing said in clear carries over into TLS (RFC 3207 4.2).
  m_bAuthenticated = false;
  m_User.clear();
  // A completed message is closed; an unfinished one loses its files.
  if (m_bMessageComplete)
    CloseMessage();
  else
    DiscardMessage();
  ResetTransaction();
  // The name given in clear must not reach a later trace line.
  m_HeloName.clear();
  m_bExtended = false;
  return NextMessage();
}
