// ZRSmtpDispatcher: the SMTP program's thread that turns every complete
// message of the Received folder (N.in with its recipients file N.rcpt)
// into one copy per local mailbox (Mails/<mailbox>/N.in, where the mover
// takes it) and one queue entry per foreign domain (Domains/<domain>/, for
// the outbound mailer), writes its decision for every line into the
// results file N.rcpi, and moves the finished set into SmtpDone (N_o.rcpt
// as received, N_i.rcpt the results, N.in; each with ".sent" when
// "Archive Mails" is 0). Woken by "ZRSmtp - Dispatcher Event"; each pass
// sets "ZRSmtp - Mailer Event", and so does each batch of messages that
// queued one for a foreign domain (the mutex is let go between batches, so
// the mailer takes them while the next batch is made); "ZRSmtp - Mover
// Event" when it copied a message into Mails. Log lines "DSP: ...".
//
// An unknown user of a local domain ('P') goes to the postmaster's
// mailbox; the notice its sender gets, one per message naming every such
// user, is noted beside the postmaster's copy and sent by the mover once
// the copy is delivered (ZRPostmasterNotice.h), so spam gets none.
//
// A receipt request of the envelope ("^" line, ZRReturnReceipt.h) goes on
// into every domain's queue entry and into a note beside each local copy
// that names the recipients it delivers to (an unknown user's copy for the
// postmaster gets none); the results file records it as
// "#<address> [Receipt]", so a copy queued from the results asks for
// nothing.
//
// Local copies carry the Return-Path of the final delivery (RFC 5321 4.4):
// the SMTP session writes it into the message; a message the suite
// composed gets it in front of its copies.
//
// Durability: copies appear whole (a second name of the received file,
// whose bytes are already on disk, while no command or plug-in works on
// the copies; otherwise written under a hidden name, synced, renamed
// without replacing; a copy already there is kept, so a repeated pass
// never doubles one). A message's treatment is recorded by its recipients
// file leaving Received for SmtpDone (the results written there at once),
// and only once everything it made is on disk: the batch's queue entries
// and the folders of its copies are synced first (after the mailboxes the
// mover took earlier copies into, so no copy's departure from Mails is
// durable before its arrival). The received file leaves with its
// recipients file, and Received and SmtpDone are synced before the mover
// may take the copies (the message is held in hand until then,
// zrsmtp::HoldMessage). So a start after any kill or restart of the
// machine treats again only what has no record: at most the batch in
// hand, whose copies are still there to be kept; a delivered copy is never
// made again. A recipients file that cannot be moved away after its
// treatment is renamed N.rcpt.err (it would otherwise be dispatched on
// every pass).
//
// One recipient's dispatching rule acts on that recipient's delivery
// alone: "delete" ends it, "move" and "movetofolder" place that
// recipient's copy (in another mailbox's folder, or in a folder of the
// recipient's own below its Mails folder, which the mover delivers into
// that folder of the mailbox), and the received file stays whole for the
// other recipients; "[Message Missing]" means the file was gone before
// the pass began.
//
// Outside input: the recipients file's lines. A domain becomes a folder
// name only when it is a host name or an [IPv4] literal; a mailbox name
// only when it is one safe path component (resolved without case). Other
// recipients get the "!... [Invalid User Syntax]" or "!... [Invalid
// Mailbox Name]" line (and their sender a notice, below).
//
// Accepted means delivered, queued or answered: no recipient is dropped
// because a step failed. A recipient whose step failed for a reason that
// may pass (a full disk, a file in the way, a dispatching rule's copy or
// composed mail) is kept: the set stays in Received, its recipients file
// rewritten as what is left to do ("=<result>" for each line already
// final, the kept recipient's own line followed by "~<step>" for each
// step it did, so the next pass does only what failed), and the pass's
// results file N.rcpi beside it says "?<address> [Kept for The Next Pass:
// <reason>]" (the envelope as received is copied to SmtpDone once; a
// first line "~" marks a kept file). One
// that can never succeed (its mailbox name refused by the store, no
// domain to queue for, no '@') gets the "!..." line and, like a refused
// RCPT, a notice to the envelope's sender (the "Mail Error Template",
// never to a null sender, none for an automatic message), queued before
// the set leaves; a notice that cannot be queued keeps the recipient. A
// recipient kept longer than "Mailer Time Out" is given up the same way
// ("!<address> [Not Delivered]"). A message whose file is gone reaches
// nobody ("!<address> [Message Missing]"). The transfer domain's copy is
// queued from the results before the set leaves; when it cannot be, the
// set waits for the next pass.
//
// The serialize mutex: a pass first reads the Received folder and asks
// every question of the tables and the data server (each recipient's
// decision, whether a sender may hear of unknown users, the rows of the
// dispatching rules) without it (Prepare); then, under it, writes the
// copies, the queue entries and the results of the messages it prepared,
// and moves their sets into SmtpDone. A message that arrives meanwhile
// waits for the next pass. Whether a domain is local is decided by the
// tables where they can ("Local Domain", DomainsNames.txt, a user's row,
// a forwarder); where only the name servers can say, the question is
// asked on threads of their own, many at once (ZRDomainAnswers.h), and
// only the messages that need its answer wait for it (their answer wakes
// the dispatcher): no pass waits on a name server.
//
// One thread per program; any thread may call CheckLocalUsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZRGenericItem.h"
#include "ZRSmtpSpoolThread.h"

