// The file part of configuration tables (see ZRFileBase.h).
#include "ZRFileBase.h"

#include "ZREvent.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"

namespace {
// Unforced SaveIfModified calls skipped before one saves.
constexpr int32_t kSkippedSaves = 10;
}  // namespace

ZRFileBase::ZRFileBase() = default;
ZRFileBase::~ZRFileBase() = default;

std::string ZRFileBase::GetFilePath() const {
  std::lock_guard<std::mutex> guard(m_FileLock);
  return m_File.GetFilename();
}

void ZRFileBase::SetFilePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_FileLock);
  if (path == m_File.GetFilename()) return;
  // The own event is named after the path: a new path needs a new one.
  m_File.FreeEvent();
  m_File.SetFilename(path.c_str());
}

void ZRFileBase::OpenOwnChangeEvent() {
  std::lock_guard<std::mutex> guard(m_FileLock);
  m_File.OpenChangeEvent();
}

std::string ZRFileBase::LogName() const {
  std::string path = GetFilePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ZRFileBase::SaveTableIfModified(ZRGenericHandlerContext* context, bool force, const char* file, int line) {
  if (!IsModified()) return false;
  if (!force && !UnforcedSaveDue()) return false;
  if (!Save(context, nullptr)) return false;
  // Only a file that holds the change is worth a reload elsewhere.
  for (const char* owner : ZRGetProgramIdentity().signalledOwners) {
    if (!owner) break;
    SignalProgramChange(owner, file, line);
  }
  return true;
}

bool ZRFileBase::UnforcedSaveDue() {
  if (m_iSaveSkip.fetch_add(1) + 1 <= kSkippedSaves) return false;
  m_iSaveSkip.store(0);
  return true;
}

bool ZRFileBase::ReLoadIfChanged(const char* file, int line) {
  {
    std::lock_guard<std::mutex> guard(m_FileLock);
    // The zero wait consumes the auto-reset signal.
    if (!m_File.IsChangeEventSet()) return false;
    m_File.ResetChangeEvent(file, line);
  }
  // Unsaved changes of this program are lost by the reload: say so.
  if (IsModified())
    ZRLibWriteLog(__FILE__, __LINE__, "ZRFileBase::ReLoadIfChanged", "GHD: Reloading modified table %s",
                  LogName().c_str());
  ZRGenericHandlerContext context;
  Reload(&context);
  return true;
}

void ZRFileBase::SignalChange(const char* file, int line) {
  std::lock_guard<std::mutex> guard(m_FileLock);
  m_File.SetChangeEvent(file, line);
}

void ZRFileBase::ResetChange(const char* file, int line) {
  std::lock_guard<std::mutex> guard(m_FileLock);
  m_File.ResetChangeEvent(file, line);
}

void ZRFileBase::OpenChangeEvent(const char* name, const char* file, int line) {
  std::lock_guard<std::mutex> guard(m_FileLock);
  m_File.OpenChangeEvent(name);
  m_File.SetChangeEvent(file, line);
}

void ZRFileBase::SignalProgramChange(const char* owner, const char* file, int line) {
  std::string path = GetFilePath();
  if (path.empty() || !owner) return;
  ZREvent event;
  event.OpenCreateForOwner(owner, path.c_str(), false, false);
  event.Set(file, line);
}
