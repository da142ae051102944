// Small helpers the spool threads share: folder settings as paths, bounded
// text copies, and the two-line log of a failed move.
//
// Pure functions and file tests; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
// them. The mover renames a copy out of a Mails folder into a mailbox's
// folder whose sync comes later; a sync of the Mails folder in between
// could make the copy's departure durable before its arrival, and the
// dispatcher then lets the message leave Received. So the dispatcher syncs
// the noted folders under this lock (the mailboxes first, SyncNotedFolders),
// and the mover holds it from its first taking from a folder until the
// targets are synced or noted (NoteUnsynced).
std::mutex& MailsOrder();

// The messages the dispatcher has in hand: from the moment it begins to
// treat a message until its treatment is recorded (the set left Received,
// or a kept recipients file says what is done), the mover takes no copy of
// it (a file of that name in a Mails folder). A kill in between repeats
// the treatment; the copies it made are still there and are kept, so at
// most the message in hand is done twice, never a delivered copy. By the
// name of the message file ("N.in"); any thread.
void HoldMessage(const std::string& name);
void ReleaseMessage(const std::string& name);
bool MessageInHand(const std::string& name);

// The messages whose queue entries the mailer leaves alone: from the
// moment the dispatcher begins to treat a message (or finds it untreated
// at start) until its treatment is recorded and none of its recipients
// waits for a name server's answer. A queue entry a killed treatment wrote
// is then sent only after the treatment that follows, which finds it and
// adds nothing: never once before and once after. By the name of the
// message file ("N.in"); any thread.
void HoldQueueEntries(const std::string& name);
void ReleaseQueueEntries(const std::string& name);
bool QueueEntriesHeld(const std::string& name);

// The Mails folders the dispatcher made copies in since the mover last
// looked (NoteCopies), so a pass the dispatcher woke looks there alone;
// walkAll asks for a walk of every folder (copies a rule placed). Taken
// by TakeNotedCopies: false when nothing was noted (the pass then walks
// every folder). Any thread.
void NoteCopies(const std::set<std::string>& folders, bool walkAll);
bool TakeNotedCopies(std::set<std::string>* folders);

// Folders whose new names wait for a sync. A stage that renames a file
// into a folder whose sync may wait (the mover's deliveries, the
// dispatcher's copies) notes the folder here; SyncNotedFolders syncs them
// all, grouped, before an input whose outputs they hold may leave (the
// dispatcher's received files). Final folders (the mailboxes) are synced
// before folders on the way (Mails), so a copy that the mover took from a
// folder on the way is on disk in its mailbox before its departure is. A
// folder that is gone counts as synced. Any thread.
enum class SyncTier { kFinal, kOnTheWay };
void NoteUnsynced(const std::string& folder, SyncTier tier);
// True when every noted folder was synced; those whose sync failed stay
// noted (and failed lists them).
[[nodiscard]] bool SyncNotedFolders(std::vector<std::string>* failed = nullptr);
// Whether a folder is noted.
bool AnyUnsynced();

// At start: what writers that are gone left half-made in the Incoming
// folder (a session or a composer killed in the middle of a message) is
// completed into Received when its message was already there, else
// removed (ZRSpoolPair::RemoveAbandoned); logged when anything was found.
void ClearAbandonedSpool();

// At start, after ClearAbandonedSpool, before any thread runs: a received
// file left in Received after its treatment was recorded (its recipients
// file in SmtpDone; the program ended between the two moves) leaves for
// SmtpDone. A treatment is recorded only once what it made is on disk, so
// this holds after a kill as after a restart of the machine: nothing
// recorded is treated again. Then every message in Received with its
// recipients file is held (HoldMessage, HoldQueueEntries) until the
// dispatcher has treated it, so neither the mover nor the mailer takes a
// copy or a queue entry a killed pass made before its treatment was
// recorded.
void RecoverDispatched();

}  // namespace zrsmtp
