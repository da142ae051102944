// Calls into shared pieces (see ZRSmtpLinks.h).
#include "ZRSmtpLinks.h"

#include "ZRAntiVirus.h"
#include "ZRArchivePurge.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRScheduler.h"
#include "ZRSmtpMover.h"
#include "ZRTableRegistry.h"

namespace zrsmtp {

void LoadFiles(const char* pop3Name, bool pop3Load, const char* smtpName, bool smtpLoad) {
  ZRGlobalPop3::GetInstance()->LoadFiles(pop3Name, pop3Load);
  ZRGlobalSmtp::GetInstance()->LoadFiles(smtpName, smtpLoad);
}

int32_t SecondsToNextRun(const char* treatment, int64_t lastRun, int32_t defaultSeconds) {
  return ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun(treatment, lastRun, defaultSeconds);
}

void ExecuteArchiveAndPurge(const char* phase, int64_t lastRun) {
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRArchivePurge>().ExecuteArchiveAndPurge(&context, phase, lastRun);
}

VirusScan AnalyzeAntiVirus(const char* path) {
  ZRAntiVirus check;
  switch (check.ScanMessage(path)) {
    case ZRAntiVirus::Scan::kInfected: return VirusScan::kInfected;
    case ZRAntiVirus::Scan::kUnanswered: return VirusScan::kUnanswered;
    default: return VirusScan::kClean;
  }
}

bool AnalyzeDangerous(const char* path) {
  ZRAntiVirus check;
  return check.AnalyzeDangerous(path);
}

void CheckSpam(const char* path) {
  ZRGenericHandlerContext context;
  ZRSmtpMover::CheckSpam(&context, path, false, true);
}

}  // namespace zrsmtp
