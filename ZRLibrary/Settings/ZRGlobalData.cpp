// Settings base: the read-with-write-back engine over the INI batch, the
// locate/redirect steps and the process-wide places.
#include "ZRGlobalData.h"
#include "ZRGlobalPlaces.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRIni.h"
#include "ZRLibTrace.h"
#include "ZRRtlCrypt.h"
#include "ZRRtlNet.h"
#include "ZRFileSys.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"
#include "ZRLibOutput.h"

namespace {

// --- process-wide values ----------------------------------------------------------

bool LibraryEncrypt(const std::string& in, std::string& out) {
  std::string buffer(ZRCryptSize(in.c_str()) + 1, '\0');
  ZRCryptString(in.c_str(), buffer.data(), buffer.size(), false);
  out = buffer.c_str();
  return !out.empty();
}

bool LibraryDecrypt(const std::string& in, std::string& out) {
  std::string buffer(ZRCryptSize(in.c_str()) + 1, '\0');
  ZRDeCryptString(in.c_str(), buffer.data(), buffer.size(), false);
  out = buffer.c_str();
  return !out.empty();
}

}  // namespace

ZRGuardedGlobalPlaces& ZRProcessGlobalPlaces() {
  static ZRGuardedGlobalPlaces* places = [] {
    auto* made = new ZRGuardedGlobalPlaces;  // never destroyed: threads may read at exit
    made->encrypt = LibraryEncrypt;
    made->decrypt = LibraryDecrypt;
    return made;
  }();
  return *places;
}

namespace {

ZRGuardedGlobalPlaces& ThePlaces() { return ZRProcessGlobalPlaces(); }

std::string Upper(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// --- conversions ----------------------------------------------------------------------

// The leading decimal number as atoi reads it (blanks, a sign, digits),
// saturated at the type's limits instead of overflowing.
int64_t ParseNumber(const std::string& text, int64_t low, int64_t high) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  __int128 value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < (__int128(1) << 80)) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < low) return low;
  if (value > high) return high;
  return int64_t(value);
}

// Whether text is a whole decimal number (a sign, digits, nothing else)
// inside low..high.
bool WholeNumberWithin(const std::string& text, int64_t low, int64_t high) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  int64_t value = ParseNumber(text, INT64_MIN, INT64_MAX);
  // Past 19 digits ParseNumber saturates: such a text is out of any range here.
  if (text.size() - i > 18) return false;
  return value >= low && value <= high;
}

