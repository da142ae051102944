// ZRSpoolPair: one message handed to the SMTP queue as the file pair
// N.in (the message) and N.rcpt (its envelope: "<" sender, ">" recipient
// lines), by the one rule every producer of the queue follows.
//
//   Create   draws N from the unique-number counter and creates N.in and
//            N.rcpt exclusively in the write folder (Incoming); a name
//            already taken there or in the queue folder draws a new N, so
//            a repeated counter value never overwrites mail.
//   (write)  the caller fills both files through MessageFile and
//            RecipientsFile (text or binary mode, as Create was asked).
//   Finish   flushes, syncs and closes both files (the recipients file on
//            a helper thread while the caller syncs the message, so the
//            two syncs overlap); a failed write (a full disk) shows here,
//            and the pair is then removed.
//   Queue    moves N.in into the queue folder (Received) first and N.rcpt
//            last, never replacing a file there (a clash draws a new
//            number for the pair), and syncs the queue folder once, after
//            both moves. N.rcpt arrives under a hidden name that names its
//            writer and the machine's run (".N.rcpt.<pid>.<boot>.held")
//            and takes its readable name only after that sync, as the last
//            step before the producer answers: the message counts as
//            queued and may the dispatcher be woken. So a producer killed
//            before it answered left nothing a reader takes, and the pair
//            is taken back at the next start; a restart of the machine
//            shows a held file (its answer may have gone out). No N.rcpt
//            is ever read without its N.in: a crash before the sync that
//            kept the recipients file's move and not the message's (a
//            file system without a journal keeps no order) is completed at
//            the next start (RemoveAbandoned), before any reader runs.
//   QueueMessage, QueueRecipients: the two halves of Queue, for a producer
//            that runs steps on the queued N.in before its N.rcpt follows
//            (the SMTP hand-over: checks, extra command). QueueRecipients
//            syncs the queue folder for both.
//   Keep     closes both files and leaves them where they are.
//   Withdraw takes back a message whose queueing failed half-way: what
//            reached the queue folder and what is left in the write folder
//            is removed (its producer reports the failure, so the sender
//            tries again).
//
// Moves go by rename when both folders are on one file system; across file
// systems the file is copied under a hidden name in the queue folder,
// synced, renamed into place and only then removed from the write folder.
// GetError gives the system error of the step that failed, for the
// producer's log line.
//
// While a pair is open, its files carry the writer's mark (an open-file
// lock the kernel drops when the writer ends, whatever way it ends).
// RemoveAbandoned, run when a program starts, clears what writers that are
// gone left in a write folder: a pair whose N.rcpt stands in the queue
// folder gets its N.in moved after it (the message was complete: both
// files were synced before the first move); one whose N.in alone stands
// there was never answered and is removed from both folders, as is any
// other leftover of the pair. In the queue folder, a held N.rcpt whose
// writer is gone goes with its N.in when it was held on this machine's
// run, and takes its readable name when it was held before a restart.
//
// A session log N.log (SetLogFile) is created exclusively with the same N
// in its own folder; a name taken there draws a new N for all three files.
// A log that cannot be created for another reason leaves the pair without
// one (LogOpened). The log belongs to the caller's file object: the pair
// never closes, moves or removes it.
//
// A pair made without a queue folder (a folder where mail is held) is
// complete after Queue has synced the write folder. A pair without a
// recipients file (the caller writes none) moves N.in alone.
//
// Failure form: false from Create, Finish or Queue. When N.in cannot be
// moved, both files stay in the write folder and nothing is queued; when
// N.rcpt cannot be moved, it stays in the write folder and N.in waits
// alone in the queue folder (no reader takes a message without its
// recipients file); a pair that was created and then neither finished,
// kept nor queued is removed by the destructor. Nothing here logs: the caller logs, naming Paths.
// One thread uses a pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZRFile.h"

class ZRSpoolPair {
 public:
  // Moves a file without replacing; the tests replace it to make a move fail.
  using Mover = bool (*)(const std::string& from, const std::string& to);
  static void SetMover(Mover mover);

  static constexpr int kMaxDraws = 64;

  // counterPath: the unique-number counter file ("" for the default).
  ZRSpoolPair(std::string writeFolder, std::string queueFolder, std::string counterPath);
  ~ZRSpoolPair();
  ZRSpoolPair(const ZRSpoolPair&) = delete;
  ZRSpoolPair& operator=(const ZRSpoolPair&) = delete;

  // recipientsSuffix: ".rcpt", another suffix, or null for no recipients
  // file; text selects text mode (a line feed written becomes CR LF).
  bool Create(const char* recipientsSuffix = ".rcpt", bool text = true);
  // Before Create: the folder of N.log and the file object to open it in
  // (text mode).
  void SetLogFile(std::string folder, ZRFile* log);
  bool LogOpened() const { return m_bLogOpened; }
  std::string LogPath() const;
  ZRFile& MessageFile() { return m_Message; }
  ZRFile& RecipientsFile() { return m_Recipients; }

  [[nodiscard]] bool Finish();
  [[nodiscard]] bool Queue();
  [[nodiscard]] bool QueueMessage();
  [[nodiscard]] bool QueueRecipients();
  // Closes and removes the files that are still in the write folder.
  void Discard();
  // Closes both files and leaves them in the write folder.
  void Keep();
  // See above; true when nothing of the pair is left in either folder.
  bool Withdraw();
  // The errno of the step that failed (0 when none).
  int GetError() const { return m_iError; }

  // The start-up clean-up of a write folder (see above): files not written
  // for minimumAge seconds whose writer is gone. The number of pairs
  // completed and removed.
  struct Cleared {
    int completed = 0;
    int removed = 0;
  };
  static Cleared RemoveAbandoned(const std::string& writeFolder, const std::string& queueFolder,
                                 int64_t minimumAge);
  bool IsMessageQueued() const { return m_bMessageMoved; }

  // N as drawn, and N in the queue folder (another number after a clash).
  const std::string& GetName() const { return m_Name; }
  const std::string& GetQueuedName() const { return m_QueuedName; }
  std::string MessagePath() const;
  std::string RecipientsPath() const;
  // The queued message file (in the queue folder) once QueueMessage ran.
  std::string QueuedMessagePath() const;
  // The file the failed step of Queue wanted to move, and where to.
  const std::string& GetFailedSource() const { return m_FailedSource; }
  const std::string& GetFailedTarget() const { return m_FailedTarget; }
  bool IsQueued() const { return m_bQueued; }

 private:
  bool Draw(std::string* name) const;
  bool Taken(const std::string& name) const;
  bool DrawFree(std::string* name) const;
  // Opens the three files for the name: 1 done, 0 a name taken (draw
  // again), -1 failed.
  int OpenFiles(const char* mode);
  bool SyncQueue();

  std::string m_WriteFolder;
  std::string m_QueueFolder;
  std::string m_CounterPath;
  std::string m_Name;
  std::string m_QueuedName;
  std::string m_RecipientsSuffix;
  bool m_bRecipientsShown = false;  // the recipients file has its readable name in the queue folder
  std::string m_FailedSource;
  std::string m_FailedTarget;
  std::string m_LogFolder;
  ZRFile* m_pLog = nullptr;
  ZRFile m_Message;
  ZRFile m_Recipients;
  bool m_bCreated = false;
  bool m_bRecipients = false;
  bool m_bFinished = false;
  bool m_bQueued = false;
  bool m_bMessageMoved = false;
  bool m_bRecipientsMoved = false;
  bool m_bLogOpened = false;
  bool m_bKept = false;
  int m_iError = 0;
};
