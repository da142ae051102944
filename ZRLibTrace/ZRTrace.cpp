// The log, journal and trace writer (see ZRTrace.h).
#include "ZRTrace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <netdb.h>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "ZRCriticalSection.h"
#include "ZRRtlFile.h"
#include "ZRShare.h"
#include "ZRSocketError.h"
#include "ZRSys.h"
#include "ZRFileSys.h"

namespace {

// The trace library counts its own sections in the family of every program
// that is not a service.
constexpr int32_t kOwnSectionCounter = ZR_SHARE_FAMILY_GUI + ZR_SHARE_KIND_SECTION;

// The writer's three locks: built on first use and never destroyed, so a
// thread still writing while the process exits never finds them gone.
struct TraceLocks {
  // One lock for each kind of file, so a slow journal write does not hold up the daily log. All
  // journal slots share the journal lock.
  ZRCriticalSection log{kOwnSectionCounter};
  ZRCriticalSection journal{kOwnSectionCounter};
  ZRCriticalSection trace{kOwnSectionCounter};
};

TraceLocks& Locks() {
  // The local static is initialised once even when several threads arrive together.
  static TraceLocks* locks = new TraceLocks;
  return *locks;
}

// Journal prefixes with a slot of their own; their spelling here is the one
// used in file names, so "pop3" and "POP3" write one file.
struct JournalPrefix {
  const char* prefix;
  int slot;
};
// OpenJournalFile finds the spelling again from the slot number, so no two rows may share a slot.
constexpr JournalPrefix kJournalPrefixes[] = {
    {"Ova_", 3}, {"POP3", 4},   {"IMAP", 5},  {"HTTP", 6},  {"NEWS", 7},
    {"TUNNEL", 8}, {"SMTP", 12}, {"LDAP", 13}, {"RETR", 14},
};

// Fixed English names keep the dates the same whatever locale the program sets.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct tm LocalTime(int64_t t) {
  time_t v = time_t(t);
  // Zeroed first, so a failed conversion does not leave indeterminate fields to be printed.
  struct tm r {};
  localtime_r(&v, &r);
  return r;
}

struct tm UtcTime(int64_t t) {
  time_t v = time_t(t);
  struct tm r {};
  gmtime_r(&v, &r);
  return r;
}

// "Mon Mar  5 14:03:09 2007": the 24-character local date of every line.
void FormatLineDate(int64_t t, char (&out)[32]) {
  struct tm r = LocalTime(t);
  // The double remainder keeps the table index in range even for a negative value: -1 becomes (-1
  // + 7) % 7 = 6.
  snprintf(out, sizeof(out), "%s %s %2d %02d:%02d:%02d %04d", kDayNames[(r.tm_wday % 7 + 7) % 7],
           kMonthNames[(r.tm_mon % 12 + 12) % 12], r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec,
           r.tm_year + 1900);
}

