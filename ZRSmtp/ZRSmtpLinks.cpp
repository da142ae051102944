// Calls into shared pieces (see ZRSmtpLinks.h).
#include "ZRSmtpLinks.h"

#include <arpa/inet.h>

#include "ZRAntiVirus.h"
#include "ZRLibRtl.h"
#include "ZRSmtpMover.h"
#include "ZRTableRegistry.h"

namespace zrsmtp {

namespace {

// The load kinds a side's LoadFiles covers: 1 (mail-access) or 2 (SMTP),
// and 9 (both).
void LoadSide(const char* settingsName, int32_t kind) {
  const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
  for (int32_t row = 0; rows[row].dataSetName; ++row) {
    if (rows[row].loadKind != kind && rows[row].loadKind != 9) continue;
    ZRAbstractHandler* table = ZRTableRegistry::Table(row);
    if (!table || table->LoadedOnce()) continue;
    ZRGenericHandlerContext context;
    table->LoadFromFile(&context, ZRTableRegistry::FilePath(row).c_str(), settingsName);
  }
}

}  // namespace

void CreateDataClient() {}

void LoadFiles(const char* pop3Name, bool pop3Load, const char* smtpName, bool smtpLoad) {
  if (pop3Load) LoadSide(pop3Name, 1);
  if (smtpLoad) LoadSide(smtpName, 2);
}

int32_t SecondsToNextRun(const char*, int64_t, int32_t defaultSeconds) { return defaultSeconds; }

bool ExecuteArchiveAndPurge(const char*, int64_t) { return false; }

bool ArchivePurgeAvailable() { return false; }

bool GetHostByName(const char* host, char* address, size_t capacity) {
  if (!host || !*host || !address || capacity < 16) return false;
  uint32_t found = 0;
  if (!ZRGetHostByName4(host, &found, nullptr, 0, 0) || found == 0) return false;
  in_addr a{};
  a.s_addr = found;
  return inet_ntop(AF_INET, &a, address, socklen_t(capacity)) != nullptr;
}

void AnalyzeAntiVirus(const char* path) {
  ZRAntiVirus check;
  check.AnalyzeAntiVirus(path);
}

bool AnalyzeDangerous(const char* path) {
  ZRAntiVirus check;
  return check.AnalyzeDangerous(path);
}

bool CheckSpamAvailable() { return true; }

void CheckSpam(const char* path) {
  ZRGenericHandlerContext context;
  ZRSmtpMover::CheckSpam(&context, path, false, true);
}

}  // namespace zrsmtp
