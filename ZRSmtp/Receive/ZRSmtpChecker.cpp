// Sender verification (see ZRSmtpChecker.h).
#include "ZRSmtpChecker.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <vector>

#include "ZRDeniedKeywords.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRSmtpServer.h"
#include "ZRSmtpUtility.h"
#include "ZRSocketConnect.h"
#include "ZRTableRegistry.h"

namespace {

// Judges a sender address by local tables first and by a call-back to its domain's mail server
// last. CheckIfEmailIsValid goes from the cheapest test to the dearest: denied keywords, server
// lookup, private addresses, then a connection on which VerifySmtpServer holds the SMTP dialogue.
// Both share m_pSocket, which must be connected before VerifySmtpServer runs. WriteToSocket and
// ReadReply work on that socket and report failure when there is none. The port is atomic because
// it is shared by all checkers in the program.
std::atomic<int> g_Port{ZRSmtpChecker::kPort};

void Log(const char* format, ...) ZR_PRINTF(1, 2);
void Log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Logged text can hold a remote server's reply, so control characters become '?' and cannot
  // split or forge log lines. It is then passed through "%s", so a percent sign in it is not read
  // as a format.
  for (char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) *p = '?';
  WriteLogDll(__FILE__, __LINE__, "ZRSmtpChecker", "%s", text);
}

ZRGlobalSmtp& Settings() { return *ZRGlobalSmtp::GetInstance(); }

std::string MailAddress(const char* address) {
  char buffer[128] = {};
  ZRCopyEmail(buffer, sizeof buffer, address ? address : "");
  return buffer;
}

