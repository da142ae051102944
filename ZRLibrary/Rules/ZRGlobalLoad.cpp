// Table loading at start and the filter plug-in: ZRGlobalPop3::LoadFiles and
// ZRGlobalSmtp::LoadFiles.
//
// Declared with their settings objects, defined here, where everything they
// reach is visible: the table registry, the archive table's default rows,
// the dynamic-DNS table and the rule language.
#include <cstdio>
#include <mutex>
#include <string>

#include "ZRAppendFile.h"
#include "ZRArchivePurge.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRPlainTables.h"
#include "ZRRuleProgram.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

// The suite's message id of a failure (the service shell's).
constexpr uint32_t kEventRuleFailed = 0xC0020001;

// Load kinds of the table registry: 1 mail-access side, 2 SMTP side, 9 both.
constexpr int32_t kLoadPop3 = 1;
constexpr int32_t kLoadSmtp = 2;
constexpr int32_t kLoadBoth = 9;

// Loads every table of the side not loaded yet, from the file the settings
// name for it, in the registry's order.
void LoadSide(int32_t kind, const char* settingsName) {
  ZRGenericHandlerContext context;
  const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
  for (int32_t row = 0; rows[row].dataSetName; ++row) {
    if (rows[row].loadKind != kind && rows[row].loadKind != kLoadBoth) continue;
    ZRAbstractHandler* table = ZRTableRegistry::Table(row);
    if (!table || table->LoadedOnce()) continue;
    table->LoadFromFile(&context, ZRTableRegistry::FilePath(row).c_str(), settingsName);
  }
}

std::mutex g_plugInLock;
std::string g_plugInFolder;  // empty: the executable's folder

}  // namespace

void ZRGlobalPop3::LoadFiles(const char* settingsName, bool load) {
  m_SectionName = settingsName ? settingsName : "";
  if (load) LoadSide(kLoadPop3, settingsName);
}

void ZRGlobalSmtp::LoadFiles(const char* settingsName, bool load) {
  m_SectionName = settingsName ? settingsName : "";
  if (load) {
    LoadSide(kLoadSmtp, settingsName);
    MoveDynDnsSettings();
    ZRGenericHandlerContext context;
    ZRTableRegistry::Get<ZRArchivePurge>().CreateDefaultEntries(&context);
    if (!m_pRuleProgram) m_pRuleProgram = new ZRRuleProgram;  // lives as long as this object
    if (!m_pRuleProgram->Compile(m_RulesFilename.c_str()) && zr::sys::FileExists(m_RulesFilename)) {
      // The service runs on without its rule: said where the administrator
      // looks (the event log, the console or the service's journal), not
      // in the daily log alone.
      std::string why = m_pRuleProgram->GetFailure().empty() ? m_pRuleProgram->GetErrorText()
                                                             : m_pRuleProgram->GetFailure();
      std::string text = "The message rule " + m_RulesFilename + " does not compile (" + why +
                         "): messages are delivered without it";
      ZRLibWriteLog(__FILE__, __LINE__, "ZRGlobalSmtp::LoadFiles", "RPG: %s", text.c_str());
      ZRLibReportEvent(kEventRuleFailed, text.c_str());
      fprintf(stderr, "%s\n", text.c_str());
    }
  }
  BindPlugIn();
}

// An INI file of the older layout kept one dynamic-DNS account in keys; it
// becomes row "000" of the dynamic-DNS table and the keys are emptied, so
// the move happens once.
void ZRGlobalSmtp::MoveDynDnsSettings() {
  if (m_DynDnsAccount.empty()) return;
  ZRGenericHandlerContext context;
  ZRDynDnsInfos& table = ZRTableRegistry::Get<ZRDynDnsInfos>();
  uint32_t key = table.Add(&context, {"000", m_DynDnsAccount.c_str(), m_DynDnsPassword.c_str()}, true);
  if (key) {
    table.SetByKey(&context, key, 3, m_DynDnsHost.c_str(), true);
    table.SetIntByKey(&context, key, 4, m_DynDnsPort, true);
    table.SetByKey(&context, key, 5, m_DynDnsGet.c_str(), true);
    table.SetTimeByKey(&context, key, 6, m_DynDnsForcedRefreshTime, true);
    table.SetTimeByKey(&context, key, 7, m_DynDnsLastRefreshTime, true);
  }
  // The keys are emptied only once the row is on disk: a failed save
  // keeps the account in the keys for the next start.
  if (!table.SaveIfModified(&context, true, __FILE__, __LINE__)) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGlobalSmtp", "GLB: Unable to Save %s: the DynDNS Keys Stay",
                  table.GetFilePath().c_str());
    return;
  }
  bool emptied = true;
  for (const char* name : {"DynDNS Account", "DynDNS Password Crypted", "DynDNS Password", "DynDNS Get", "DynDNS Port",
                           "DynDNS Host", "DynDNS Last Refresh Time", "DynDNS Forced Refresh Time"})
    emptied = WriteValue(name, "") && emptied;
  if (!emptied)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRGlobalSmtp", "GLB: Unable to Empty the DynDNS Keys of %s (the row is saved)",
                  IniPath().c_str());
  m_DynDnsAccount.clear();
  m_DynDnsPassword.clear();
}

std::string ZRGlobalSmtp::PlugInFolder() {
  std::lock_guard<std::mutex> lock(g_plugInLock);
  if (!g_plugInFolder.empty()) return g_plugInFolder;
  std::string executable = zr::sys::ExecutablePath();
  size_t slash = executable.rfind('/');
  return slash == std::string::npos ? std::string() : executable.substr(0, slash);
}

void ZRGlobalSmtp::SetPlugInFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_plugInLock);
  g_plugInFolder = folder;
}

// The plug-in is bound once and stays: the mover may call it to the end.
void ZRGlobalSmtp::BindPlugIn() {
  if (m_pLibMsg) return;
  std::string folder = PlugInFolder();
  if (folder.empty()) return;
  std::string path = zr::sys::JoinPath(folder, kPlugInName);
  bool missing = false;
  std::string refusal;
  void* module = zr::sys::OpenTrustedLibrary(path, &missing, &refusal);
  if (!module) {
    if (!refusal.empty())
      Log("GSM: %s %s: not used for Filtering messages", path.c_str(), refusal.c_str());
    else if (!missing)
      Log("GSM: %s cannot be loaded: %s", path.c_str(), zr::sys::LibraryError().c_str());
    return;
  }
  m_pLibMsg = module;
  m_pDllCheckSpam = reinterpret_cast<DllCheck>(zr::sys::LibrarySymbol(module, "ZRDllCheckSpam"));
  m_pDllCheckSpamBefore = reinterpret_cast<DllCheck>(zr::sys::LibrarySymbol(module, "ZRDllCheckSpamBefore"));
  m_pDllCheckSpamAfter = reinterpret_cast<DllCheck>(zr::sys::LibrarySymbol(module, "ZRDllCheckSpamAfter"));
  Log("GSM: ZRLibMsg.dll will be used for Filtering messages");
  if (m_pDllCheckSpam) Log("GSM: ZRLibMsg.dll(DllCheckSpam) will be used for Filtering messages");
  if (m_pDllCheckSpamBefore) Log("GSM: ZRLibMsg.dll(DllCheckSpamBefore) will be used for Filtering messages");
  if (m_pDllCheckSpamAfter) Log("GSM: ZRLibMsg.dll(DllCheckSpamAfter) will be used for Filtering messages");
}
