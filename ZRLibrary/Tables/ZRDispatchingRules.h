// ZRDispatchingRules: the configuration table "Dispatching Rules" and its
// interpreter. Each row is one rule: for a message of a matching mailbox,
// in a matching phase ("smtp": delivered by the SMTP mover, "pop3": fetched
// by remote retrieval, "rcpt": one recipient being dispatched), whose header
// line (or recipient address) matches the Text pattern, run one command:
// move or copy the message to a mailbox or folder, answer it, forward or
// pass it on, run a command on it, delete it, stop, sort it into a folder
// named after its sender ("automatic"), or queue it for a foreign domain.
// Columns 1, 2 and 5 are wildcard prefix patterns (ZRStrNcmpW: '*' any run,
// without case, the pattern matching the text's beginning).
//
// The columns are declared in the catalogue (kZRTableDispatchingRules). The
// interpreter needs the composer, the message files and the external
// commands above this folder, so its bodies live with the rule classes
// (ZRLibrary/Rules/ZRDispatchingRules.cpp); only the declarations stand here,
// where the table registry builds the object. The run's record is
// ZRDispatchingRulesContext (ZRLibrary/Rules).
//
// Outside input: a folder name taken from a From: line ("automatic") with
// '/', '\', "..", a leading '.' or a control character is never tried; a
// domain of AddToDomainQueue and Send2Domain must be a host name (letters,
// digits, '-', '.', no "..", not starting with '.') or an [IPv4] literal; a
// target of copy, move, movetofolder, cpy2folder and the folder of
// "automatic" must be a path below its folder (no "..", not absolute). An
// empty target logs "DR: Empty Target" and does nothing. Moves never replace
// a file; copies appear whole (written under a hidden name, synced, renamed
// into place without replacing).
//
// Data server: when "Use Active Template" is on and the table lives in the
// data server (RunsRemotely), the two Dispatch operations hand the run to the
// data server's copy of the interpreter through the Remote installed by its
// client (ZRTableChecksRemote unless SetRemote installs another), and do
// nothing themselves.
//
// One object per program (ZRTableRegistry, row 6), built on first use.
// Thread-safety: a run copies the rows it needs under the table's lock and
// owns its context, so runs on different threads are independent. Failures
// are logged ("DR: ...") and the run goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRGenericItem.h"
#include "ZRTableCatalogue.h"

class ZRDispatchingRulesContext;
class ZRFile;