// Splits at ';' or ',' and trims blanks and tabs. Empty names are kept and count towards
// kMaxServers, so the caller has to skip them: "a; b,,c" gives "a", "b", "" and "c".
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size() && int(names.size()) < ZRSmtpChecker::kMaxServers) {
    size_t end = list.find_first_of(";,", start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    name.erase(0, name.find_first_not_of(" \t"));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    names.push_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

// Zero or a negative port restores the default.
void ZRSmtpChecker::SetPort(int port) { g_Port = port > 0 ? port : kPort; }

ZRSmtpChecker::ZRSmtpChecker() = default;

ZRSmtpChecker::~ZRSmtpChecker() { CloseTheSocket(); }

void ZRSmtpChecker::CloseTheSocket() {
  if (m_pSocket) m_pSocket->CloseSocketConnect();
  m_pSocket.reset();
}

// Appends the CR LF itself, so callers pass the bare command. False means no socket or a failed
// write.
bool ZRSmtpChecker::WriteToSocket(const char* text) {
  if (!m_pSocket) return false;
  std::string line = std::string(text) + "\r\n";
  return m_pSocket->WriteLine(line.c_str()) > 0;
}

// Reads on while the fourth character is '-': after "250-a" and "250 b" the result is '2' and text
// holds "250 b". A line shorter than four characters also ends the reply. The limit of 100 lines
// keeps a server from holding the session with an endless reply; reaching it counts as no reply.
char ZRSmtpChecker::ReadReply(std::string* text) {
  text->clear();
  if (!m_pSocket) return 0;
  std::vector<char> buffer(32768);
  // A multi-line reply ends at its line without '-' after the code.
  for (int lines = 0; lines < 100; ++lines) {
    int n = m_pSocket->ReadLine(buffer.data(), int(buffer.size()));
    if (n <= 0) return 0;
    std::string line(buffer.data(), size_t(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    *text = line;
    if (line.size() < 4 || line[3] != '-') return line.empty() ? 0 : line[0];
  }
  return 0;
}

bool ZRSmtpChecker::CheckIfEmailIsInternal(ZRGenericHandlerContext* context, const char* address) {
  std::string mail = MailAddress(address);
  size_t at = mail.find('@');
  if (at == std::string::npos) return false;
  return ZRTableRegistry::Get<ZRLocalUsersSmtp>().FindI(context, 0, mail.c_str()) >= 0;
}

bool ZRSmtpChecker::CheckIfEmailIsValid(ZRGenericHandlerContext* context, const char* address) {
  ZRGlobalSmtp& settings = Settings();
  std::string mail = MailAddress(address);
  size_t at = mail.find('@');
  // Without '@' there is no domain to judge, so the address passes, as an empty sender does.
  if (at == std::string::npos) return false;
  std::string domain = mail.substr(at + 1);
  int32_t position = 0;
  ZRDeniedKeywords& denied = ZRTableRegistry::Get<ZRDeniedKeywords>();
  if (denied.Check(context, domain.c_str(), &position)) return true;
  // The keyword check above applies regardless of this setting; only the server lookup and the
  // call-back depend on it.
  if (settings.m_CheckEmailStrictlyForeign == 0) return false;
  ZRGenericItem row;
  std::string list;
  if (ZRTableRegistry::Get<ZRSmtpServer>().SearchOrAdd(context, domain.c_str(), settings.m_LocalDomain.c_str(), &row))
    list = row.Get(ZRSmtpServer::kColumnServers);
  // Empty both when the lookup fails and when the row names no servers; the setting decides for
  // either case.
  if (list.empty()) {
    Log("SCH: No Smtp Server Found for domain <%s>", domain.c_str());
    return settings.m_SpamGetServerFails != 0;
  }
  list = list.substr(0, 1023);
  Log("SCH: Domain '%s' SMTP Server '%s'", domain.c_str(), list.c_str());
  if (denied.Check(context, list.c_str(), &position)) return true;
  bool result = false;
  for (const std::string& name : Names(list)) {
    if (name.empty()) continue;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    int32_t length = sizeof peer.sin_addr;
    // A name that does not resolve is not judged here; it goes on to the connection attempt.
    if (ZRHostInformation::GetHostByName(name.c_str(), &peer.sin_addr, &length) && ZRCheckPrivateNetworkS(&peer)) {
      Log("SCH: Not a valid E/Mail address: %s", mail.c_str());
      return true;
    }
    m_pSocket = std::make_unique<ZRSocketConnect>();
    if (settings.m_StrictCrlfOnSmtp == 1) m_pSocket->SetInpDelimiters("\r\n");
    if (!m_pSocket->Connect(g_Port.load(), name.c_str(), false, settings.m_SmtpTimeOutSmtpCheckRecv,
                            settings.m_SmtpTimeOutSmtpCheckSend, ZRSocket::kRestrictNone)) {
      Log("SCH: Unable to connect on %s:%d", name.c_str(), g_Port.load());
      CloseTheSocket();
      // Only a failed connection moves on to the next name. If none connects, the verdict is this
      // setting; the first server that does connect decides alone.
      result = settings.m_SpamConnectServerFails != 0;
      continue;
    }
    bool answer = VerifySmtpServer(context, domain.c_str(), name.c_str(), mail.c_str());
    if (answer) Log("SCH: E/Mail <%s> for Server <%s> is SPAM", mail.c_str(), name.c_str());
    CloseTheSocket();
    return answer;
  }
  return result;
}

bool ZRSmtpChecker::VerifySmtpServer(ZRGenericHandlerContext* context, const char* domain, const char* server,
                                     const char* address) {
  ZRGlobalSmtp& settings = Settings();
  // Closes the connection and turns a setting into the verdict: nonzero means spam, 0 lets the
  // sender pass.
  auto fail = [this](int32_t setting) {
    CloseTheSocket();
    return setting != 0;
  };
  std::string reply;
  char code = ReadReply(&reply);
  if (!code) {
    Log("SCH: No Announce for %s", server);
    return fail(settings.m_SpamServerNoResponse);
  }
  if (code != '2') {
    Log("SCH: ANNOUNCE Server %s Error: %s", server, reply.c_str());
    return fail(settings.m_SpamServerResponseError);
  }
  char helo[600] = {};
  ZRSmtpUtility().Announce("HELO", domain, helo, sizeof helo);
  // Write results are not tested in this dialogue; each step is judged by the reply read after it.
  WriteToSocket(helo);
  code = ReadReply(&reply);
  if (!code) {
    Log("SCH: HELO does not responds for %s", server);
    return fail(settings.m_SpamServerHeloNoResponse);
  }
  if (code != '2') {
    Log("SCH: Domain Server %s Error: %s", server, reply.c_str());
    return fail(settings.m_SpamServerHeloError);
  }
  std::string postmaster = settings.m_PostmasterName + "@" + settings.m_LocalDomain;
  // The equivalence lookup may replace the postmaster address; when it fails or leaves nothing,
  // the plain address is used.
  char from[512] = {};
  if (!ZRSmtpUtility().GetMailFromEquivalence(postmaster.c_str(), from, sizeof from) || !*from)
    snprintf(from, sizeof from, "%s", postmaster.c_str());
  WriteToSocket(("MAIL FROM: <" + std::string(from) + ">").c_str());
  code = ReadReply(&reply);
  if (code != '2') {
    Log("SCH: FROM not accepted %s in Server %s", from, server);
    // Code 0 means no reply came, which has its own setting, apart from a refusal.
    return fail(code ? settings.m_SpamServerMailError : settings.m_SpamServerMailNoResponse);
  }
  WriteToSocket(("RCPT TO: <" + std::string(address) + ">").c_str());
  code = ReadReply(&reply);
  if (!code) {
    Log("SCH: RCPT not accepted %s in Server %s", address, server);
    return fail(settings.m_SpamServerRcptNoResponse);
  }
  if (code == '4') {
    // A temporary refusal (greylisting) says nothing about the sender.
    Log("SCH: RCPT not accepted %s in Server %s", address, server);
    return fail(settings.m_SpamServerRcptNoResponse);
  }
  if (code != '2') {
    Log("SCH: RCPT not found %s in Server %s (SPAM)", address, server);
    // The connection is closed before the table work, so it is not held open during the add and
    // the save.
    CloseTheSocket();
    Log("SCH: %s add to the Denied List (SPAM)", address);
    ZRDeniedKeywords& denied = ZRTableRegistry::Get<ZRDeniedKeywords>();
    denied.Add(context, address, true);
    (void)denied.SaveIfModified(context, false, __FILE__, __LINE__);  // unforced: saved when due, or at stop
    return true;
  }
  // Reached only when the recipient was accepted. DATA is never sent, so no message is delivered,
  // and the answer to QUIT cannot change the verdict.
  WriteToSocket("QUIT");
  code = ReadReply(&reply);
  if (code != '2') CloseTheSocket();
  return false;
}
