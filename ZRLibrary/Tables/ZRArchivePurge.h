// ZRArchivePurge: the configuration table "Archive And Purge" and its
// executor, which the cleaner threads of the two services run: each row
// names a phase ("SMTP" or "POP3", the service whose cleaner runs it), an
// action (CLEAN deletes old log, read and sent files, ARCHIVE moves old
// message files into monthly "<folder>-Archives/YYYY-MM" folders beside
// their folder, so a mailbox's archive stays among its own folders, or
// under an "Archive Directory" outside the mail root, REMOVE moves them
// into the mail-access "Pop3Done Directory"), a folder by keyword, the
// file masks and an age in seconds.
//
// Mail on its way (Incoming, Received, Mails, the Domains phases and
// their retry folder, Pop3External, Pop3Retriever, Working) leaves only by
// a delivery or a bounce: a row over one of those folders is refused with
// a log line, CLEAN never enters one below its folder, and REMOVE never
// runs over Pop3Done itself.
//
// The table's columns are declared in the catalogue (kZRTableArchivePurge).
// The executor needs the settings, the users table, the scheduler and the
// file classes above this folder, so its bodies live with the rule classes
// (ZRLibrary/Rules/ZRArchivePurge.cpp); only the declarations stand here,
// where the table registry builds the object.
//
// Folders: the keywords of GetAssociatedDirectory, or "[Ova]", "[MAILBOX]"
// or "[ALLMAILBOXES]" followed by a path below the base folder, below the
// mail-access "Mail Directory", or below every mailbox. Rows come from the
// web table editor and from administration by mail, so a prefixed path
// with a ".." component, a second leading separator or a drive is refused
// with a log line, and the folder must resolve (links followed) below the
// base folder or the mailbox root. Walks never follow a symbolic link (a
// linked folder or file is skipped) and never touch dot-names (temporary
// and private files of the suite). CLEAN of "/" or of a top-level system
// folder is refused. A move never replaces a file (an existing target is
// kept and the move logged as failed); across file systems it copies,
// syncs, then removes the source.
//
// Age: a file is handled when its creation time (birth time, else the last
// write) plus the age lies before now (zr::sys::Now, which tests pin).
// Stopping: after each entry the scheduler window of the treatment
// (SetWindowCheck) and the phase's stop-threads event (SetStopCheck) are
// asked; either ends the current action on its folder.
//
// One object per program (ZRTableRegistry, row 2), built on first use.
// Thread-safety: the table is the engine's (ZRGenericHandler.h); one
// cleaner thread runs the executor of a program. Failures are logged
// ("ARC: ...") and the run goes on with the next file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRArchivePurge : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 2;
  enum Column : int32_t { kOrder = 0, kPhase, kAction, kDirectory, kFiles, kAfter };

  // Whether the treatment may still run, for a pass that began at the
  // reference time (the scheduler's CheckTreatment).
  using WindowCheck = bool (*)(const char* treatment, int64_t reference);
  // Whether the service of the phase is stopping.
  using StopCheck = bool (*)(const char* phase);

  ZRArchivePurge() : ZRAbstractHandler(kZRTableArchivePurge) {}
  ~ZRArchivePurge() override = default;

  // Adds the 15 default rows when the table has none and saves it at once
  // (forced); true when it added them.
  bool CreateDefaultEntries(ZRGenericHandlerContext* context);
  // Runs the rows of one phase ("POP3" or "SMTP"): ARCHIVE rows, then
  // REMOVE rows, then CLEAN rows, in table order; reference is the time at
  // which the calling cleaner began its wait. Then PurgeTranscripts, unless
  // the table holds rows for the phase's transcripts (TranscriptRows).
  void ExecuteArchiveAndPurge(ZRGenericHandlerContext* context, const char* phase, int64_t reference);
  // The session transcripts of the phase's service ("*.log" in its "Log
  // Directory") older than its "Clean Log File After" go: transcripts never
  // pile up where the table says nothing of them (a table the SMTP service
  // never filled, or one whose rows leave them out).
  bool PurgeTranscripts(const char* phase);
  // The table holds a row, of either phase, for the transcripts of the
  // phase's service: a row whose masks take a transcript's name and whose
  // folder is the transcripts' "Log Directory" or, for CLEAN (which goes
  // down every folder below its own), a folder above it. Those rows decide
  // how long transcripts stay; the fixed age of PurgeTranscripts does not
  // apply beside them.
  bool TranscriptRows(ZRGenericHandlerContext* context, const char* phase);

  // One action on one folder and one mask; reference 0 keeps the run's.
  // False when the window closed or the service is stopping (the walk
  // ended early), true otherwise.
  bool PurgeFiles(const char* phase, const char* treatment, const char* directory, const char* mask, int64_t age,
                  int64_t reference);
  bool ArchiveFiles(const char* phase, const char* treatment, const char* directory, const char* mask, int64_t age,
                    int64_t reference);
  bool RemoveFiles(const char* phase, const char* treatment, const char* directory, const char* mask, int64_t age,
                   int64_t reference);
  // The action below every mailbox: path is "[ALLMAILBOXES]" and the rest.
  void BrowseFiles(const char* phase, const char* action, const char* path, const char* mask, int64_t age);

  // The folder and the masks of a directory text ("" when none).
  std::string GetAssociatedDirectory(const char* phase, const char* action, const char* directory);
  static std::string GetAssociatedFiles(const char* phase, const char* action, const char* directory);
  // "Pop3 Directory"/<mailbox>/INBOX of the address's row in the SMTP users
  // table; "" when it has none.
  static std::string GetUserMailbox(const char* address);

  // Test seams: null puts back the defaults (the scheduler's
  // CheckTreatment; the stop events of the two settings objects).
  static void SetWindowCheck(WindowCheck check);
  static void SetStopCheck(StopCheck check);

 private:
  bool Walk(int action, const char* phase, const char* treatment, const std::string& directory, const char* mask,
            int64_t age, int depth);
  bool GoOn(const char* phase, const char* treatment);

  std::atomic<int64_t> m_iReference{0};
  std::vector<std::string> m_Queues;  // the queue folders of the present walk, resolved
};
