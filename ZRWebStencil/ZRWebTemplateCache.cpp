// Parsed pages kept per file version (see ZRWebTemplateCache.h).
#include "ZRWebTemplateCache.h"

#include <mutex>

#include "ZRWholeFile.h"

ZRWebTemplateCache::Status ZRWebTemplateCache::Get(const std::string& path,
                                                   std::shared_ptr<const ZRWebTemplate>* page,
                                                   std::string* reason) {
  // The version is taken before the file is read. If the file changes in between, the entry holds
  // the older version, so the next Get sees a difference and parses again.
  zr::sys::FileVersion version;
  if (!zr::sys::GetFileVersion(path, &version)) return Status::kMissing;
  {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    auto found = m_Pages.find(path);
    if (found != m_Pages.end() && found->second.version == version) {
      *page = found->second.page;
      return *page ? Status::kOk : Status::kBroken;
    }
  }
  Entry entry;
  entry.version = version;
  std::string text;
  if (version.size > int64_t(ZRWebTemplate::kMaxSize)) {
    if (reason) *reason = "page too large";
  } else if (!zr::sys::ReadWholeFile(path, text)) {
    // A failed read stores no entry, so the next call tries again.
    return Status::kMissing;
  } else {
    entry.page = ZRWebTemplate::Parse(text, reason);
  }
  *page = entry.page;
  {
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    // Replacing an entry does not disturb requests still rendering the old page, which their
    // shared_ptr keeps alive.
    m_Pages[path] = std::move(entry);
  }
  return *page ? Status::kOk : Status::kBroken;
}

size_t ZRWebTemplateCache::Size() const {
  std::shared_lock<std::shared_mutex> lock(m_Lock);
  return m_Pages.size();
}
