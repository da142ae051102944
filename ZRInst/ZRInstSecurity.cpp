// The installer's diagnostics (see ZRInstSecurity.h).
#include "ZRInstSecurity.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "ZRAccessControlList.h"
#include "ZRInstaller.h"
#include "ZRSys.h"
#include "ZRFileSys.h"

namespace zr::inst {

namespace {

constexpr const char* kWords[] = {"/FileSecurity", "/ObjectSecurity", "/EventSecurity", "/Security"};

std::string UserName(uid_t uid) {
  if (struct passwd* p = getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  if (struct group* g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string Octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof(text), "%04o", unsigned(mode & 07777));
  return text;
}

std::string Rights(uint16_t perm) {
  std::string r = "---";
  if (perm & 4) r[0] = 'r';
  if (perm & 2) r[1] = 'w';
  if (perm & 1) r[2] = 'x';
  return r;
}

// The POSIX access list in the kernel's extended-attribute form: a 4-byte
// version (2), then entries of tag (16 bits), rights (16 bits), id (32 bits).
std::string AccessList(const std::string& path) {
  char buffer[4096];
  ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof(buffer));
  if (n < 4) return std::string();
  uint32_t version;
  memcpy(&version, buffer, 4);
  if (version != 2) return std::string();
  std::string out;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    uint16_t tag, perm;
    uint32_t id;
    memcpy(&tag, buffer + at, 2);
    memcpy(&perm, buffer + at + 2, 2);
    memcpy(&id, buffer + at + 4, 4);
    std::string entry;
    switch (tag) {
      case 0x01: entry = "user::"; break;
      case 0x02: entry = "user:" + UserName(uid_t(id)) + ":"; break;
      case 0x04: entry = "group::"; break;
      case 0x08: entry = "group:" + GroupName(gid_t(id)) + ":"; break;
      case 0x10: entry = "mask::"; break;
      case 0x20: entry = "other::"; break;
      default: continue;
    }
    if (!out.empty()) out += ',';
    out += entry + Rights(perm);
  }
  return out;
}

int FileSecurity() {
  std::optional<std::string> d = DescribeFile(zr::sys::ExecutablePath());
  if (!d) {
    printf("File Security Descriptor Not Retrieved\n");
    ZRInstaller::PrintLastError();
    return 0;
  }
  PrintSecurityDescriptor(d);
  return 0;
}

int ObjectSecurity() {
  PrintSecurityDescriptor(DescribeProcess());
  return 0;
}

int EventSecurity() {
  // The handle stays open while the object file is read: an object lives
  // while a handle to it is open.
  zr::sys::Handle event = ZRInstaller::OpenStopperEvent(ZRInstaller::kTestEvent);
  std::optional<std::string> d;
  if (event) d = DescribeFile(zr::sys::KernelObjectPath(ZRInstaller::kTestEvent));
  if (!d) {
    printf("File Security Descriptor Not Retrieved\n");
    ZRInstaller::PrintLastError();
  } else {
    PrintSecurityDescriptor(d);
  }
  if (event) zr::sys::CloseHandle(event);
  return 0;
}

int Security() {
  PrintSecurityDescriptor(DescribeRecord(ZRSimpleSecurityAttributes::GetHandleAttributes()));
  for (int index = 0; index < ZRAccessControlList::kCount; ++index) {
    ZRSecurityRecord record;
    if (ZRSimpleSecurityAttributes::ConvertSddl(ZRAccessControlList::GetHandleAcl(index), record))
      PrintSecurityDescriptor(DescribeRecord(&record));
    else
      printf("Security Descriptor %d is NULL (%s)\n", index, ZRAccessControlList::GetSddl(index));
  }
  return 0;
}

}  // namespace

int DiagnosticIndex(const char* argument) {
  if (!argument) return -1;
  for (int i = 0; i < 4; ++i) {
    if (strcasecmp(argument, kWords[i]) == 0) return i;
  }
  return -1;
}

bool NeedsGroupPlaces(int index) { return index == 2 || index == 3; }

int RunDiagnostic(int index) {
  int code = 0;
  switch (index) {
    case 0: code = FileSecurity(); break;
    case 1: code = ObjectSecurity(); break;
    case 2: code = EventSecurity(); break;
    case 3: code = Security(); break;
  }
  fflush(stdout);
  return code;
}

std::optional<std::string> DescribeFile(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    zr::sys::SetLastError(path.empty() ? ENOENT : uint32_t(errno));
    return std::nullopt;
  }
  std::string text = "O:" + UserName(st.st_uid) + " G:" + GroupName(st.st_gid) + " M:" + Octal(st.st_mode);
  std::string acl = AccessList(path);
  if (!acl.empty()) text += " A:" + acl;
  return text;
}

std::optional<std::string> DescribeProcess() {
  std::string text = "O:" + UserName(geteuid()) + " G:" + GroupName(getegid());
  std::vector<gid_t> groups(size_t(getgroups(0, nullptr)) + 1);
  int count = getgroups(int(groups.size()), groups.data());
  text += " Groups:";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + GroupName(groups[size_t(i)]);
  std::string status;
  if (zr::sys::ReadSmallFile("/proc/self/status", status, 65536)) {
    size_t at = status.find("\nCapEff:");
    if (at != std::string::npos) {
      size_t start = status.find_first_not_of(" \t", at + 8);
      size_t end = status.find('\n', start);
      if (start != std::string::npos) text += " CapEff:" + status.substr(start, end - start);
    }
  }
  return text;
}

std::optional<std::string> DescribeRecord(const ZRSecurityRecord* record) {
  if (!record) return std::nullopt;
  const zr::sys::ObjectAttributes& a = record->attributes;
  uid_t owner = a.owner == uid_t(-1) ? geteuid() : a.owner;
  gid_t group = a.group == gid_t(-1) ? getegid() : a.group;
  return "O:" + UserName(owner) + " G:" + GroupName(group) + " M:" + Octal(a.mode) + " D:" +
         Octal(record->directoryMode);
}

void PrintSecurityDescriptor(const std::optional<std::string>& descriptor) {
  if (descriptor)
    printf("Security Descriptor : '%s'\n", descriptor->c_str());
  else
    printf("Security Descriptor Not Retrieved\n");
}

}  // namespace zr::inst
