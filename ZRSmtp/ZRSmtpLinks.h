// ZRSmtpLinks: the calls of the SMTP program into class-library pieces
// that it shares with the other programs but that stand outside it:
// table loading at start, the scheduler's timing, the archive-and-purge
// rows, the content checks of a received message and the keyword spam
// check. Each is one function here, so the program's threads and console
// tools read the same whatever table or class stands behind the call.
// Thread-safe, like the pieces behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrsmtp {

// ZRGlobalPop3::LoadFiles(pop3Name, pop3Load), then
// ZRGlobalSmtp::LoadFiles(smtpName, smtpLoad): every table of each side
// that is not loaded yet, the archive's default rows, the rule program and
// the filter plug-in.
void LoadFiles(const char* pop3Name, bool pop3Load, const char* smtpName, bool smtpLoad);

// ZRScheduler::GetSecondsToNextRun on the program's scheduler table.
int32_t SecondsToNextRun(const char* treatment, int64_t lastRun, int32_t defaultSeconds);

// ZRArchivePurge::ExecuteArchiveAndPurge on the program's archive table.
void ExecuteArchiveAndPurge(const char* phase, int64_t lastRun);

// The checks a received message meets in Received before its recipients
// file follows: ZRAntiVirus::ScanMessage (kInfected: moved into the
// VIRUSREPLY mailbox; kUnanswered: the scanner said nothing and the message
// must not go on unscanned), and AnalyzeDangerous when "Analyzer Dangerous
// File" is on (true: the message was refused as dangerous and moved into
// the REFUSED mailbox).
enum class VirusScan { kClean, kInfected, kUnanswered };
VirusScan AnalyzeAntiVirus(const char* path);
bool AnalyzeDangerous(const char* path);

// ZRSmtpMover::CheckSpam on one file for the console (add-headers off,
// console on).
void CheckSpam(const char* path);

}  // namespace zrsmtp
