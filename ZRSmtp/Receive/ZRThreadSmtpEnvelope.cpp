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
#include "ZRSmtpPath.h"
#include "ZRSmtpUtility.h"
#include "ZRFileSys.h"
#include "ZRTableRegistry.h"
#include "ZRSmtpSessionLog.h"
#include "ZRThreadSmtp.h"

namespace {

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

bool ZRThreadSmtp::CheckHostsAllowed() { return ZRSmtpUtility::IsAllowedHost(GetPeerText()); }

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

ZRThreadSmtp::Outcome ZRThreadSmtp::CheckMailParameters(const ZRSmtpPath& path, int64_t* declaredSize) {
  std::vector<std::string> seen;
  for (const auto& [keyword, value] : path.parameters) {
    for (const std::string& before : seen)
      if (before == keyword) return ErrorReply(47);
    seen.push_back(keyword);
    if (keyword == "SIZE") {
      // RFC 1870: the size the client announces, in octets.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return ErrorReply(47);
      *declaredSize = std::stoll(value);
      if (*declaredSize > int64_t(Settings().m_MaximumMessageSize)) return Reply(44) ? Outcome::Error : Outcome::End;
    } else if (keyword == "BODY") {
      if (strcasecmp(value.c_str(), "7BIT") != 0 && strcasecmp(value.c_str(), "8BITMIME") != 0) return ErrorReply(47);
    } else if (keyword == "AUTH") {
      // RFC 4954 5: the identity that submitted the message; taken, not used.
      if (value.empty()) return ErrorReply(47);
    } else {
      return ErrorReply(48);
    }
  }
  return Outcome::Done;
}

bool ZRThreadSmtp::SpoolHasRoom(int64_t declaredSize) {
  ZRGlobalSmtp& settings = Settings();
  unsigned long long wanted = (declaredSize > 0 ? static_cast<unsigned long long>(declaredSize) : 0) + kSpoolReserve;
  for (const std::string* folder : {&settings.m_IncomingDirectory, &settings.m_ReceivedDirectory}) {
    unsigned long long room = 0;
    if (zr::sys::FreeSpace(*folder, &room) && room < wanted) {
      zrsmtp::SessionLog("TSM: Not Enough Room in %s for a Message (%llu bytes free)", folder->c_str(), room);
      return false;
    }
  }
  return true;
}

bool ZRThreadSmtp::SenderRefused() {
  ZRSmtpChecker checker;
  ZRGenericHandlerContext context;
  if (Settings().m_RestrictExternalEmail == 1 && checker.CheckIfEmailIsInternal(&context, m_Sender.c_str())) {
    Reply(40);
    return true;
  }
  if (checker.CheckIfEmailIsValid(&context, m_Sender.c_str())) {
    Reply(42);
    return true;
  }
  return false;
}

ZRThreadSmtp::Outcome ZRThreadSmtp::MailCommand(const char* argument) {
  if (m_bMailGiven) return ErrorReply(46);
  if (m_bMessageComplete) CloseMessage();
  if (!NextMessage()) return Reply(49) ? Outcome::Done : Outcome::End;
  ZRSmtpPath path = ZRParseSmtpPath(argument, true);
  if (!path.Ok()) return ErrorReply(47);
  int64_t declaredSize = 0;
  Outcome parameters = CheckMailParameters(path, &declaredSize);
  if (parameters != Outcome::Done) return parameters;
  // A full spool is a temporary state: the client tries again later.
  if (!SpoolHasRoom(declaredSize)) return Reply(49) ? Outcome::Done : Outcome::End;
  m_Sender = path.address;
  if (!IsInternal() && SenderRefused()) return Outcome::Error;
  if (!RecipientLine("<" + m_Sender)) {
    LogStorageFailure("write of the recipients file");
    m_bRecipientWriteFailed = false;
    return Reply(49) ? Outcome::Done : Outcome::End;
  }
  m_bMailGiven = true;
  return Reply(41) ? Outcome::Done : Outcome::End;
}

std::string ZRThreadSmtp::RecipientOf(const ZRSmtpPath& path) const {
  if (!path.postmaster) return path.address;
  const ZRGlobalSmtp& settings = *ZRGlobalSmtp::GetInstance();
  return settings.m_PostmasterName + "@" + settings.m_LocalDomain;
}

ZRThreadSmtp::Outcome ZRThreadSmtp::RcptCommand(const char* argument) {
  if (!m_bMailGiven) return ErrorReply(46);
  ZRSmtpPath path = ZRParseSmtpPath(argument, false);
  if (!path.Ok()) return ErrorReply(47);
  if (!path.parameters.empty()) return ErrorReply(48);
  // The transaction is full: the client sends the rest in another one
  // (a temporary answer, not an error of the client's).
  if (m_iRcptAccepted >= kMaxRecipients) return Reply(56) ? Outcome::Done : Outcome::End;
  std::string address = RecipientOf(path);
  int before = m_iRecipientCount;
  // RFC 5321 4.1.1.3 and 4.5.1: the postmaster always gets mail. A client
  // that may relay has any recipient taken, so its RCPT waits on no name
  // server to learn whether the domain is local.
  std::string_view local = std::string_view(address).substr(0, address.find('@'));
  bool postmaster = path.postmaster || (strncasecmp(local.data(), "postmaster", local.size()) == 0 &&
                                        local.size() == 10 && !IsInternal() &&
                                        ZRSmtpUtility().CheckIfDomainIsLocal(std::string(ZRSmtpPathDomain(address)).c_str()));
  if (postmaster) {
    if (RecipientLine(">" + address)) {
      if (m_FirstRecipient.empty()) m_FirstRecipient = address;
      ++m_iRecipientCount;
    }
  } else {
    TreatDistributionList(address, address, 0);
  }
  if (m_bRecipientWriteFailed) {
    LogStorageFailure("write of the recipients file");
    m_bRecipientWriteFailed = false;
    return Reply(49) ? Outcome::Done : Outcome::End;
  }
  // A refused recipient counts towards the errors that end the session.
  if (m_iRecipientCount == before) return ErrorReply(32);
  ++m_iRcptAccepted;
  return Reply(9) ? Outcome::Done : Outcome::End;
}

ZRThreadSmtp::Outcome ZRThreadSmtp::VerifyResponse(const char* argument, bool expand) {
  ZRGlobalSmtp& settings = Settings();
  std::string address = TrimAddress(argument);
  if (address.empty()) return ErrorReply(47);
  // Nothing is revealed unless the administrator allows it.
  if (settings.m_EnableSmtpVrfyExpn != 1) return Reply(expand ? 18 : 17) ? Outcome::Done : Outcome::End;
  if (!expand) {
    if (CheckLocalUsers(address)) return Reply(57, ' ', ("<" + address + ">").c_str()) ? Outcome::Done : Outcome::End;
    size_t at = address.find('@');
    bool refused = settings.m_PostMasterEnable != 1 && at != std::string::npos &&
                   ZRSmtpUtility().CheckIfDomainIsLocal(address.substr(at + 1).c_str());
    if (refused) return Reply(58, address.c_str()) ? Outcome::Done : Outcome::End;
    return Reply(17) ? Outcome::Done : Outcome::End;
  }
  ZRGenericHandlerContext context;
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  int32_t row = lists.Find(&context, address.c_str(), IsInternal(), false);
  std::vector<std::string> members;
  for (; row >= 0 && int(members.size()) < kMaxParts; row = lists.Next(&context, address.c_str(), IsInternal(), row, false)) {
    for (const std::string& member : Split(lists.Get(&context, row, ZRDistList::kColumnAddresses), ";,", kMaxParts)) {
      std::string trimmed = TrimAddress(member);
      if (!trimmed.empty()) members.push_back(trimmed);
    }
  }
  if (members.empty()) return Reply(58, address.c_str()) ? Outcome::Done : Outcome::End;
  for (size_t i = 0; i < members.size(); ++i) {
    char separator = i + 1 < members.size() ? '-' : ' ';
    if (!Reply(57, separator, ("<" + members[i] + ">").c_str())) return Outcome::End;
  }
  return Outcome::Done;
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
  // Whether the domain is local decides only a client that may not relay
  // (a client that may takes any recipient): the reply to another waits on
  // no name server.
  if (settings.m_PostMasterEnable == 1 && !localUser && at != std::string::npos && !IsInternal())
    localDomain = ZRSmtpUtility().CheckIfDomainIsLocal(address.substr(at + 1).c_str());
  // A decision made without the tables the data server did not give (an
  // unknown user taken for the postmaster's) is no decision: the recipient
  // is not recorded, and the refusal goes out as a temporary failure.
  if (DataServerFailed()) return false;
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
      // A refused recipient is answered, never recorded.
      zrsmtp::SessionLog("TSM: Host Not Allowed to Forward to %s", address.c_str());
      W3C("REJECT", "554", address.c_str());
      return false;
    }
    if (!RecipientLine(">" + address)) return false;
  }
  if (m_FirstRecipient.empty()) m_FirstRecipient = address;
  if (settings.m_ExecutionEnable != 0 && strcasecmp(address.c_str(), settings.m_ExecutionEmail.c_str()) == 0)
    m_bForExecution = true;
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRLocalUsersSmtp>().FindI(&context, 0, address.c_str()) >= 0 &&
      m_LocalRecipients.size() + address.size() + 1 <= kMaxLocalRecipientText) {
    if (!m_LocalRecipients.empty()) m_LocalRecipients += ';';
    m_LocalRecipients += address;
  }
  ++m_iRecipientCount;
  return true;
}