std::string Format(int64_t value) {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The INI layer trims values and strips one pair of quotes when it reads,
// so a text with blanks at either end (or already in quotes) is written in
// quotes to read back as it was.
std::string StoredForm(const std::string& value) {
  if (value.empty()) return value;
  bool blank = strchr(" \t", value.front()) || strchr(" \t", value.back());
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return blank || quoted ? '"' + value + '"' : value;
}

bool IsPasswordKey(const char* key) { return key && strcasestr(key, "password") != nullptr; }

void TraceKey(const char* key, const std::string& value) {
  bool hide = IsPasswordKey(key) && !value.empty();
  ZRGlobalData::Trace("Key <%s> = %s", key, hide ? "********" : value.c_str());
}

// Only a regular file (a link to one followed) counts: a FIFO put under a
// key's name in the group's Config would hold the open for ever.
bool CanOpenForReading(const std::string& path) {
  if (path.empty()) return false;
  int fd = zr::sys::OpenRegularFile(path, true);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// --- one read of one INI file ---------------------------------------------------------

// The batch a whole read runs in. When the batch cannot start (the folder
// is not writable, for example a desktop program run by another user),
// keys are read one by one and nothing is written.
class Session {
 public:
  // mayWrite false: the file is only read.
  Session(const std::string& path, const std::string& section, bool mayWrite = true)
      : path_(path), section_(section), batch_(std::make_unique<zr::sys::IniBatch>(path)) {
    if (!mayWrite) return;
    writable_ = batch_->Begin();
    if (!writable_) ZRGlobalData::Log("GSM: Cannot Update '%s'", path.c_str());
  }
  ~Session() { Commit(); }

  bool Get(const char* key, std::string& value) const {
    if (writable_) return batch_->Get(section_, key, value);
    return zr::sys::IniGet(section_, key, value, path_);
  }
  void Put(const char* key, const std::string& value) {
    if (!writable_) return;
    if (!batch_->Put(section_, key, value)) {
      ZRGlobalData::Log("GSM: Cannot Write Key <%s> in '%s'", key, path_.c_str());
    }
  }
  // Writes the value unless the file holds exactly it already.
  void PutIfChanged(const char* key, const std::string& value, bool present, const std::string& raw) {
    if (!present || raw != value) Put(key, StoredForm(value));
  }
  void Commit() {
    if (!writable_) return;
    writable_ = false;
    if (!batch_->Commit()) ZRGlobalData::Log("GSM: Cannot Save '%s'", path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string section_;
  std::unique_ptr<zr::sys::IniBatch> batch_;
  bool writable_ = false;
};

int64_t ReadNumber(Session& s, const char* key, int64_t def, int64_t low, int64_t high,
                   int64_t floor) {
  std::string raw;
  bool present = s.Get(key, raw);
  int64_t value = present ? ParseNumber(raw, low, high) : def;
  // A value that is no number of the key's kind (letters, a number with
  // more after it, one past the type's range) is not taken for the number
  // it begins with: the key is named in the log and its default is used,
  // as the settings catalogue gives it.
  if (present && !WholeNumberWithin(raw, low, high)) {
    std::string shown;
    for (char c : raw.substr(0, 64)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    ZRGlobalData::Log("GSM: Key <%s> Holds '%s', No Number It Can Take: Its Default %" PRId64 " Is Used", key,
                      shown.c_str(), def);
    value = def;
  }
  if (value < floor) value = floor;
  s.PutIfChanged(key, Format(value), present, raw);
  return value;
}

// The session of a whole read of a settings file. A file that is there but
// cannot be read or parsed is noted (UnusableSettings) and never written:
// what it holds stays for the administrator to mend.
std::unique_ptr<Session> SettingsSession(const std::string& path, const std::string& section) {
  std::string problem;
  bool usable = zr::sys::IniCheckFile(path, &problem);
  {
    std::lock_guard<std::mutex> guard(ThePlaces().lock);
    if (usable)
      ThePlaces().unusable.erase(path);
    else
      ThePlaces().unusable[path] = problem;
  }
  if (!usable) ZRGlobalData::Log("GSM: Settings File '%s' Cannot Be Used: %s", path.c_str(), problem.c_str());
  return std::make_unique<Session>(path, section, usable);
}

// The values known while one object is read: placeholders of the defaults.
class Reader {
 public:
  Reader(ZRGlobalData& owner, const std::string& name) : owner_(owner), name_(name) {}

  std::string Resolve(const char* pattern) const {
    std::string out;
    for (const char* p = pattern ? pattern : ""; *p;) {
      const char* end = (p[0] == '$' && p[1] == '{') ? strchr(p, '}') : nullptr;
      if (!end) {
        out += *p++;
        continue;
      }
      out += Lookup(std::string(p + 2, end));
      p = end + 1;
    }
    return out;
  }

  std::string Lookup(const std::string& what) const {
    if (what == "config") return ZRGlobalData::ConfigDirectory();
    if (what == "base") return ZRGlobalData::BaseDirectory();
    if (what == "name") return name_;
    if (what == "hostname") return HostName();
    auto it = texts_.find(Upper(what.c_str()));
    return it == texts_.end() ? std::string() : it->second;
  }

  static std::string HostName() {
    char name[256] = {};
    ZRGetLocalHostname(name, sizeof name);
    return name[0] ? name : "localhost";
  }

  void Remember(const char* key, const std::string& value) { texts_[Upper(key)] = value; }

  static bool IsFolderKey(const ZRSettingsKey& row) {
    return (row.flags & (kKeyMakeDir | kKeyMakeDirIfSet)) ||
           ((row.flags & kKeyPath) && !(row.flags & kKeyFilePath) && strcasestr(row.name, "Directory"));
  }

  // Root in an installation of its own acts as itself, so every folder a
  // setting names (a folder setting's, a file setting's folder) must be
  // root's alone as well: one another account can change (a link planted
  // in a folder anyone may write) would lead root's writes anywhere. Such a
  // setting ends the program before anything is made there; otherwise the
  // path as the check resolved it is the one in force. Any other process
  // takes the value as it is.
  static std::string RootsOwnPath(const char* key, const std::string& value, bool folder) {
    if (value.empty() || geteuid() != 0 || !zr::sys::RootsOwnInstallation()) return value;
    // A bare file name (a command looked up elsewhere) names no folder.
    if (!folder && value.find('/') == std::string::npos) return value;
    std::string absolute = value;
    if (absolute[0] != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return Refuse(key, value, "the current folder is unknown");
      absolute = zr::sys::JoinPath(cwd, value);
    }
    size_t slash = absolute.rfind('/');
    std::string place = folder ? absolute : (slash == 0 ? "/" : absolute.substr(0, slash));
    std::string resolved, why;
    if (!zr::sys::ChangeableOnlyBy(place, uid_t(-1), &resolved, &why)) return Refuse(key, value, why);
    if (value[0] != '/') return value;
    return folder ? resolved : zr::sys::JoinPath(resolved, absolute.substr(slash + 1));
  }

  [[noreturn]] static std::string Refuse(const char* key, const std::string& value, const std::string& why) {
    zr::sys::ReportRootRefusal("the setting \"" + std::string(key) + "\" names " + value + ": " + why);
    ZRLibFatalExit(1);
  }

  std::string Text(Session& s, const ZRSettingsKey& row) {
    if (row.flags & kKeyConfigFirst) zr::sys::MakeSharedFolder(ZRGlobalData::ConfigDirectory());
    std::string raw;
    bool present = s.Get(row.name, raw);
    std::string value = present ? raw : Resolve(row.textDefault);
    std::string written = value;
    if (row.flags & (kKeyPath | kKeyMakeDir | kKeyMakeDirIfSet | kKeyFilePath)) {
      value = RootsOwnPath(row.name, Slashes(value), IsFolderKey(row));
    }
    if ((row.flags & kKeyMakeDir) || ((row.flags & kKeyMakeDirIfSet) && !value.empty())) {
      MakeFolder(value);
    }
    // An empty mailbox folder stays empty: "/INBOX" would land at the root.
    if ((row.flags & kKeyInboxRule) && !value.empty() && ApplyInboxRule(value)) {
      written = value;
      MakeFolder(value);
    }
    if (row.flags & kKeyFilePath) ZRGlobalData::SetFilePath(row.name, value);
    s.PutIfChanged(row.name, written, present, raw);
    TraceKey(row.name, value);
    Remember(row.name, value);
    return Cut(value, row.size);
  }

  void Int(Session& s, const ZRSettingsKey& row) {
    int64_t value = ReadNumber(s, row.name, row.intDefault, INT32_MIN, INT32_MAX, row.floor);
    ZRGlobalData::Trace("Key <%s> = %" PRId64, row.name, value);
    if (value < row.low) value = row.low;
    if (value > row.high) value = row.high;
    *static_cast<int32_t*>(row.field(owner_)) = int32_t(value);
  }

  void Time(Session& s, const ZRSettingsKey& row) {
    int64_t floor = row.floor == kNoFloor ? INT64_MIN : row.floor;
    int64_t value = ReadNumber(s, row.name, row.intDefault, INT64_MIN, INT64_MAX, floor);
    ZRGlobalData::Trace("Key <%s> = %" PRId64, row.name, value);
    *static_cast<int64_t*>(row.field(owner_)) = value;
  }

  void ULong(Session& s, const ZRSettingsKey& row) {
    int64_t value = ReadNumber(s, row.name, row.intDefault, 0, UINT32_MAX, INT64_MIN);
    ZRGlobalData::Trace("Key <%s> = %" PRId64, row.name, value);
    *static_cast<uint32_t*>(row.field(owner_)) = uint32_t(value);
  }

  // The enciphered key wins; a password found only in the plain key is
  // moved into the enciphered one and the plain key emptied, so no secret
  // stays in the clear. Both keys stay in the file.
  void Password(Session& s, const ZRSettingsKey& row) {
    std::string crypted, plain;
    bool cryptedPresent = s.Get(row.name, crypted);
    bool plainPresent = s.Get(row.name2, plain);
    std::string inForce;
    std::string cryptedOut = crypted, plainOut = plain;
    if (!crypted.empty() && Decrypt(crypted, inForce)) {
      plainOut.clear();
    } else if (!crypted.empty()) {
      ZRGlobalData::Log("GSM: Cannot Decipher Key <%s>", row.name);
      inForce = plain;
    } else if (!plain.empty() && Encrypt(plain, cryptedOut)) {
      inForce = plain;
      plainOut.clear();
    } else {
      inForce = plain;
    }
    s.PutIfChanged(row.name, cryptedOut, cryptedPresent, crypted);
    s.PutIfChanged(row.name2, plainOut, plainPresent, plain);
    TraceKey(row.name, cryptedOut);
    TraceKey(row.name2, plainOut);
    *static_cast<std::string*>(row.field(owner_)) = Cut(inForce, row.size);
  }

  // StartTls and SASL are read only when this protocol's certificate and
  // key both open; otherwise both are off and neither key is touched.
  void TlsPair(Session& s, const ZRSettingsKey& row) {
    bool usable = CanOpenForReading(Lookup(row.textDefault)) && CanOpenForReading(Lookup(row.keyFileKey));
    int32_t startTls = 0, sasl = 0;
    if (usable) {
      startTls = int32_t(ReadNumber(s, row.name, row.intDefault, INT32_MIN, INT32_MAX, INT64_MIN));
      sasl = int32_t(ReadNumber(s, row.name2, row.intDefault2, INT32_MIN, INT32_MAX, INT64_MIN));
      ZRGlobalData::SetTlsWithheld(row.name, false);
    } else {
      // A pair that is there but cannot be opened is TLS configured but
      // unusable: what the key asks for, looked at without writing
      // anything. No pair at all is no TLS.
      std::string raw;
      int64_t wanted = s.Get(row.name, raw) ? ParseNumber(raw, INT32_MIN, INT32_MAX) : row.intDefault;
      bool configured = zr::sys::FileExists(Lookup(row.textDefault)) || zr::sys::FileExists(Lookup(row.keyFileKey));
      ZRGlobalData::SetTlsWithheld(row.name, wanted == 1 && configured);
    }
    ZRGlobalData::Trace("Key <%s> = %d", row.name, startTls);
    ZRGlobalData::Trace("Key <%s> = %d", row.name2, sasl);
    *static_cast<int32_t*>(row.field(owner_)) = startTls;
    *static_cast<int32_t*>(row.field2(owner_)) = sasl;
  }

  void Constant(Session& s, const ZRSettingsKey& row) {
    std::string raw;
    bool present = s.Get(row.name, raw);
    s.PutIfChanged(row.name, row.name2, present, raw);
  }

  static std::string Cut(std::string value, uint32_t size) {
    if (size >= 2 && value.size() > size - 2) value.resize(size - 2);
    return value;
  }

 private:
  // Spool, mailbox and log folders are shared by the installation's
  // programs, whichever user of the suite's group they run as.
  static void MakeFolder(const std::string& path) {
    if (path.empty()) return;
    if (!zr::sys::MakeSharedFolder(path)) ZRGlobalData::Log("GSM: Cannot Create Directory '%s'", path.c_str());
  }

  // A mailbox folder must end in INBOX (any case); true when it was added.
  static bool ApplyInboxRule(std::string& value) {
    std::string trimmed = value;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (strcasecmp(last.c_str(), "INBOX") == 0) return false;
    value = trimmed + "/INBOX";
    return true;
  }

  static bool Encrypt(const std::string& in, std::string& out) {
    auto fn = ThePlaces().encrypt;
    return fn && fn(in, out);
  }
  static bool Decrypt(const std::string& in, std::string& out) {
    auto fn = ThePlaces().decrypt;
    return fn && fn(in, out);
  }

  ZRGlobalData& owner_;
  std::string name_;
  std::map<std::string, std::string> texts_;
};

ZRMutex& TlsMutex(int which) {
  static ZRMutex* mutexes = [] {
    auto* m = new ZRMutex[3];  // never destroyed: TLS sessions may run at exit
    m[0].OpenCreate("ZROva - OpenSSL Mutex Init");
    m[1].OpenCreate("ZROva - OpenSSL Mutex Context");
    m[2].OpenCreate("ZROva - OpenSSL Mutex Accept");
    return m;
  }();
  return mutexes[which];
}

}  // namespace

// --- object -------------------------------------------------------------------------

ZRGlobalData::ZRGlobalData() { TlsMutex(0); }

ZRGlobalData::~ZRGlobalData() = default;

void ZRGlobalData::OnHook(int) {}

void ZRGlobalData::ReadSettings(const char* settingsName, bool firstTime, const char* initKey,
                                const char* configKey, const ZRSettingsKey* rows, size_t count) {
  m_Rows = rows;
  m_RowCount = count;
  m_SectionName = settingsName;
  m_ProgramPath = zr::sys::ExecutablePath();
  // Without the first-time flag the places stay as set before; a program
  // that set none gets the installation's, never a bare file name.
  if (firstTime || ConfigDirectory().empty()) {
    std::string base = zr::sys::ProgramFolder();
    std::lock_guard<std::mutex> guard(ThePlaces().lock);
    ThePlaces().base = base;
    ThePlaces().config = zr::sys::JoinPath(base, "Config");
  }
  zr::sys::MakeSharedFolder(ConfigDirectory());

  Reader reader(*this, settingsName);
  std::string defaultIni = zr::sys::JoinPath(ConfigDirectory(), std::string(settingsName) + ".ini");
  auto session = SettingsSession(defaultIni, m_SectionName);
  std::string iniRaw;
  bool present = session->Get(initKey, iniRaw);
  m_IniPath = Reader::RootsOwnPath(initKey, Slashes(present ? iniRaw : defaultIni), false);
  session->PutIfChanged(initKey, present ? iniRaw : defaultIni, present, iniRaw);
  TraceKey(initKey, m_IniPath);
  if (!m_IniPath.empty() && m_IniPath != defaultIni) {
    session.reset();  // commits the first file before the second is opened
    session = SettingsSession(m_IniPath, m_SectionName);
  } else {
    m_IniPath = defaultIni;
  }

  ZRSettingsKey configRow{.kind = ZRKeyKind::Text, .name = configKey, .textDefault = "${config}", .size = 288, .flags = kKeyPath};
  std::string config = reader.Text(*session, configRow);
  if (!config.empty()) {
    std::lock_guard<std::mutex> guard(ThePlaces().lock);
    ThePlaces().config = config;
  }

  for (size_t i = 0; i < count; ++i) {
    const ZRSettingsKey& row = rows[i];
    switch (row.kind) {
      case ZRKeyKind::Text:
        *static_cast<std::string*>(row.field(*this)) = reader.Text(*session, row);
        break;
      case ZRKeyKind::Int: reader.Int(*session, row); break;
      case ZRKeyKind::Time: reader.Time(*session, row); break;
      case ZRKeyKind::ULong: reader.ULong(*session, row); break;
      case ZRKeyKind::Password: reader.Password(*session, row); break;
      case ZRKeyKind::TlsPair: reader.TlsPair(*session, row); break;
      case ZRKeyKind::Constant: reader.Constant(*session, row); break;
      case ZRKeyKind::Hook: OnHook(row.hook); break;
    }
  }
  session->Commit();
}

const ZRSettingsKey* ZRGlobalData::FindKey(const char* name) const {
  if (!name) return nullptr;
  for (size_t i = 0; i < m_RowCount; ++i) {
    const ZRSettingsKey& row = m_Rows[i];
    if (row.name && strcasecmp(row.name, name) == 0) return &row;
    if (row.kind == ZRKeyKind::TlsPair && row.name2 && strcasecmp(row.name2, name) == 0) return &row;
  }
  return nullptr;
}

// --- class-level reads with write-back ---------------------------------------------

char* ZRGlobalData::GetProfileValue(const char* iniPath, const char* section, const char* key,
                                    char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  std::string def(buffer, strnlen(buffer, size < 288 ? size : 288));
  def = def.substr(0, 287);
  Session s(iniPath, section);
  std::string raw;
  bool present = s.Get(key, raw);
  std::string value = present ? raw : def;
  s.PutIfChanged(key, value, present, raw);
  TraceKey(key, value);
  memset(buffer, 0, size);
  size_t keep = size >= 2 ? size - 2 : 0;
  memcpy(buffer, value.data(), value.size() < keep ? value.size() : keep);
  return buffer;
}

int32_t ZRGlobalData::GetProfileValue(const char* iniPath, const char* section, const char* key,
                                      int32_t defaultValue) {
  Session s(iniPath, section);
  int64_t v = ReadNumber(s, key, defaultValue, INT32_MIN, INT32_MAX, INT64_MIN);
  Trace("Key <%s> = %" PRId64, key, v);
  return int32_t(v);
}

int32_t ZRGlobalData::GetProfileValue(const char* iniPath, const char* section, const char* key,
                                      int32_t defaultValue, int32_t minimum) {
  Session s(iniPath, section);
  int64_t v = ReadNumber(s, key, defaultValue, INT32_MIN, INT32_MAX, minimum);
  Trace("Key <%s> = %" PRId64, key, v);
  return int32_t(v);
}

int64_t ZRGlobalData::GetProfileValueT(const char* iniPath, const char* section, const char* key,
                                       int64_t defaultValue) {
  Session s(iniPath, section);
  int64_t v = ReadNumber(s, key, defaultValue, INT64_MIN, INT64_MAX, INT64_MIN);
  Trace("Key <%s> = %" PRId64, key, v);
  return v;
}

uint32_t ZRGlobalData::GetProfileValueU(const char* iniPath, const char* section, const char* key,
                                        uint32_t defaultValue) {
  Session s(iniPath, section);
  int64_t v = ReadNumber(s, key, defaultValue, 0, UINT32_MAX, INT64_MIN);
  Trace("Key <%s> = %" PRId64, key, v);
  return uint32_t(v);
}

// --- single keys ------------------------------------------------------------------------

char* ZRGlobalData::ReadValue(const char* key, char* buffer, size_t size) const {
  if (!buffer || size == 0) return buffer;
  std::string def(buffer, strnlen(buffer, size < 288 ? size : 288));
  def = def.substr(0, 287);
  std::string value;
  if (!zr::sys::IniGet(m_SectionName, key, value, m_IniPath)) value = def;
  memset(buffer, 0, size);
  size_t keep = size >= 2 ? size - 2 : 0;
  memcpy(buffer, value.data(), value.size() < keep ? value.size() : keep);
  return buffer;
}

bool ZRGlobalData::WriteValue(const char* key, const char* text) const {
  // A file that is there but cannot be read or parsed is never written, by
  // a whole read or a single key: what it holds stays for the
  // administrator to mend, and a key added to it would hide nothing.
  std::string problem = ProblemOf(m_IniPath);
  if (!problem.empty()) {
    Log("GSM: Settings File '%s' Cannot Be Used: %s - Key <%s> Not Written", m_IniPath.c_str(), problem.c_str(),
        key ? key : "");
    return false;
  }
  bool ok = zr::sys::IniPutString(m_SectionName.c_str(), key, text, m_IniPath);
  if (!ok) Log("GSM: Cannot Write Key <%s> in '%s'", key, m_IniPath.c_str());
  return ok;
}

bool ZRGlobalData::WriteInt(const char* key, int32_t value) const {
  return WriteValue(key, Format(value).c_str());
}

// --- process-wide places -----------------------------------------------------------------

std::string ZRGlobalData::ProblemOf(const std::string& path) {
  std::string problem;
  if (path.empty() || zr::sys::IniCheckFile(path, &problem)) return "";
  return problem.empty() ? std::string("it cannot be read") : problem;
}

std::string ZRGlobalData::UnusableProblem(const std::string& path) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  auto found = ThePlaces().unusable.find(path);
  return found == ThePlaces().unusable.end() ? std::string() : found->second;
}

std::string ZRGlobalData::UnusableSettings() {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  if (ThePlaces().unusable.empty()) return "";
  const auto& [path, problem] = *ThePlaces().unusable.begin();
  return "settings file '" + path + "': " + problem;
}

bool ZRGlobalData::SetConfigDirectory(const char* path) {
  if (!path || !*path) return false;
  std::string config = Slashes(path);
  while (config.size() > 1 && config.back() == '/') config.pop_back();
  bool made = zr::sys::MakeSharedFolder(config);
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  ThePlaces().config = config;
  ThePlaces().base = ParentOf(config);
  return made;
}

std::string ZRGlobalData::BaseDirectory() {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  return ThePlaces().base;
}

std::string ZRGlobalData::ConfigDirectory() {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  return ThePlaces().config;
}

std::string ZRGlobalData::FilePath(const char* key) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  auto it = ThePlaces().files.find(Upper(key));
  return it == ThePlaces().files.end() ? std::string() : it->second;
}

void ZRGlobalData::SetFilePath(const char* key, const std::string& path) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  ThePlaces().files[Upper(key)] = path;
}

bool ZRGlobalData::TlsWithheld(const char* startTlsKey) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  return ThePlaces().withheldTls.count(Upper(startTlsKey ? startTlsKey : "")) != 0;
}