class ZRDispatchingRules : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 6;
  enum Column : int32_t { kOrder = 0, kInputMailbox, kText, kCommand, kOutputMailbox, kPhase, kMode };

  // The data server's interpreter (DRDispatchOneMessage, DRDispatchRcptMessage):
  // installed by the data-server client, which logs a failed call.
  class Remote {
   public:
    virtual ~Remote() = default;
    virtual bool DispatchOneMessage(const char* messageFile, const char* mailboxRoot, const char* user,
                                    const char* mailbox, const char* phase, bool inbox) = 0;
    virtual bool DispatchRcptMessage(const char* mailboxRoot, const char* messageFile, const char* recipient,
                                     const char* mailbox) = 0;
  };
  static void SetRemote(Remote* remote);

  ZRDispatchingRules() : ZRAbstractHandler(kZRTableDispatchingRules) {}
  ~ZRDispatchingRules() override = default;

  // Runs the rules for one stored message (phase "smtp" or "pop3"): each
  // header line, and the blank line that ends the header, against every
  // row in table order. True when a rule ended the run (move, movetofolder,
  // delete, leave, or a successful "automatic").
  bool DispatchOneMessage(ZRGenericHandlerContext* context, const char* messageFile, const char* mailboxRoot,
                          const char* user, const char* mailbox, const char* phase, bool inbox);
  // What one recipient's run did, for a dispatcher that keeps a recipient
  // queued until every step of it is done: the steps in done are skipped
  // (a repeated run carries out only what did not happen before), each
  // step carried out now is added to done, and failed is set when a step
  // that delivers or queues the message failed (a copy, a queue entry, a
  // composed mail that could not be queued); such a step is not added, so
  // the next run tries it again. A step is named by the digest of its
  // rule's cells (StepName): a rule changed meanwhile is a new step.
  //
  // A recipient's rules act on that recipient's delivery alone, never on
  // the message file the other recipients need: "move" places the
  // recipient's copy in the named mailbox, "movetofolder" in the named
  // folder of the recipient's mailbox (<root>/<mailbox>/<folder>), and
  // "delete" ends the recipient's delivery; placed is set when such a rule
  // decided (whether its copy was made now, in an earlier run, or failed),
  // and the caller then makes no copy of its own.
  struct RcptSteps {
    std::set<std::string> done;
    bool failed = false;
    bool placed = false;
  };
  // Runs the rules once for one recipient (phase "RCPT"); true when a rule
  // ended the run. steps (optional, local runs only): see RcptSteps.
  bool DispatchRcptMessage(ZRGenericHandlerContext* context, const char* mailboxRoot, const char* messageFile,
                           const char* recipient, const char* mailbox, RcptSteps* steps = nullptr);
  // The name of a rule's step: 32 hex digits of its cells' digest.
  static std::string StepName(const ZRGenericItem& row);
  // The rows in table order, read once (from the data server while the
  // table lives there), for a run that must not wait on the data server:
  // the dispatcher reads them before it takes the serialize mutex and runs
  // the "RCPT" rules on them here (DispatchRcptMessage on rows), under it.
  std::vector<ZRGenericItem> Rows(ZRGenericHandlerContext* context);
  bool DispatchRcptMessage(const std::vector<ZRGenericItem>& rows, const char* mailboxRoot, const char* messageFile,
                           const char* recipient, const char* mailbox, RcptSteps* steps = nullptr);

  // Queues the message for a foreign domain: "Domains Directory"/<domain>/
  // gets the message file (when missing) and its N.rcpt the recipient lines
  // of the given recipients file (">" and "+" lines appended to an existing
  // N.rcpt, else the whole file). False when the domain is refused or a
  // step failed (logged).
  [[nodiscard]] static bool Send2Domain(const char* domain, const char* recipientsFile, const char* messageFile);
  // Queues one recipient: the message file (when missing), N.rcpt created
  // with "<" + sender when missing (and envelopeLine after it when given:
  // one more line of the envelope, such as a receipt request), then ">" +
  // recipient appended unless the file holds that line already (a pass
  // repeated after a crash or a failure queues it once). False when the
  // domain or a line is refused or a step failed (logged; errno set).
  [[nodiscard]] static bool AddToDomainQueue(const char* domain, const char* messageFile, const char* sender,
                                             const char* recipient, const char* envelopeLine = nullptr);
  // The same for several recipients of one message and domain: a new
  // N.rcpt is written whole with all of them (one sync), an existing one
  // gets those it does not hold appended. Different messages may be
  // queued from several threads at once.
  [[nodiscard]] static bool AddToDomainQueue(const char* domain, const char* messageFile, const char* sender,
                                             const std::vector<std::string>& recipients, const char* envelopeLine = nullptr);

  // Whether <root>/<mailbox>[/<column 4>]/<folder> exists (the first two
  // created when missing); see "automatic".
  bool VerifyUserDirectory(ZRDispatchingRulesContext* context, const char* folder, const ZRGenericItem* row);
  // The command "automatic" on one header line: a From: line's display name,
  // address, its local part and domain and the domain's suffixes, in that
  // order, tried as folder names; the message moves into the first that
  // exists. True when one was found.
  bool DispatchAutoMessage(ZRDispatchingRulesContext* context, ZRFile* message, const char* line,
                           const ZRGenericItem* row);

  // The named check of a domain that becomes a spool folder name.
  static bool IsDomainName(const char* domain);

  // One queue entry's writers take turns: the appends of AddToDomainQueue
  // and Send2Domain, and the outbound mailer's rewrite or removal of the
  // entry (which reads it again under the lock, so a recipient appended
  // since its attempt began stays). An exclusive lock on the entry's
  // message file N.in (it stands as long as the entry does), held for file
  // work only, never across a network wait; none when the message file is
  // gone. Any thread, any process.
  class EntryLock {
   public:
    explicit EntryLock(const std::string& recipientsPath);
    ~EntryLock();
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

   private:
    int m_Fd = -1;
  };
};
