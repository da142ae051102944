#include "ZRAccessControlList.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRIni.h"
#include "ZRRtlDate.h"
#include "ZRSimpleCriticalSection.h"
#include "ZRSys.h"

namespace {

const char* const kSection = "Quillmere";
const char* const kVersionWord = "v0.01";

const char* const kHandleDefaults[ZRAccessControlList::kCount] = {
    "D:(A;OICI;GA;;;BA)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LS)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LA)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;CO)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;SU)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LS)(A;OICI;GA;;;CO)",
    "D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LS)(A;OICI;GA;;;NS)",
};

const char* const kFileDefaults[ZRAccessControlList::kCount] = {
    "D:(A;OICI;GAFA;;;BA)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LS)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LA)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;CO)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;SU)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LS)(A;OICI;GAFA;;;CO)",
    "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LS)(A;OICI;GAFA;;;NS)",
};

bool ValidIndex(int index) { return index >= 0 && index < ZRAccessControlList::kCount; }

// "<family> <version> <index>", for example "K/Handles ACL v0.01 07".
std::string KeyName(const char* family, int index) {
  char key[64];
  snprintf(key, sizeof key, "%s %s %02d", family, kVersionWord, index);
  return key;
}

// A folder given by an environment variable, accepted only when it is
// already private to this user.
std::string PrivateEnvFolder(const char* variable) {
  const char* value = getenv(variable);
  if (!value || !*value) return "";
  return zr::sys::IsPrivateFolder(value) ? value : "";
}

// Where ACL.ini goes when ConfigACL cannot be created; "" when no private
// place exists either.
std::string FallbackFolder() {
  for (const char* variable : {"TEMP", "TMPDIR"}) {
    std::string folder = PrivateEnvFolder(variable);
    if (!folder.empty()) return folder;
  }
  std::string folder =
      zr::sys::JoinPath(zr::sys::SysRoot(), "var/tmp/quillmere-" + std::to_string(geteuid()));
  return zr::sys::EnsurePrivateFolder(folder) ? folder : "";
}

// The date as the log lines give it: "Mon Mar  5 14:03:09 2007".
std::string DateText() {
  char text[32];
  ZRGetCurrentDate(text, sizeof text);
  std::string date = text;
  while (!date.empty() && (date.back() == '\n' || date.back() == '\r')) date.pop_back();  // one INI line
  return date;
}

// A new ACL.ini is made readable by the suite but writable by its owner
// only, so that it passes the trust check on the next start.
void CreateQuietly(const std::string& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd >= 0) {
    fchmod(fd, 0640);
    close(fd);
  }
}

}  // namespace

ZRAccessControlList* ZRAccessControlList::GetInstance() {
  static ZRSimpleCriticalSection* guard = new ZRSimpleCriticalSection;
  static ZRAccessControlList* instance = nullptr;
  guard->Lock(__FILE__, __LINE__);
  if (!instance) instance = new ZRAccessControlList(zr::sys::ProgramFolder());
  guard->UnLock();
  return instance;
}

const char* ZRAccessControlList::GetHandleAcl(int index) { return GetInstance()->HandleAcl(index); }
const char* ZRAccessControlList::GetFileAcl(int index) { return GetInstance()->FileAcl(index); }
const char* ZRAccessControlList::GetSddl(int index) { return ValidIndex(index) ? kHandleDefaults[index] : ""; }
const char* ZRAccessControlList::GetFileSddl(int index) {
  return ValidIndex(index) ? kFileDefaults[index] : "";
}

ZRAccessControlList::ZRAccessControlList(const std::string& programFolder) {
  for (int i = 0; i < kCount; ++i) {
    handle_[i] = kHandleDefaults[i];
    file_strings_[i] = kFileDefaults[i];
  }
  std::string folder = zr::sys::JoinPath(programFolder, "ConfigACL");
  // Read by every program of the installation, whichever user of the
  // suite's group it runs as; ACL.ini itself is writable by its owner only.
  if (!zr::sys::MakeSharedFolder(folder)) {
    folder = FallbackFolder();
    fallback_ = true;
  }
  if (folder.empty()) {
    ignored_ = true;  // nowhere safe to keep it: the built-in strings hold
    return;
  }
  file_ = zr::sys::JoinPath(folder, "ACL.ini");
  Load();
}

void ZRAccessControlList::Load() {
  CreateQuietly(file_);
  if (!zr::sys::IsTrustedFile(file_)) {
    ignored_ = true;
    return;
  }
  zr::sys::IniBatch batch(file_);
  if (!batch.Begin()) {
    ignored_ = true;
    return;
  }
  // What is written here shows the administrator the values in force;
  // they hold whether or not the file takes them.
  if (fallback_) {
    (void)batch.Put(kSection, "Error Module FileName", zr::sys::ExecutablePath());
    (void)batch.Put(kSection, "Error Date", DateText());
  }
  // An existing value holds (cut at 255 characters, as the profile read
  // cuts it) and is left as the administrator wrote it; a missing one gets
  // its default written.
  auto load = [&](const char* family, const char* const* defaults, std::string* inForce) {
    for (int i = 0; i < kCount; ++i) {
      std::string key = KeyName(family, i);
      std::string value;
      if (batch.Get(kSection, key, value)) {
        inForce[i] = value.substr(0, kValueSize - 1);
      } else {
        inForce[i] = defaults[i];
        (void)batch.Put(kSection, key, defaults[i]);
      }
    }
  };
  load("K/Handles ACL", kHandleDefaults, handle_);
  load("FileNames ACL", kFileDefaults, file_strings_);
  (void)batch.Commit();
}

const char* ZRAccessControlList::HandleAcl(int index) const {
  return ValidIndex(index) ? handle_[index].c_str() : "";
}

const char* ZRAccessControlList::FileAcl(int index) const {
  return ValidIndex(index) ? file_strings_[index].c_str() : "";
}