void FormatDay(const struct tm& r, char (&out)[48]) {
  // 5 March 2007 has tm_year 107 and tm_mon 2, which gives "20070305"; names built from it sort by
  // date.
  snprintf(out, sizeof(out), "%04d%02d%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday);
}

const char* FileNamePart(const char* path) {
  const char* part = ZRFindFileName(path);
  return part ? part : "";
}

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// One or more whole lines built in a caller's buffer. Texts are cut when
// the buffer is full, but every line keeps its line end.
class LineBuffer {
 public:
  // The capacity must be at least 1, or the subtraction wraps. With 1024 bytes, text fills
  // positions 0 to 1022 and position 1023 is kept for the line end.
  LineBuffer(char* buffer, size_t capacity) : m_buf(buffer), m_limit(capacity - 1) {}

  size_t Size() const { return m_len; }
  const char* Data() const { return m_buf; }
  // EndLine can take the length one past the limit, so the comparison comes first; a plain
  // subtraction would wrap to a huge number.
  size_t Room() const { return m_len >= m_limit ? 0 : m_limit - m_len; }
  void Clear() { m_len = 0; }

  void Raw(const char* text) {
    while (text && *text && m_len < m_limit) m_buf[m_len++] = *text++;
  }

  void Format(const char* fmt, ...) ZR_PRINTF(2, 3) {
    if (m_len >= m_limit) return;
    va_list args;
    va_start(args, fmt);
    // The size passed includes the reserved byte, where vsnprintf puts its terminator. The result
    // is the length wanted, not the length written, hence the minimum below: with limit 1023,
    // length 1000 and a 40-character result, 23 characters fit and the length becomes 1023.
    int n = vsnprintf(m_buf + m_len, m_limit - m_len + 1, fmt, args);
    va_end(args);
    if (n > 0) m_len += std::min(size_t(n), m_limit - m_len);
  }

  // Outside text: control characters become '?', so it stays on its line.
  void Clean(const char* text, size_t length) {
    for (size_t i = 0; i < length && m_len < m_limit; ++i)
      m_buf[m_len++] = IsControl(static_cast<unsigned char>(text[i])) ? '?' : text[i];
  }

  // A message: a line end of its own is dropped, the writer adds one.
  void Message(const char* text) {
    if (!text) return;
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    // Only line ends at the end were dropped; one inside the text is replaced by Clean, so "a",
    // newline, "b", newline comes out as "a?b".
    Clean(text, length);
  }

  // A W3C field: its value (at most max characters, for the fixed fields
  // of the record) followed by one space, "- " when empty.
  void Field(const char* value, size_t max = SIZE_MAX) {
    // The fixed arrays of the record need not be terminated, so the search stops at max. Pointer
    // fields use the default and must be terminated.
    size_t length = value ? strnlen(value, max) : 0;
    if (length == 0) return Raw("- ");
    Clean(value, length);
    Raw(" ");
  }

  // A quoted W3C field; a '"' inside is doubled.
  void QuotedField(const char* value, size_t max = SIZE_MAX) {
    size_t length = value ? strnlen(value, max) : 0;
    if (length == 0) return Raw("- ");
    Raw("\"");
    for (size_t i = 0; i < length && m_len < m_limit; ++i) {
      // The extra quote goes first and the character itself follows through Clean, so a reader can
      // tell a quote in the value from the closing one.
      if (value[i] == '"') Raw("\"");
      Clean(value + i, 1);
    }
    Raw("\" ");
  }

  void Address(const char* address, size_t max, int32_t port) {
    size_t length = strnlen(address, max);
    if (length == 0) return Raw("- ");
    Clean(address, length);
    // A port below 1 counts as not set and is left out together with its colon.
    if (port >= 1) Format(":%d", port);
    Raw(" ");
  }

  void EndLine() {
    // Normally the line end is appended, if need be into the reserved byte. When an earlier line
    // has already used that byte, the last byte is overwritten instead, so the length never
    // exceeds the capacity.
    if (m_len < m_limit + 1) {
      m_buf[m_len++] = '\n';
    } else {
      m_buf[m_limit] = '\n';
    }
  }

 private:
  char* m_buf;
  size_t m_limit;  // one byte beyond it is kept for the last line end
  size_t m_len = 0;
};

// The field names stand in the order in which WriteW3C writes its columns, so a change to one
// needs the same change to the other. The date here is local time, while the stamps of the lines
// are UTC.
void FormatW3CHeader(int64_t now, LineBuffer& out) {
  char date[32];
  FormatLineDate(now, date);
  out.Raw("#Version: 1.0\n#Date: ");
  out.Raw(date);
  out.Raw("\n#Fields: date time x-user c-ip s-ip x-ssl x-tls cs-method cs-uri-stem sc-status "
          "x-text1 x-text2 x-text3 x-text4 x-filename x-fileline");
  out.EndLine();
}

void FormatUtcStamp(int64_t now, LineBuffer& out) {
  struct tm r = UtcTime(now);
  out.Format("%04d-%02d-%02d %02d:%02d:%02d ", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday,
             r.tm_hour, r.tm_min, r.tm_sec);
}

void FormatLinePrefix(int64_t now, const char* file, int line, LineBuffer& out) {
  char date[32];
  FormatLineDate(now, date);
  out.Format("%s - %26s(%05d)\t- ", date, FileNamePart(file), line);
}

// One dump row: offset, 16 hexadecimal positions, the printable bytes.
void FormatDumpRow(const unsigned char* bytes, size_t offset, size_t count, LineBuffer& out) {
  out.Format("%04zx - ", offset);
  for (size_t i = 0; i < 16; ++i) {
    if (i < count)
      out.Format("%02x ", bytes[i]);
    else
      out.Raw("   ");
  }
  out.Raw("- ");
  for (size_t i = 0; i < count; ++i) {
    char c = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? char(bytes[i]) : '.';
    out.Format("%c", c);
  }
  out.EndLine();
}

// The module's file name without folder; shared objects lose "lib" and
// ".so...", so a library's files carry its own name.
std::string ModuleBaseName(const void* module) {
  std::string exe = zr::sys::ProgramName();
  if (exe.empty()) exe = "ZRProgram";
  if (!module) return exe;
  Dl_info info {};
  // dladdr returns zero when no loaded module contains the address; the program's name is used
  // then.
  if (!dladdr(module, &info) || !info.dli_fname) return exe;
  std::string name = FileNamePart(info.dli_fname);
  size_t so = name.find(".so");
  // "libZRLibTrace.so" becomes "ZRLibTrace", and a version after ".so" goes too. A name without
  // ".so" keeps any "lib" in front. If nothing is left, the program's name is used.
  if (so != std::string::npos) {
    name.resize(so);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  }
  return name.empty() ? exe : name;
}

}  // namespace

