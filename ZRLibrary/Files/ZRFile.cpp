// The buffered file of the class library (see ZRFile.h).
#include "ZRFile.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibrarySettings.h"
#include "ZRMessageUid.h"
#include "ZRRtlFile.h"
#include "ZRTextFile.h"

namespace {

// The owner text and line every path lock is taken under, so a lock time-out
// in the log always points at the file layer, whoever opened the file.
constexpr const char* kLockOwner = "ZRFile::LockOrReturn";
constexpr int kLockLine = 1555;
constexpr size_t kNameMax = 287;
std::atomic<int32_t> g_lockTimeOut{300000};

bool DeletePath(const std::string& path) { return ZRDeleteFile(path.c_str()); }

// Without the copy fallback; the move never replaces an existing file, so
// another stage's message is never overwritten by accident.
bool MovePath(const std::string& from, const std::string& to) { return ZRMoveFile(from.c_str(), to.c_str(), false); }

// The file name without folder and type, at most kNameMax characters.
std::string NameWithoutType(const std::string& path) {
  std::string name = ZRMessageFileName(path.c_str());
  if (name.size() > kNameMax) name.resize(kNameMax);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// The value of the leading digits among count characters from the 1-based
// position first (0 when absent or not digits).
int Digits(const std::string& s, size_t first, size_t count) {
  int v = 0;
  for (size_t i = first - 1; i < first - 1 + count && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

int32_t ZRFile::LockTimeOut() { return g_lockTimeOut; }
void ZRFile::SetLockTimeOut(int32_t milliseconds) { g_lockTimeOut = milliseconds; }

ZRFile::ZRFile() = default;

ZRFile::ZRFile(const char* path, const char* mode, bool lock) { FileOpen(path, mode, lock); }

ZRFile::~ZRFile() {
  FileCloseSafe();
  FreeHandles();
}

// --- path lock -------------------------------------------------------------------

bool ZRFile::LockOrReturn(const char*, int, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  FreeSemaphore();
  std::string name = m_Path;
  for (char& c : name)
    if (c == '\\') c = '/';
  m_pSemaphore = new ZRSemaphore(name.c_str());
  return m_pSemaphore->LockOrReturn(kLockOwner, kLockLine, timeoutMs, true);
}

bool ZRFile::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRFile::Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRFile::Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}

bool ZRFile::UnLock(int32_t count, bool doUnlock) {
  if (!m_pSemaphore) return true;
  m_pSemaphore->UnLock(count, doUnlock);
  delete m_pSemaphore;
  m_pSemaphore = nullptr;
  return true;
}
bool ZRFile::UnLock4Read(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
bool ZRFile::UnLock4Write(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }

void ZRFile::FreeSemaphore() { UnLock(1, true); }

void ZRFile::FreeEvent() {
  delete m_pChangeEvent;
  m_pChangeEvent = nullptr;
}

void ZRFile::FreeHandles() {
  FreeSemaphore();
  FreeEvent();
}

// --- opening -----------------------------------------------------------------------

bool ZRFile::FileOpen(const char* path, const char* mode, bool lock) {
  std::string previous = m_Path;
  m_Path = path ? path : "";
  m_Mode = mode ? mode : "";
  m_bDeferred = false;
  m_bLock = lock;
  if (m_pStream) {
    // Callers rely on the open file staying theirs; say so when the name moved.
    if (previous != m_Path)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRFile::FileOpen", "FL: File '%s' still open, '%s' not opened",
                    previous.c_str(), m_Path.c_str());
    return true;
  }
  return OpenLocked();
}

bool ZRFile::OpenLocked() {
  FileCloseSafe();
  if (!LockOrReturn(kLockOwner, kLockLine, LockTimeOut(), m_bLock)) return false;
  m_pStream = zr::sys::OpenStream(m_Path.c_str(), m_Mode.c_str(), &m_bText);
  if (!m_pStream) {
    FreeSemaphore();
    return false;
  }
  PurifyAddFile(m_pStream, __FILE__, __LINE__);
  ZRLibCountUp(ZR_SHARE_KIND_FILE);
  return true;
}

bool ZRFile::ReOpen(const char* mode) {
  FileCloseSafe();
  m_Mode = mode ? mode : "";
  m_bDeferred = false;
  return OpenLocked();
}

bool ZRFile::OpenDefered(const char* path, const char* mode, bool lock) {
  m_Path = path ? path : "";
  m_Mode = mode ? mode : "";
  m_bLock = lock;
  m_bDeferred = true;
  return true;
}

bool ZRFile::OpenIfDefered() {
  if (m_pStream) return true;
  if (!m_bDeferred) return false;
  m_bDeferred = false;
  return FileOpen(m_Path.c_str(), m_Mode.c_str(), m_bLock);
}

bool ZRFile::FileClose() {
  if (!m_pStream) return false;
  PurifyRemoveFile(m_pStream, __FILE__, __LINE__);
  bool closed = fclose(m_pStream) == 0;
  m_pStream = nullptr;
  ZRLibCountDown(ZR_SHARE_KIND_FILE);
  UnLock(1, true);
  return closed;
}

void ZRFile::FileCloseSafe() {
  if (!m_pStream) return;
  bool writing = m_Mode.find_first_of("wa+") != std::string::npos;
  if (!FileClose() && writing)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRFile::FileCloseSafe", "FL: Closing '%s' failed: %s", m_Path.c_str(),
                  strerror(errno));
}

void ZRDropFile(const std::string& path, const char* who) {
  int error = errno;
  if (!ZRDeleteFile(path.c_str()) && errno != ENOENT)
    ZRLibWriteLog(__FILE__, __LINE__, who ? who : "ZRDropFile", "FL: Unable to remove '%s': %s", path.c_str(),
                  strerror(errno));
  errno = error;
}

// --- input and output -----------------------------------------------------------------

bool ZRFile::FilePut(const char* text) {
  if (!OpenIfDefered()) return false;
  if (!text) return true;
  clearerr(m_pStream);
  size_t length = strlen(text);
  bool wrote = zr::sys::StreamWrite(m_pStream, text, length, m_bText) == length;
  return FlushWrite(wrote);
}

bool ZRFile::FilePrint(const char* format, ...) {
  if (!OpenIfDefered()) return false;
  if (!format) return true;
  clearerr(m_pStream);
  va_list args;
  va_start(args, format);
  bool wrote = zr::sys::StreamPrintV(m_pStream, m_bText, format, args) >= 0;
  va_end(args);
  return FlushWrite(wrote);
}

// A write call is done only when every byte reached the file: the write's
// own result, the flush that hands the buffer to the system, and the error
// flag of the stream, which also holds a failed flush inside the write that
// left nothing for the last flush to report. So a full disk is never taken
// as written. (The callers clear the flag first: one failed call does not
// condemn the next.)
bool ZRFile::FlushWrite(bool wrote) {
  bool flushed = fflush(m_pStream) == 0;
  return wrote && flushed && !ferror(m_pStream);
}

bool ZRFile::FileGet(char* text, int capacity) {
  if (!OpenIfDefered()) return false;
  if (!text || capacity <= 0) return true;
  memset(text, 0, static_cast<size_t>(capacity));
  if (capacity > 1) zr::sys::StreamGets(text, capacity - 1, m_pStream, m_bText);
  return true;
}

size_t ZRFile::FileGet(unsigned char* data, size_t size) {
  if (!OpenIfDefered()) return 0;
  if (!data) return 0;
  memset(data, 0, size);
  if (size <= 1) return 0;
  return zr::sys::StreamRead(data, size, m_pStream, m_bText);
}

size_t ZRFile::FileWrite(const void* data, size_t length) {
  if (!OpenIfDefered() || !data) return 0;
  if (length == 0) length = strlen(static_cast<const char*>(data));
  if (length == 0) return 0;
  clearerr(m_pStream);
  size_t n = zr::sys::StreamWrite(m_pStream, data, length, m_bText);
  // Bytes lost with the buffer cannot be told apart from those before them.
  return FlushWrite(n == length) ? n : (n < length ? n : 0);
}

size_t ZRFile::FileWrite(const char* text) {
  if (!OpenIfDefered() || !text || !*text) return 0;
  return FileWrite(static_cast<const void*>(text), strlen(text));
}

int64_t ZRFile::FileTell() {
  if (!OpenIfDefered()) return -1;
  return ftello(m_pStream);
}

int ZRFile::FileSeek(int64_t offset, int origin) {
  if (!OpenIfDefered()) return -1;
  return fseeko(m_pStream, static_cast<off_t>(offset), origin);
}

int ZRFile::GetPos(fpos_t* position) {
  if (!OpenIfDefered() || !position) return -1;
  return fgetpos(m_pStream, position);
}

int ZRFile::SetPos(const fpos_t* position) {
  if (!OpenIfDefered() || !position) return -1;
  return fsetpos(m_pStream, position);
}

int ZRFile::Feof() {
  if (!OpenIfDefered()) return -1;
  return feof(m_pStream);
}

int ZRFile::Ferror() {
  if (!OpenIfDefered()) return -1;
  int error = ferror(m_pStream);
  if (error) {
    int saved = errno;
    char text[128];
    const char* message = strerror_r(saved, text, sizeof text);
    ZRLibWriteLog(__FILE__, __LINE__, "ZRFile::Ferror", "FL: File Error %d on '%s'", error, m_Path.c_str());
    ZRLibWriteLog(__FILE__, __LINE__, "ZRFile::Ferror", "FL: File Error is '%.127s'", message);
  }
  return error;
}

FILE* ZRFile::GetStream() {
  OpenIfDefered();
  return m_pStream;
}

int64_t ZRFile::GetSize() {
  if (!m_pStream) return -1;
  off_t here = ftello(m_pStream);
  if (fseeko(m_pStream, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(m_pStream);
  fseeko(m_pStream, here, SEEK_SET);
  return size;
}

// --- names, dates and file-system operations -----------------------------------------------

void ZRFile::SetFilename(const char* path) { m_Path = path ? path : ""; }

int64_t ZRFile::GetFileUid() const { return ZRMessageUid(m_Path.c_str()); }

const char* ZRFile::GetFileUidText() {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, GetFileUid());
  m_UidText = text;
  return m_UidText.c_str();
}

void ZRFile::GetTimeFromFilename(struct tm* time) const {
  if (!time) return;
  std::string name = NameWithoutType(m_Path);
  memset(time, 0, sizeof *time);
  time->tm_sec = Digits(name, 13, 2);
  time->tm_min = Digits(name, 11, 2);
  time->tm_hour = Digits(name, 9, 2);
  time->tm_mday = Digits(name, 7, 2);
  int month = Digits(name, 5, 2);
  if (month > 0) time->tm_mon = month - 1;
  int year = Digits(name, 1, 4);
  if (year > 1900) time->tm_year = year - 1900;
}

bool ZRFile::Delete() {
  FileCloseSafe();
  FreeHandles();
  if (m_Path.empty()) return false;
  return DeletePath(m_Path);
}

bool ZRFile::Rename(const char* newPath) {
  // A file whose last bytes did not reach it stays where it was.
  if (m_pStream && !FileClose()) return false;
  FreeHandles();
  if (!newPath || !*newPath || m_Path.empty()) return false;
  if (!MovePath(m_Path, newPath)) return false;
  m_Path = newPath;
  return true;
}

bool ZRFile::RenameToDel() {
  if (m_pStream && !FileClose()) return false;
  if (m_Path.empty()) return false;
  return MovePath(m_Path, m_Path + ".del");
}

bool ZRFile::GetDate(struct tm* local, const char* path, bool creation) {
  if (path) m_Path = path;
  zr::sys::FileDates dates;
  if (!local || !zr::sys::GetFileDates(m_Path.c_str(), &dates)) return false;
  time_t t = static_cast<time_t>(creation ? dates.created.seconds : dates.written.seconds);
  return localtime_r(&t, local) != nullptr;
}

bool ZRFile::GetFileCreateDate(struct tm* local, const char* path) { return GetDate(local, path, true); }
bool ZRFile::GetFileUpdateDate(struct tm* local, const char* path) { return GetDate(local, path, false); }

bool ZRFile::SetFileCreateDate(const struct tm*, const char* path) {
  if (path) m_Path = path;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRFile::SetFileCreateDate",
                "FL: Creation Date of '%s' cannot be changed on this system", m_Path.c_str());
  return false;
}

bool ZRFile::SetFileUpdateDate(const struct tm* local, const char* path) {
  if (path) m_Path = path;
  if (!local) return false;
  struct tm copy = *local;
  copy.tm_isdst = -1;
  time_t t = mktime(&copy);
  if (t == static_cast<time_t>(-1)) return false;
  return zr::sys::SetFileWriteTime(m_Path.c_str(), t);
}

// --- change event -----------------------------------------------------------------------------

ZREvent* ZRFile::OpenChangeEvent(const char*) {
  FreeEvent();
  m_pChangeEvent = new ZREvent;
  m_pChangeEvent->OpenCreateForOwner(ZRLibrarySettings::ChangeEventOwner().c_str(), m_Path.c_str(), false,
                                     false);
  return m_pChangeEvent;
}

void ZRFile::SetChangeEvent(const char* owner, int line) {
  if (m_pChangeEvent) m_pChangeEvent->Set(owner, line);
}

void ZRFile::ResetChangeEvent(const char* owner, int line) {
  if (m_pChangeEvent) m_pChangeEvent->Reset(owner, line);
}

bool ZRFile::IsChangeEventSet() { return m_pChangeEvent && m_pChangeEvent->IsSet(); }