void ZRGlobalData::SetTlsWithheld(const char* startTlsKey, bool withheld) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  if (withheld)
    ThePlaces().withheldTls.insert(Upper(startTlsKey));
  else
    ThePlaces().withheldTls.erase(Upper(startTlsKey));
}

std::string ZRGlobalData::Postmaster() {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  return ThePlaces().postmaster;
}

void ZRGlobalData::SetPostmaster(const std::string& address) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  ThePlaces().postmaster = address;
}

ZRMutex& ZRGlobalData::TlsMutexInit() { return TlsMutex(0); }
ZRMutex& ZRGlobalData::TlsMutexContext() { return TlsMutex(1); }
ZRMutex& ZRGlobalData::TlsMutexAccept() { return TlsMutex(2); }

// --- diagnostics ----------------------------------------------------------------------------

void ZRGlobalData::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  ThePlaces().sink = sink;
}

namespace {

// Lines go to the sink when a test set one, else to the daily log (Log)
// or the process trace (Trace).
ZR_PRINTF(2, 0) void Emit(bool toLog, const char* format, va_list args) {
  ZRGlobalData::LogSink sink;
  {
    std::lock_guard<std::mutex> guard(ThePlaces().lock);
    sink = ThePlaces().sink;
  }
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  if (sink) {
    sink(line);
  } else if (toLog) {
    WriteLogDll(__FILE__, __LINE__, "ZRGlobalData", "%s", line);
  } else {
    WriteTraceDll(__FILE__, __LINE__, "ZRGlobalData", "%s", line);
  }
}

}  // namespace

void ZRGlobalData::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(true, format, args);
  va_end(args);
}

void ZRGlobalData::Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(false, format, args);
  va_end(args);
}

void ZRGlobalData::SetScrambler(ScrambleFn encrypt, ScrambleFn decrypt) {
  std::lock_guard<std::mutex> guard(ThePlaces().lock);
  ThePlaces().encrypt = encrypt;
  ThePlaces().decrypt = decrypt;
}