// --- lifetime and settings -------------------------------------------------------

ZRTrace* ZRTrace::GetInstance() {
  static ZRTrace* instance = new ZRTrace(false, false, false, false);
  return instance;
}

ZRTrace::ZRTrace(bool error, bool debug, bool dump, bool info)
    : m_bError(error), m_bDebug(debug), m_bInfo(info), m_bDump(dump) {
  Locks();
  m_BaseName = ModuleBaseName(nullptr);
  m_DefaultDirectory = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Log");
  // Set last, once names and locks exist, because each write method tests IsAlive before doing
  // anything else.
  m_bAlive.store(true, std::memory_order_release);
}

ZRTrace::~ZRTrace() {
  // Cleared first so that new writes turn back at once; taking each slot's lock below then waits
  // for a write still under way.
  m_bAlive.store(false, std::memory_order_release);
  for (int slot = 0; slot < kSlots; ++slot) {
    ZRCriticalSection& lock = LockOf(slot);
    lock.Lock("ZRTrace::~ZRTrace", __LINE__);
    CloseSlot(slot);
    m_Slots[slot].path[0] = '\0';
    lock.UnLock();
  }
}

void ZRTrace::SetLogDirectory(const char* directory) {
  // An empty setting is ignored and does not bring back the default. Backslashes become slashes
  // and trailing ones go, so "log\daily\" is stored as "log/daily"; a lone "/" survives.
  if (!directory || !*directory) return;
  std::string dir(directory);
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::lock_guard<std::mutex> guard(m_Settings);
  m_LogDirectory = dir;
}

void ZRTrace::SetModule(const void* module) {
  // The module is looked up before the lock is taken, so m_Settings is held only for the
  // assignment.
  std::string base = ModuleBaseName(module);
  std::lock_guard<std::mutex> guard(m_Settings);
  m_BaseName = base;
}

std::string ZRTrace::LogDirectory() const {
  std::lock_guard<std::mutex> guard(m_Settings);
  return m_LogDirectory.empty() ? m_DefaultDirectory : m_LogDirectory;
}

std::string ZRTrace::BaseName() const {
  std::lock_guard<std::mutex> guard(m_Settings);
  return m_BaseName;
}

