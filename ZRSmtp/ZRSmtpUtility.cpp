// SMTP utility functions (see ZRSmtpUtility.h).
#include "ZRSmtpUtility.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRNetSys.h"
#include "ZRPlainTables.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpTexts.h"
#include "ZRTableRegistry.h"
#include "ZRTextFile.h"
#include "ZRThreadSys.h"

namespace {

constexpr int kMaxExchangers = 32;
constexpr size_t kHostNameSize = 288;

bool SameText(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// Loopback, "any", broadcast, or one of the machine's interface addresses
// (network order).
bool IsOwnAddress(uint32_t address) {
  if (ZRCheckLocalhostU(ntohl(address))) return true;
  for (uint32_t own : zr::sys::InterfaceAddresses()) {
    if (own == address) return true;
  }
  return false;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text with every line ending in CR LF (a lone LF gets its CR).
std::string WithCrLf(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  return out;
}

void LogDeleteFailure(const std::string& path) {
  WriteLogDll(__FILE__, __LINE__, "ZRSmtpUtility::AddExtraHeaders", "UTL: Unable to Delete file %s", path.c_str());
}

void RemoveTemporary(const std::string& path) {
  if (unlink(path.c_str()) != 0) LogDeleteFailure(path);
}

}  // namespace

bool ZRSmtpUtility::CheckIfHostIsLocal(const char* host) {
  if (!host || !*host) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (SameText(host, settings->m_LocalHostName)) return true;
  char own[kHostNameSize] = {};
  ZRGetLocalHostname(own, sizeof own);
  char ownAddress[64] = {};
  if (*own) zrsmtp::GetHostByName(own, ownAddress, sizeof ownAddress);
  if ((*own && strcasecmp(host, own) == 0) || (*ownAddress && strcasecmp(host, ownAddress) == 0)) return true;
  uint32_t address = 0;
  return ZRGetHostByName4(host, &address, nullptr, 0, 0) && IsOwnAddress(address);
}

bool ZRSmtpUtility::CheckIfDomainIsLocal(const char* domain) {
  if (!domain || !*domain) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (SameText(domain, settings->m_LocalDomain)) return true;
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRDomainsNames>().FindI(&context, 0, domain) >= 0) return true;
  if (settings->m_ConsiderMxNotLocal != 0) {
    char exchangers[1024] = {};
    ZRGetSmtpServer(domain, settings->m_LocalDomain.c_str(), exchangers, sizeof exchangers,
                    settings->m_DnsServer1.c_str(), settings->m_DnsServer2.c_str());
    int count = 0;
    for (char* save = nullptr, *name = strtok_r(exchangers, ";,", &save); name && count < kMaxExchangers;
         name = strtok_r(nullptr, ";,", &save), ++count) {
      if (*name && !CheckIfHostIsLocal(name)) return false;
    }
  }
  return CheckIfHostIsLocal(domain);
}

char* ZRSmtpUtility::Announce(const char* prefix, const char* targetDomain, char* out, size_t capacity) {
  if (!out || capacity == 0) return out;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  const char* p = prefix ? prefix : "";
  const char* blank = *p ? " " : "";
  const std::string& rule = settings->m_SmtpAnnounce;
  const char* host = settings->m_LocalHostName.c_str();
  const char* domain = settings->m_LocalDomain.c_str();
  if (rule.empty() || SameText("hostname", rule)) {
    snprintf(out, capacity, "%s%s%s.%s", p, blank, host, domain);
  } else if (SameText("dyndns", rule)) {
    char external[kHostNameSize] = {};
    if (ZRGetExternalName(domain, external, 287) && *external)
      snprintf(out, capacity, "%s%s%s", p, blank, external);
    else
      snprintf(out, capacity, "%s%s%s.%s", p, blank, host, domain);
  } else if (SameText("targetdomain", rule)) {
    snprintf(out, capacity, "%s%s%s", p, blank, targetDomain ? targetDomain : "");
  } else if (SameText("localdomain", rule)) {
    snprintf(out, capacity, "%s%s%s", p, blank, domain);
  } else if (SameText("localhost", rule)) {
    snprintf(out, capacity, "%s%s%s", p, blank, host);
  } else {
    snprintf(out, capacity, "%s%s%s", p, blank, rule.c_str());
  }
  return out;
}

bool ZRSmtpUtility::AddExtraHeaders(const char* messagePath, const char* text) {
  if (!messagePath || !*messagePath) return false;
  const char* where = "ZRSmtpUtility::AddExtraHeaders";
  std::string message = messagePath;
  std::string unique =
      "." + NameOf(message) + "." + std::to_string(getpid()) + "." + std::to_string(zr::sys::CurrentThreadId());
  std::string working = zr::sys::JoinPath(ZRGlobalSmtp::GetInstance()->m_WorkingDirectory, unique);
  std::string rewritten = zr::sys::JoinPath(FolderOf(message), unique);

  if (!ZRCopyFile(message.c_str(), working.c_str())) {
    WriteLogDll(__FILE__, __LINE__, where, "UTL: Unable to Copy file %s", message.c_str());
    WriteLogDll(__FILE__, __LINE__, where, "                 to file %s", working.c_str());
    unlink(working.c_str());
    return false;
  }
  ZRFile in;
  if (!in.FileOpen(working.c_str(), "rb", false)) {
    RemoveTemporary(working);
    return false;
  }
  ZRFile out;
  if (!out.FileOpen(rewritten.c_str(), "wbx", false)) {
    in.FileClose();
    RemoveTemporary(working);
    return false;
  }
  bool ok = zrsmtp::InsertHeaderText(in.GetStream(), out.GetStream(), WithCrLf(text ? text : ""));
  ok = zr::sys::SyncStream(out.GetStream()) && ok;
  in.FileClose();
  out.FileClose();
  zr::sys::FileDates dates;
  if (ok && zr::sys::GetFileDates(message.c_str(), &dates))
    zr::sys::SetFileWriteTime(rewritten.c_str(), dates.written.seconds);
  // The one rename that replaces: the new message takes the old one's place.
  ok = ok && std::rename(rewritten.c_str(), message.c_str()) == 0;
  if (ok) {
    zr::sys::SyncFolder(FolderOf(message));
  } else {
    unlink(rewritten.c_str());
  }
  RemoveTemporary(working);
  return ok;
}

bool ZRSmtpUtility::GetMailFromEquivalence(const char* address, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = '\0';
  bool found = false;
  if (address && *address && ZRGlobalSmtp::GetInstance()->m_UseMailFromEquivalence != 0) {
    ZRGenericHandlerContext context;
    ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    found = users.FindI(&context, 0, address, 5, out, capacity);
    if (!found) out[0] = '\0';
  }
  size_t skip = strspn(out, " \t");
  if (skip) memmove(out, out + skip, strlen(out + skip) + 1);
  if (!*out) snprintf(out, capacity, "%s", address ? address : "");
  return found;
}
