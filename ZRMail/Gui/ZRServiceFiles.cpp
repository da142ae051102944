// The files the services read, by content (see ZRServiceFiles.h).
#include "ZRServiceFiles.h"

#include <functional>
#include <string_view>

#include "ZRAbstractHandler.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRTableRegistry.h"
#include "ZRWholeFile.h"

ZRServiceFiles ZRServiceFiles::Take() {
  ZRServiceFiles files;
  auto add = [&](const std::string& path) {
    if (path.empty() || files.m_Digests.count(path)) return;
    std::string text;
    // Absent and unreadable read alike: neither is a file the services take.
    if (!zr::sys::ReadWholeFile(path, text)) return;
    files.m_Digests[path] = std::hash<std::string_view>()(text) ^ text.size();
  };
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  add(smtp->IniPath());
  add(ZRGlobalPop3::GetInstance()->IniPath());
  add(smtp->m_RulesFilename);
  int32_t index = 0;
  for (const ZRTableRegistryRow* row = ZRTableRegistry::Rows(); row->dataSetName; ++row, ++index)
    if (ZRAbstractHandler* table = ZRTableRegistry::Table(index)) add(table->GetFilePath());
  return files;
}