class ZRSmtpDispatcher : public ZRSmtpSpoolThread {
 public:
  ZRSmtpDispatcher(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  // MakeDurable().
  ~ZRSmtpDispatcher() override;

  uint32_t OverridableExecution() override;

  // Reads the Received folder and decides for each message's recipients
  // (no mutex held: this is what waits on tables and name servers).
  void Prepare();
  // Walks the Received folder (N.rcpt files in name order): the messages
  // Prepare read, or the folder's when it did not run.
  void Dispatch();
  // Treats one message; path is Received/N.rcpt.
  void DispatchOneFile(const char* path);
  // 'U' a local user's row, 'P' an unknown user of a local domain (the
  // postmaster's mailbox), 'D' a foreign domain (or one with a forwarder
  // row), 'I' no '@'. out receives the mailbox, or the address itself.
  static char CheckLocalUsers(const char* address, char* out, size_t capacity);
  // The same as far as the tables decide: kAskNameServers when only the
  // name servers can say whether the address's domain is local (ask
  // receives the domain); DomainCode gives the code once they did.
  static constexpr char kAskNameServers = '?';
  static char CheckLocalUsersByTables(const char* address, char* out, size_t capacity, std::string* ask);
  static char DomainCode(bool local, char* out, size_t capacity);

  // The mailboxes the mover noted for a sync are synced (the thread's
  // end, the object's).
  void MakeDurable();

  // One line of a recipients file as the dispatcher reads it: its first
  // character and the rest without the line end. Lines are read in pieces
  // of at most 511 characters (a longer line gives several); empty reads
  // give nothing.
  struct Line {
    char kind;
    std::string address;
  };
  static std::vector<Line> ReadLines(std::string_view text);

  // One copy into a Mails folder: a second name of the received file or a
  // copy of it, with the Return-Path line in front when the message has
  // none of its own (a mail the suite composed).
  struct Copy {
    std::string from;
    std::string to;
    std::string returnPath;
  };
  // One message's entry in a foreign domain's queue, written with the
  // batch (several at once, each whole).
  struct QueueWrite {
    std::string domain, message, sender, request;
    std::vector<std::string> recipients;
  };

 protected:
  Rhythm GetRhythm() const override;
  void PassBeforeMutex() override { Prepare(); }
  void Pass() override { Dispatch(); }

 private:
  struct Pending;
  // Writes a batch's copies and queue entries, syncs the queue entries'
  // folders, and concludes each message (recorded: the mover and the
  // mailer are woken).
  void Finish(std::vector<Pending>& batch, std::set<std::string>& touched);
  // SmtpDone/<N><suffix> (".sent" appended when "Archive Mails" is 0).
  static std::string DonePath(const Pending& p, const char* suffix);
  // Decides every line of one message and writes its outputs (queue
  // entries, notes, the copies made at once; the batch's copies are
  // listed in m_Copies); false when its recipients file cannot be read
  // (the set stays for the next pass).
  bool TreatFile(const char* path, std::set<std::string>& touched, Pending* pending);
  // After the batch's copies, queue entries and syncs: the recipients
  // whose copy, queue entry or folder failed are kept for the next pass.
  static void Settle(Pending& pending, const std::map<std::string, std::string>& failedCopies,
                     const std::map<std::string, std::string>& failedQueue, const std::set<std::string>& failedFolders);
  // The notice of the returned recipients, the results file, then the set
  // leaves Received (FinishFile) or stays with what is left (Keep).
  void Conclude(Pending& pending);
  // Rewrites the recipients file as what is left to do (see above).
  static void Keep(const Pending& pending);
  // Records the treatment (the recipients file into SmtpDone, the received
  // file with it).
  void FinishFile(const Pending& pending);

  bool m_bLocalCopies = false;  // this pass copied into Mails
  bool m_bQueued = false;       // the batch queued a message for a foreign domain
  bool m_bRulesActed = false;   // a recipient's rule carried out a step in the batch
  // Copies into Mails of the batch being treated: (message, copy).
  std::vector<Copy> m_Copies;
  // Queue entries of the batch being treated.
  std::vector<QueueWrite> m_Queue;
  // The pass's Mails folders by mailbox name.
  std::map<std::string, std::string> m_MailsFolders;
  // What Prepare learnt: the recipients files, each address's decision
  // (code, mailbox), the messages whose sender may hear of unknown users,
  // the dispatching rules.
  struct Decision {
    char code;
    std::string mailbox;
  };
  bool m_bPrepared = false;
  std::vector<std::string> m_Prepared;
  std::map<std::string, Decision> m_Decisions;
  std::map<std::string, bool> m_MayHear;
  std::vector<ZRGenericItem> m_Rules;
  std::map<std::string, std::string> m_Texts;  // the recipients files Prepare read, by path
  // The decision for an address: Prepare's, else asked now.
  char Decide(const std::string& address, std::string* mailbox);
  // Prepare's: kAskNameServers while the name servers have not answered
  // (the question is then asked, see ZRDomainAnswers.h).
  char DecideAsking(const std::string& address, std::string* mailbox);
  bool MayHear(const std::string& message);
};
