// Small helpers the spool threads share: folder settings as paths, bounded
// text copies, and the two-line log of a failed move.
//
// Pure functions and file tests; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace zrsmtp {

// A folder setting as a path: '\' read as '/', trailing separators dropped.
std::string SettingPath(const std::string& setting);
// Copies text into a buffer of capacity bytes, cut and terminated.
void CopyText(char* out, size_t capacity, const std::string& text);
bool Exists(const std::string& path);
// "<tag>Unable to move file %s" and the target line under it, indented by
// blanks to the width of the tag's first line ("MOV: " gives 17 blanks).
void LogMoveFailure(const char* tag, const std::string& from, const std::string& to);

// Runs work(0) .. work(count - 1), up to threads of them at once (the
// caller's thread among them); returns when all are done. Syncs run side
// by side share the disk's flushes.
void RunAtOnce(size_t count, size_t threads, const std::function<void(size_t)>& work);

// Orders the syncs of the Mails folders against the mover's takings from
// them. The mover renames a copy out of a Mails folder into an INBOX and
// syncs the INBOX later; a sync of the Mails folder in between could make
// the copy's departure durable before its arrival, and the dispatcher then
// lets the message leave Received. So the dispatcher syncs the Mails
// folders under this lock, and the mover holds it from its first taking
// from a folder until the targets are synced.
std::mutex& MailsOrder();

// At start: what writers that are gone left half-made in the Incoming
// folder (a session or a composer killed in the middle of a message) is
// completed into Received when its message was already there, else
// removed (ZRSpoolPair::RemoveAbandoned); logged when anything was found.
void ClearAbandonedSpool();

}  // namespace zrsmtp