void ZRTrace::CopySettings(char* directory, size_t dirCapacity, char* base,
                           size_t baseCapacity) const {
  // Copied into the caller's buffers: nothing is allocated per line.
  std::lock_guard<std::mutex> guard(m_Settings);
  // Writers come here already holding a slot lock and take m_Settings inside it. The setters take
  // m_Settings alone, so the two orders cannot block each other.
  const std::string& dir = m_LogDirectory.empty() ? m_DefaultDirectory : m_LogDirectory;
  snprintf(directory, dirCapacity, "%s", dir.c_str());
  snprintf(base, baseCapacity, "%s", m_BaseName.c_str());
}

ZRCriticalSection& ZRTrace::LockOf(int slot) {
  TraceLocks& locks = Locks();
  if (slot == kLogSlot) return locks.log;
  if (slot == kTraceSlot) return locks.trace;
  // Every slot that is neither the daily log nor the trace is a journal.
  return locks.journal;
}

int ZRTrace::GetJournalSlot(const char* prefix) {
  if (!prefix) return kOtherJournalSlot;
  for (const JournalPrefix& p : kJournalPrefixes)
    if (strcasecmp(prefix, p.prefix) == 0) return p.slot;
  return kOtherJournalSlot;
}

void ZRTrace::FormatErrorText(int code, char* target, size_t capacity) {
  if (!target || capacity == 0) return;
  target[0] = '\0';
  char scratch[256];
  const char* text = nullptr;
  if (code < 0) {
    // On Linux the getaddrinfo codes are negative, which keeps them apart from errno values.
    text = gai_strerror(code);
  } else if (code >= zr::sys::kWsaHostNotFound && code <= zr::sys::kWsaNoData) {
    // Maps the range by offset onto the h_errno values, which follow the same order: the first
    // code gives HOST_NOT_FOUND, the next TRY_AGAIN.
    text = hstrerror(code - zr::sys::kWsaHostNotFound + HOST_NOT_FOUND);
  } else {
    // This strerror_r returns the text, which may lie outside scratch, so only the returned
    // pointer is used.
    text = strerror_r(zr::sys::ErrnoFromSocketError(code), scratch, sizeof(scratch));
  }
  // The system's words for "no text for this code".
  if (!text || !*text || strncmp(text, "Unknown error", 13) == 0 ||
      strncmp(text, "Unknown resolver error", 22) == 0)
    return;
  // The 14 covers a space, two parentheses, ten digits and the terminator. A 25-character text
  // thus needs 39 bytes; a smaller target stays empty rather than holding half a text.
  if (capacity < strlen(text) + 14) return;
  snprintf(target, capacity, "%s (%d)", text, code);
}

// --- files -------------------------------------------------------------------------

void ZRTrace::CloseSlot(int slot) {
  // The caller holds the slot's lock. The path is kept, so the next OpenSlot with the same name
  // just opens it again.
  Slot& s = m_Slots[slot];
  s.open.store(false, std::memory_order_release);
  s.file.Close();
}

bool ZRTrace::OpenSlot(int slot, const char* directory, const char* fileName, int64_t now,
                       bool* created) {
  Slot& s = m_Slots[slot];
  char path[sizeof(s.path)];
  int n = snprintf(path, sizeof(path), "%s/%s", directory, fileName);
  if (n < 0 || size_t(n) >= sizeof(path)) return false;
  // A new day, folder or module name shows up as a different path, and this is where the old file
  // is left. The configured path is stored even when the fallback file gets opened, so later
  // writes match it and stay with the fallback until the slot is closed; then the configured
  // folder is tried again.
  if (strcmp(path, s.path) != 0) {
    CloseSlot(slot);
    memcpy(s.path, path, size_t(n) + 1);
  }
  if (s.open.load(std::memory_order_acquire)) return true;

  bool isNew = false;
  bool opened = false;
  // The log folder is shared by the installation's programs, whichever
  // user they run as; the trace folder is private and already there.
  if (zr::sys::MakeSharedFolder(directory)) {
    // Asked before the open, since afterwards the file exists either way.
    isNew = !zr::sys::FileExists(path);
    opened = s.file.Open(path);
  }
  if (!opened) {
    // The configured folder is unusable: the private fallback folder.
    std::string fallback = zr::sys::LogDir();
    if (zr::sys::EnsurePrivateFolder(fallback)) {
      std::string alt = zr::sys::JoinPath(fallback, fileName);
      isNew = !zr::sys::FileExists(alt);
      opened = s.file.Open(alt);
    }
  }
  if (!opened) return false;
  s.opened.store(now);
  s.lastWrite.store(now);
  s.open.store(true, std::memory_order_release);
  // Reported only when a file was really opened; for a slot that was already open the caller's
  // variable is untouched, so callers preset it to false.
  if (created) *created = isNew;
  return true;
}

