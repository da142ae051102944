// Calls into shared pieces (see ZRSmtpLinks.h).
#include "ZRSmtpLinks.h"

#include <arpa/inet.h>

#include "ZRHostInformation.h"
#include "ZRScheduler.h"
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

int32_t SecondsToNextRun(const char* treatment, int64_t lastRun, int32_t defaultSeconds) {
  return ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun(treatment, lastRun, defaultSeconds);
}

bool ExecuteArchiveAndPurge(const char*, int64_t) { return false; }

bool ArchivePurgeAvailable() { return false; }

bool GetHostByName(const char* host, char* address, size_t capacity) {
  if (!host || !*host || !address || capacity < INET_ADDRSTRLEN) return false;
  in_addr a{};
  int32_t length = int32_t(sizeof a);
  if (!ZRHostInformation::GetHostByName(host, &a, &length) || length != int32_t(sizeof a) || a.s_addr == 0) return false;
  return inet_ntop(AF_INET, &a, address, socklen_t(capacity)) != nullptr;
}

void AnalyzeAntiVirus(const char*) {}

bool AnalyzeDangerous(const char*) { return false; }

bool CheckSpamAvailable() { return false; }

void CheckSpam(const char*) {}

}  // namespace zrsmtp
