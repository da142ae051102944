// The SMTP envelope: MAIL FROM:, RCPT TO:, distribution lists and the
// relay rule (see ZRThreadSmtp.h).
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRDistList.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRSmtpChecker.h"
#include "ZRSmtpUtility.h"
#include "ZRTableRegistry.h"
#include "ZRThreadSmtp.h"

namespace {

void Log(const char* format, ...) ZR_PRINTF(1, 2);
void Log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  for (char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) *p = '?';
  WriteLogDll(__FILE__, __LINE__, "ZRThreadSmtp", "%s", text);
}

ZRGlobalSmtp& Settings() { return *ZRGlobalSmtp::GetInstance(); }

// The address as ZRTrimEmail leaves it (blanks, one '<' and one '>').
std::string TrimAddress(const std::string& text, size_t capacity = 288) {
  std::string buffer = text.substr(0, capacity - 1);
  buffer.push_back('\0');
  ZRTrimEmail(buffer.data());
  return std::string(buffer.c_str());
}

// Splits at any of the separators into at most limit parts.
std::vector<std::string> Split(const std::string& text, const char* separators, int limit) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (int(parts.size()) < limit - 1) {
    size_t at = text.find_first_of(separators, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool IsLdhLabel(const std::string& label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

bool IsIPv4Literal(const std::string& text) {
  if (text.size() < 9 || text.front() != '[' || text.back() != ']') return false;
  std::vector<std::string> parts = Split(text.substr(1, text.size() - 2), ".", 5);
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    if (std::stoi(part) > 255) return false;
  }
  return true;
}

}  // namespace

bool ZRThreadSmtp::IsAcceptableRecipient(const std::string& address) {
  size_t at = address.rfind('@');
  if (at == std::string::npos) return true;
  std::string domain = address.substr(at + 1);
  if (IsIPv4Literal(domain)) return true;
  if (domain.empty() || domain.size() > 253) return false;
  for (const std::string& label : Split(domain, ".", 128))
    if (!IsLdhLabel(label)) return false;
  return true;
}

bool ZRThreadSmtp::CheckHostsAllowed() {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::Get<ZRHostsAllowed>().FindW(&context, 0, GetPeerText()) >= 0;
}

bool ZRThreadSmtp::CheckLocalUsers(const std::string& address) {
  ZRGenericHandlerContext context;
  ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  if (users.FindI(&context, 0, address.c_str()) >= 0) return true;
  if (Settings().m_AcceptMailsWithoutDomain != 1 || address.find('*') != std::string::npos) return false;
  std::string pattern = address.substr(0, address.find('@')) + "@*";
  // A row "local@*" matches the local part at any domain.
  int32_t count = users.GetCount(&context);
  for (int32_t row = 0; row < count; ++row)
    if (strcasecmp(users.Get(&context, row, 0).c_str(), pattern.c_str()) == 0) return true;
  return false;
}

bool ZRThreadSmtp::RecipientLine(const std::string& text) {
  if (WriteToRcptFile(text.c_str())) return true;
  m_bRecipientWriteFailed = true;
  return false;
}

bool ZRThreadSmtp::MailResponse(const char* line) {
  ZRGlobalSmtp& settings = Settings();
  if (m_bMessageComplete) {
    CloseMessage();
    if (OpenMessage()) WriteReceivedFrom();
  }
  if (!IsMessageOpen()) {
    Reply(24);
    return false;
  }
  std::string text = std::string(line + 10).substr(0, 287);
  if (settings.m_CorrectMailFromOnReceive == 1) {
    size_t close = text.find('>');
    if (close != std::string::npos) text.resize(close + 1);
  }
  m_Sender = TrimAddress(text).substr(0, kMaxSender);
  if (!IsInternal()) {
    ZRSmtpChecker checker;
    ZRGenericHandlerContext context;
    if (settings.m_RestrictExternalEmail == 1 && checker.CheckIfEmailIsInternal(&context, m_Sender.c_str())) {
      Reply(40);
      return false;
    }
    if (checker.CheckIfEmailIsValid(&context, m_Sender.c_str())) {
      Reply(42);
      return false;
    }
  }
  if (!RecipientLine("<" + m_Sender)) {
    Reply(24);
    return false;
  }
  m_bMailGiven = true;
  return Reply(41);
}

bool ZRThreadSmtp::RcptResponse(const char* line) {
  if (!m_bMailGiven) return Reply(46);
  std::string text = line + 8;
  text.erase(0, text.find_first_not_of(" \t"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  for (const std::string& part : Split(text, ":", kMaxParts)) {
    if (part.empty()) continue;
    int before = m_iRecipientCount;
    TreatDistributionList(part, part, 0);
    if (m_bRecipientWriteFailed) {
      Reply(24);
      return false;
    }
    if (m_iRecipientCount == before) return Reply(32);
  }
  return Reply(9);
}

void ZRThreadSmtp::TreatDistributionList(const std::string& chain, const std::string& given, int depth) {
  if (given.empty() || depth > kMaxDistributionDepth || m_bRecipientWriteFailed) return;
  std::string address = TrimAddress(given);
  if (address.empty()) return;
  if (Settings().m_DistributionListFirst == 0 && CheckLocalUsers(address)) {
    SetOneReceipient(address);
    return;
  }
  ZRGenericHandlerContext context;
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  bool internal = IsInternal();
  int32_t row = lists.Find(&context, address.c_str(), internal, false);
  if (row < 0) {
    SetOneReceipient(address);
    return;
  }
  std::string members = lists.Get(&context, row, ZRDistList::kColumnAddresses);
  if (members.empty()) return;
  if (strcasecmp(members.c_str(), given.c_str()) == 0) {
    SetOneReceipient(address);
    return;
  }
  for (; row >= 0; row = lists.Next(&context, address.c_str(), internal, row, false)) {
    members = lists.Get(&context, row, ZRDistList::kColumnAddresses);
    for (const std::string& member : Split(members, ";,", kMaxParts)) {
      std::string next = TrimAddress(member);
      if (next.empty() || strcasestr(chain.c_str(), next.c_str())) continue;
      TreatDistributionList(chain + "|" + next, next, depth + 1);
    }
  }
}

bool ZRThreadSmtp::SetOneReceipient(const std::string& given) {
  ZRGlobalSmtp& settings = Settings();
  if (given.empty()) return false;
  std::string address = TrimAddress(given);
  if (address.empty() || address.find_first_of(settings.m_EmailIllegalCharacters) != std::string::npos)
    return false;
  // The domain becomes a queue folder's name later.
  if (!IsAcceptableRecipient(address)) return false;
  bool localUser = CheckLocalUsers(address);
  bool localDomain = false;
  size_t at = address.find('@');
  if (settings.m_PostMasterEnable == 1 && !localUser && at != std::string::npos)
    localDomain = ZRSmtpUtility().CheckIfDomainIsLocal(address.substr(at + 1).c_str());
  if (IsInternal()) {
    if (!RecipientLine(">" + address)) return false;
    if (!m_bAddedRecipientsWritten) {
      if (settings.m_AddSenderToReceipient == 1 && !m_Sender.empty() && !RecipientLine("+" + m_Sender)) return false;
      if (settings.m_AddExtraToReceipientDo == 1 && !settings.m_AddExtraToReceipient.empty() &&
          !RecipientLine("+" + settings.m_AddExtraToReceipient))
        return false;
      m_bAddedRecipientsWritten = true;
    }
  } else {
    if (!localUser && !localDomain) {
      Log("TSM: Host Not Allowed to Forward to %s", address.c_str());
      W3C("REJECT", "554", address.c_str());
      RecipientLine("*" + address);
      return true;
    }
    if (!RecipientLine(">" + address)) return false;
  }
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRLocalUsersSmtp>().FindI(&context, 0, address.c_str()) >= 0 &&
      m_LocalRecipients.size() + address.size() + 1 <= kMaxLocalRecipientText) {
    if (!m_LocalRecipients.empty()) m_LocalRecipients += ';';
    m_LocalRecipients += address;
  }
  ++m_iRecipientCount;
  return true;
}