bool ZRTrace::OpenLogFile(int64_t now) {
  char directory[4096];
  char base[256];
  // Settings and date are read again for each write, so the first line after local midnight goes
  // to the new day's file without any timer.
  CopySettings(directory, sizeof(directory), base, sizeof(base));
  char day[48];
  FormatDay(LocalTime(now), day);
  char name[320];
  snprintf(name, sizeof(name), "%s_%s.log", base, day);
  return OpenSlot(kLogSlot, directory, name, now, nullptr);
}

bool ZRTrace::OpenJournalFile(int slot, const char* prefix, int64_t now, bool* created) {
  char directory[4096];
  char base[256];
  CopySettings(directory, sizeof(directory), base, sizeof(base));
  char day[48];
  // The journal day changes at UTC midnight, in step with the line stamps but not with the daily
  // log.
  FormatDay(UtcTime(now), day);

  // Listed prefixes take their canonical spelling; any other is used as
  // given, with characters that could leave the folder replaced.
  char word[64] = {};
  // For a listed slot the prefix argument does not matter and may be null, which AppendJournal
  // relies on. Unlisted prefixes all share one slot, so writing to two of them in turn closes and
  // reopens the file each time.
  const char* canonical = prefix;
  for (const JournalPrefix& p : kJournalPrefixes)
    if (p.slot == slot) canonical = p.prefix;
  snprintf(word, sizeof(word), "%s", canonical ? canonical : "");
  for (char* p = word; *p; ++p)
    if (*p == '/' || *p == '\\' || IsControl(static_cast<unsigned char>(*p))) *p = '_';

  char name[384];
  // With base "ZRProgram" the prefix "a/b" gives "JNL_ZRProgram_a_b_20070305.log"; with no prefix
  // the word and its underscore are left out.
  if (word[0])
    snprintf(name, sizeof(name), "JNL_%s_%s_%s.log", base, word, day);
  else
    snprintf(name, sizeof(name), "JNL_%s_%s.log", base, day);
  return OpenSlot(slot, directory, name, now, created);
}

bool ZRTrace::OpenProcessTraceFile(int64_t now) {
  // The temporary folder only when it is private to this user; a shared
  // one would let another user plant the file.
  std::string directory;
  const char* temp = getenv("TEMP");
  // TMPDIR counts only when TEMP is unset or empty. A TEMP folder that is not private leads
  // straight to the log folder, without a look at TMPDIR.
  if (!temp || !*temp) temp = getenv("TMPDIR");
  if (temp && *temp && zr::sys::EnsurePrivateFolder(temp)) directory = temp;
  if (directory.empty() && zr::sys::EnsurePrivateFolder(zr::sys::LogDir())) directory = zr::sys::LogDir();
  if (directory.empty()) return false;
  char name[64];
  // The process id keeps programs that share the folder in separate files.
  snprintf(name, sizeof(name), "Process_P%d.log", int(getpid()));
  return OpenSlot(kTraceSlot, directory.c_str(), name, now, nullptr);
}

void ZRTrace::WriteSlot(int slot, const char* data, size_t size) {
  m_Slots[slot].file.Write(data, size);
}

