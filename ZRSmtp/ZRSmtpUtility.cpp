// SMTP utility functions (see ZRSmtpUtility.h).
#include "ZRSmtpUtility.h"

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
#include "ZRLocalIdentity.h"
#include "ZRSmtpTexts.h"
#include "ZRTextFile.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRThreadSys.h"

namespace {

constexpr size_t kHostNameSize = 288;

bool SameText(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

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

bool ZRSmtpUtility::CheckIfHostIsLocal(const char* host) { return ZRLocalIdentity::IsLocalHost(host); }

bool ZRSmtpUtility::CheckIfDomainIsLocal(const char* domain) { return ZRLocalIdentity::IsLocalDomain(domain); }

bool ZRSmtpUtility::IsAllowedHost(const char* address) {
  ZRGenericHandlerContext context;
  return address && *address && ZRTableRegistry::Get<ZRHostsAllowed>().FindW(&context, 0, address) >= 0;
}

char* ZRSmtpUtility::Announce(const char* prefix, const char* targetDomain, char* out, size_t capacity) {
  if (!out || capacity == 0) return out;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  const char* p = prefix ? prefix : "";
  const char* blank = *p ? " " : "";
  const std::string& rule = settings->m_SmtpAnnounce;
  const char* host = settings->m_LocalHostName.c_str();
  const char* domain = settings->m_LocalDomain.c_str();
  std::string full = ZRLocalIdentity::FullyQualifiedName(settings->m_LocalHostName, settings->m_LocalDomain);
  if (rule.empty() || SameText("hostname", rule)) {
    snprintf(out, capacity, "%s%s%s", p, blank, full.c_str());
  } else if (SameText("dyndns", rule)) {
    char external[kHostNameSize] = {};
    if (ZRGetExternalName(domain, external, 287) && *external)
      snprintf(out, capacity, "%s%s%s", p, blank, external);
    else
      snprintf(out, capacity, "%s%s%s", p, blank, full.c_str());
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
    in.FileCloseSafe();
    RemoveTemporary(working);
    return false;
  }
  bool ok = zrsmtp::InsertHeaderText(in.GetStream(), out.GetStream(), WithCrLf(text ? text : ""));
  ok = zr::sys::SyncStream(out.GetStream()) && ok;
  in.FileCloseSafe();
  ok = out.FileClose() && ok;
  zr::sys::FileDates dates;
  if (ok && zr::sys::GetFileDates(message.c_str(), &dates))
    zr::sys::SetFileWriteTime(rewritten.c_str(), dates.written.seconds);
  // The one rename that replaces: the new message takes the old one's place.
  ok = ok && std::rename(rewritten.c_str(), message.c_str()) == 0;
  if (ok) {
    // A rename a crash takes back leaves the message without its added
    // header: the message itself is whole either way.
    (void)zr::sys::SyncFolder(FolderOf(message));
  } else {
    unlink(rewritten.c_str());
  }
  RemoveTemporary(working);
  return ok;
}

bool ZRSmtpUtility::GetMailFromEquivalence(const char* address, char* out, size_t capacity) {
  return ZRLocalIdentity::MailFromEquivalence(address, out, capacity);
}