void ZRTrace::WriteJournal(int slot, const char* prefix, int64_t now, const char* data, size_t size,
                           bool header) {
  // The caller holds the journal lock. Preset to false, because OpenSlot leaves it alone when the
  // file is already open.
  bool created = false;
  if (OpenJournalFile(slot, prefix, now, &created)) {
    // A new journal starts with its header; a service start record asks
    // for one as well (so a new journal then shows it twice).
    if (created || header) {
      char headerBuffer[512];
      LineBuffer text(headerBuffer, sizeof(headerBuffer));
      FormatW3CHeader(now, text);
      if (created) WriteSlot(slot, text.Data(), text.Size());
      if (header) WriteSlot(slot, text.Data(), text.Size());
    }
    WriteSlot(slot, data, size);
  }
  // Also reached after a failed open, where it returns at once because the slot is not open.
  AfterWrite(slot, now);
}

void ZRTrace::AppendJournal(int slot, const char* data, size_t size) {
  Slot& s = m_Slots[slot];
  {
    std::lock_guard<std::mutex> guard(s.queueLock);
    if (s.draining) {
      s.queued.append(data, size);  // the thread writing takes it along
      return;
    }
    s.draining = true;
  }
  // No line waits (the last writer left only once none did): the caller's
  // goes first, from its own buffer, then those queued meanwhile.
  std::string batch;
  std::string_view next(data, size);
  // The queue lock is free again by now. Inside the loop it is taken under the journal lock, while
  // queueing threads hold it alone, so the order never reverses.
  ZRCriticalSection& lock = LockOf(slot);
  lock.Lock("ZRTrace::AppendJournal", __LINE__);
  for (;;) {
    // A listed slot's file name does not depend on the prefix's spelling.
    WriteJournal(slot, nullptr, zr::sys::Now(), next.data(), next.size(), false);
    std::lock_guard<std::mutex> guard(s.queueLock);
    // The queue is tested and draining cleared under one hold of the lock. Otherwise a line queued
    // between the two steps would wait until another call came along.
    if (s.queued.empty()) {
      s.draining = false;
      break;
    }
    batch.clear();
    // The batch just written is no longer needed, so its emptied buffer goes to the queue and its
    // memory is reused. next must point to the new batch before the following round.
    batch.swap(s.queued);
    next = batch;
  }
  lock.UnLock();
}

void ZRTrace::AfterWrite(int slot, int64_t now) {
  Slot& s = m_Slots[slot];
  if (!s.open.load(std::memory_order_acquire)) return;
  s.lastWrite.store(now);
  // Closing after a while makes the next write open the file by name again, which also gives the
  // configured folder a new chance after a fallback.
  if (now - s.opened.load() > kReopenSeconds) CloseSlot(slot);
}

void ZRTrace::CloseIdleFiles() { CloseIdleFiles(zr::sys::Now()); }

void ZRTrace::CloseIdleFiles(int64_t now) {
  // Callers must have released their own slot lock, because a ZRCriticalSection does not nest and
  // this loop may take the same one.
  for (int slot = 0; slot < kSlots; ++slot) {
    Slot& s = m_Slots[slot];
    // First look without the lock, so slots that are closed or busy cost nothing.
    if (!s.open.load(std::memory_order_acquire) || now - s.lastWrite.load() <= kIdleSeconds)
      continue;
    ZRCriticalSection& lock = LockOf(slot);
    lock.Lock("ZRTrace::CloseIdleFiles", __LINE__);
    // Second look under the lock: another thread may have written or closed the file in between.
    if (s.open.load(std::memory_order_acquire) && now - s.lastWrite.load() > kIdleSeconds)
      CloseSlot(slot);
    lock.UnLock();
  }
}

// --- writes ------------------------------------------------------------------------

void ZRTrace::WriteLog(const char* file, int line, const char* message) {
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  char buffer[1024];
  LineBuffer out(buffer, sizeof(buffer));
  // The line is built before the lock is taken, so threads wait for each other only during the
  // file work.
  FormatLinePrefix(now, file, line, out);
  out.Message(message);
  out.EndLine();

  ZRCriticalSection& lock = LockOf(kLogSlot);
  lock.Lock("ZRTrace::WriteLog", __LINE__);
  if (OpenLogFile(now)) WriteSlot(kLogSlot, out.Data(), out.Size());
  AfterWrite(kLogSlot, now);
  lock.UnLock();
  // Idle files are looked for after a write, so it is traffic in one file that closes the others.
  CloseIdleFiles(now);
}

void ZRTrace::WriteLogError(const char* file, int line, const char* context,
                            const char* errorText) {
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  char buffer[1024];
  LineBuffer out(buffer, sizeof(buffer));
  FormatLinePrefix(now, file, line, out);
  // Gives "context - text (code)"; a null context drops the separator as well.
  if (context) {
    out.Message(context);
    out.Raw(" - ");
  }
  out.Message(errorText);
  out.EndLine();

  ZRCriticalSection& lock = LockOf(kLogSlot);
  lock.Lock("ZRTrace::WriteLogError", __LINE__);
  if (OpenLogFile(now)) WriteSlot(kLogSlot, out.Data(), out.Size());
  AfterWrite(kLogSlot, now);
  lock.UnLock();
  CloseIdleFiles(now);
}

namespace {

// Writes the header line and the rows of a dump through write(), in
// chunks of whole rows.
template <typename WriteFn>
void FormatDump(int64_t now, const char* file, int line, const char* function,
                const void* address, size_t count, WriteFn write) {
  char buffer[8192];
  LineBuffer out(buffer, sizeof(buffer));
  FormatLinePrefix(now, file, line, out);
  out.Format("%s - Hexadecimal Dump of Address 0x%lx", function ? function : "",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  out.EndLine();
  // A null address still yields the header line, but no rows.
  if (!address) count = 0;
  auto* bytes = static_cast<const unsigned char*>(address);
  for (size_t offset = 0; offset < count; offset += 16) {
    // A row takes 74 bytes while the offset has four digits and 86 with sixteen, so 128 free bytes
    // always hold a whole one.
    if (out.Room() < 128) {
      write(out.Data(), out.Size());
      out.Clear();
    }
    // 40 bytes make three rows, at offsets 0, 16 and 32, the last with 8 bytes.
    FormatDumpRow(bytes + offset, offset, std::min<size_t>(16, count - offset), out);
  }
  // There is always something left to write: the header, or at least the row added after the last
  // Clear.
  write(out.Data(), out.Size());
}

}  // namespace

void ZRTrace::WriteLogDump(const char* file, int line, const char* function,
                           const void* address, size_t count) {
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  ZRCriticalSection& lock = LockOf(kLogSlot);
  // Unlike WriteLog, this formats under the lock: a long dump goes out in several writes, and no
  // other thread's line may come between them.
  lock.Lock("ZRTrace::WriteLogDump", __LINE__);
  if (OpenLogFile(now)) {
    FormatDump(now, file, line, function, address, count,
               [this](const char* data, size_t size) { WriteSlot(kLogSlot, data, size); });
  }
  AfterWrite(kLogSlot, now);
  lock.UnLock();
  CloseIdleFiles(now);
}

void ZRTrace::WriteW3C(const char* prefix, const char* file, int line,
                       const ZRW3CRecord* record, bool writeHeader) {
  if (!IsAlive() || !record) return;
  int64_t now = zr::sys::Now();
  char buffer[8192];
  LineBuffer out(buffer, sizeof(buffer));
  FormatUtcStamp(now, out);
  const ZRW3CRecord& r = *record;
  // Empty values are written as "-", so every line keeps the same number of columns and a reader
  // can count them.
  out.QuotedField(r.m_szUser, sizeof(r.m_szUser));
  out.Address(r.m_szClientAddress, sizeof(r.m_szClientAddress), r.m_iClientPort);
  out.Address(r.m_szServerAddress, sizeof(r.m_szServerAddress), r.m_iServerPort);
  out.Field(r.m_szSsl, sizeof(r.m_szSsl));
  out.Field(r.m_szTls, sizeof(r.m_szTls));
  out.Field(r.m_pMethod);
  out.Field(r.m_pUri);
  out.Field(r.m_szStatus, sizeof(r.m_szStatus));
  out.QuotedField(r.m_pText1);
  out.QuotedField(r.m_pText2);
  out.QuotedField(r.m_pText3);
  out.QuotedField(r.m_pText4);
  out.QuotedField(FileNamePart(file));
  if (line >= 1)
    out.Format("%d ", line);
  else
    out.Raw("- ");
  out.EndLine();

  int slot = GetJournalSlot(prefix);
  // AppendJournal passes on neither the prefix nor a header request, so records that need one of
  // them take the direct way below.
  if (!writeHeader && slot != kOtherJournalSlot) {
    AppendJournal(slot, out.Data(), out.Size());
    CloseIdleFiles(now);
    return;
  }
  ZRCriticalSection& lock = LockOf(slot);
  lock.Lock("ZRTrace::WriteW3C", __LINE__);
  WriteJournal(slot, prefix, now, out.Data(), out.Size(), writeHeader);
  lock.UnLock();
  CloseIdleFiles(now);
}

void ZRTrace::WriteJnl(const char* prefix, const char* message) {
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  char buffer[1024];
  LineBuffer out(buffer, sizeof(buffer));
  FormatUtcStamp(now, out);
  // Free text follows the stamp directly, without the columns or quotes of a W3C record.
  out.Message(message);
  out.EndLine();

  int slot = GetJournalSlot(prefix);
  // Goes through the same queue as WriteW3C, so both kinds of line for one slot end up in one file
  // in the order they were accepted.
  if (slot != kOtherJournalSlot) {
    AppendJournal(slot, out.Data(), out.Size());
    CloseIdleFiles(now);
    return;
  }
  ZRCriticalSection& lock = LockOf(slot);
  lock.Lock("ZRTrace::WriteJnl", __LINE__);
  WriteJournal(slot, prefix, now, out.Data(), out.Size(), false);
  lock.UnLock();
  CloseIdleFiles(now);
}

void ZRTrace::WriteTrace(TraceKind kind, const char* file, int line, const char* function,
                         const char* message, const char* errorText) {
  // The switches are not tested here; the exported functions do that before they format anything.
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  char buffer[2048];
  LineBuffer out(buffer, sizeof(buffer));
  FormatLinePrefix(now, file, line, out);
  out.Raw(function ? function : "");
  switch (kind) {
    case TraceKind::Debug: out.Raw(" - Debug - "); break;
    case TraceKind::Info: out.Raw(" - Info - "); break;
    case TraceKind::Error: out.Raw(" - Error - "); break;
  }
  out.Message(message);
  out.EndLine();
  // The second line repeats the prefix and shares the buffer with the first, so both go out in one
  // write and stay together. An empty text still prints "<>".
  if (errorText) {
    FormatLinePrefix(now, file, line, out);
    out.Raw("Error Text: <");
    out.Message(errorText);
    out.Raw(">");
    out.EndLine();
  }

  ZRCriticalSection& lock = LockOf(kTraceSlot);
  lock.Lock("ZRTrace::WriteTrace", __LINE__);
  if (OpenProcessTraceFile(now)) WriteSlot(kTraceSlot, out.Data(), out.Size());
  AfterWrite(kTraceSlot, now);
  lock.UnLock();
  CloseIdleFiles(now);
}

void ZRTrace::WriteTraceDump(const char* file, int line, const char* function,
                             const void* address, size_t count) {
  if (!IsAlive()) return;
  int64_t now = zr::sys::Now();
  ZRCriticalSection& lock = LockOf(kTraceSlot);
  // Held across all chunks, as in WriteLogDump, so trace lines of other threads cannot split the
  // dump.
  lock.Lock("ZRTrace::WriteTraceDump", __LINE__);
  if (OpenProcessTraceFile(now)) {
    FormatDump(now, file, line, function, address, count,
               [this](const char* data, size_t size) { WriteSlot(kTraceSlot, data, size); });
  }
  AfterWrite(kTraceSlot, now);
  lock.UnLock();
  CloseIdleFiles(now);
}
