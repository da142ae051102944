// ZRThreadImap: the IMAP4rev1 session of the mail-access program, one
// thread per accepted connection of an IMAP or IMAPS endpoint.
//
// The session greets, then reads commands with ZRImapReader (quoted
// strings, literals bounded before any allocation, lists) and answers each
// from the reply table (ZRMessagesTable: an administrator's text replaces
// the built-in one). Served here: CAPABILITY, NOOP, CHECK, NAMESPACE,
// LOGOUT, STARTTLS, IDLE, LOGIN, AUTHENTICATE (the shared SASL module),
// SELECT, EXAMINE, CREATE, DELETE, RENAME, SUBSCRIBE, UNSUBSCRIBE, LIST,
// LSUB, STATUS, CLOSE, EXPUNGE and UID EXPUNGE; the message commands
// (FETCH, SEARCH, STORE, COPY, APPEND and their UID forms) live in their own
// files.
//
// Mailboxes follow the store's rules (ZRMailStore): names are modified
// UTF-7 on the wire and UTF-8 on disk, checked component by component, and
// resolve without case. A selected mailbox is a snapshot: its numbers
// change only through EXPUNGE responses; other sessions' deliveries and
// removals are reported as EXISTS and EXPUNGE at NOOP, IDLE and the end of
// the commands other than FETCH, STORE and SEARCH. IDLE watches the
// selected folder (zr::sys::FolderWatch) and reports a change as it
// happens; where no notice can be had it looks every "TimeOut IMAP IDLE in
// Seconds". \Recent is the session's own (RFC 3501 2.3.2): the messages it
// was the first to be told of (ZRMailStore::ClaimRecent). A read-only
// account (or EXAMINE) changes nothing.
//
// Lines: at most 32767 octets (a longer one is answered BAD once, with its
// tag, and discarded); one that never ends within kHardCap octets ends the
// session with "* BYE", as does the receive time-out (the autologout).
// A refused command's literal is never read as commands (ZRImapCommand.h):
// a non-synchronising one is read past (ZRThreadSocketAccept::
// SkipRefusedUpload, up to the largest literal the session would take,
// within "Imap TimeOut Acc Recv"); what cannot be read past is answered
// BAD, then "* BYE", and the connection closes. Logins are counted: past
// "Max Failure Allowed" failures the session closes after the failure
// reply. The transcript masks credentials. Passwords in clear follow the
// suite's one rule (ZRClearPasswords.h): where it holds them, CAPABILITY
// says LOGINDISABLED without AUTH=PLAIN and AUTH=LOGIN, and LOGIN and
// those mechanisms are answered NO [PRIVACYREQUIRED], uncounted; STARTTLS
// is offered and taken only while the IMAP pair can be used. The commands
// of the selected state (CHECK, CLOSE, EXPUNGE, FETCH, STORE, COPY, SEARCH
// and their UID forms) answer BAD with no mailbox selected (RFC 3501 6.4).
//
// Around the commands, as the POP3 session does (ZRAccessSession): the
// shared IMAP counter and the client's slot in the IMAP address table for
// the session's life; the session's own check once the connection is open
// (a denied host, or a client a block list names with "Use DNSBL for
// IMAP", hears nothing); W3C records ACCEPT, REJECT, ERROR, TLS/SSL, LOGON
// and LOGERR (user and mechanism, never a password) and CLOSE; every failed
// login raises the client address's abuse counter, a good one clears it.
// Only CLOSE (with "Imap CLOSE Remove Select"), EXPUNGE and UID EXPUNGE
// remove \Deleted messages (NOOP too with "Imap NOOP do
// EXPUNGE"); SELECT, EXAMINE and LOGOUT leave the mailbox without an
// expunge (RFC 3501 6.4.2). "Imap CLOSE Logout" makes CLOSE end the login
// too.
//
// Ownership: auto-delete on the listener's thread manager; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRClearPasswords.h"
#include "ZRFolderState.h"
#include "ZRImapCommand.h"
#include "ZRMailStore.h"
#include "ZRMailboxLock.h"
#include "ZRThreadProtocol.h"

class ZRStagedMessage;
class ZRThreadManager;

namespace zrimap {
// Each NUL of the bytes made 0x80 (returns data): IMAP text may hold no
// NUL (RFC 3501 9, CHAR8), so a message is sent without one, its size
// unchanged, as Dovecot does. It is stored as it came (APPEND keeps a NUL,
// as Dovecot does): POP3 sends the stored bytes.
char* WithoutNul(char* data, size_t size);
}  // namespace zrimap

// The selected mailbox's messages as the client was told of them: the
// folder's kept view (ZRFolderState) shared as it is, until the session
// changes an entry or keeps a message the client may not yet be told is
// gone; then a copy of its own.
class ZRImapSnapshot {
 public:
  using Message = ZRMailStore::Item;
  // A message removed from the folder whose EXPUNGE the client has not
  // been sent yet (a bit beside the flag bits).
  static constexpr unsigned kGone = 1u << 30;

  const std::vector<Message>& All() const { return m_bOwn ? m_Own : m_pView ? m_pView->messages : Empty(); }
  size_t size() const { return All().size(); }
  bool empty() const { return All().empty(); }
  const Message& operator[](size_t i) const { return All()[i]; }
  const Message& back() const { return All().back(); }
  // The entry to change (the shared view is copied first).
  Message& Edit(size_t i) {
    if (!m_bOwn) {
      m_Own = All();
      m_bOwn = true;
      m_pView.reset();
    }
    return m_Own[i];
  }
  void Share(ZRFolderState::ViewPtr view) {
    m_pView = std::move(view);
    m_Own.clear();
    m_bOwn = false;
  }
  void Own(std::vector<Message> messages) {
    m_Own = std::move(messages);
    m_bOwn = true;
    m_pView.reset();
  }
  // True while it is this view itself, unchanged.
  bool Shares(const ZRFolderState::ViewPtr& view) const { return !m_bOwn && m_pView == view; }
  void clear() { Share(nullptr); }

 private:
  static const std::vector<Message>& Empty() {
    static const std::vector<Message> none;
    return none;
  }
  ZRFolderState::ViewPtr m_pView;
  std::vector<Message> m_Own;
  bool m_bOwn = false;
};

class ZRLoginAttempt;

class ZRThreadImap : public ZRThreadProtocol, private ZRImapInput {
 public:
  static constexpr size_t kHardCap = 1 << 20;
  static constexpr const char* kVersion = "4.9.07.020";

  explicit ZRThreadImap(ZRThreadManager* manager);
  ~ZRThreadImap() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}

  static int ClientCount();
  // The service's IMAP certificate and key, as its start and its sessions
  // look at them.
  static ZRTlsPair TlsPair();

  // The session's own line reader (below) takes a string; the stream forms
  // stay reachable.
  using ZRThreadProtocol::ReadLine;

 private:
  enum class Flow { kGo, kEnd };

  // ZRImapInput over the socket.
  Line ReadLine(std::string& line, size_t max) override;
  bool ReadLiteral(size_t n, std::string& out) override;
  bool Continue() override;
  bool Skip(size_t n) override;

  size_t ShownOfLine(const std::string& line);
  bool Reply(int number, const char* builtin, ...);
  bool Tagged(const char* status, const char* text);
  // A refusal while the data server did not answer: the tagged "NO [UNAVAILABLE]" (RFC 5530).
  ReplyKind ClassifyReply(std::string_view text) const override;
  std::string TemporaryFailure(std::string_view refusal) const override;
  static Flow Go(bool ok) { return ok ? Flow::kGo : Flow::kEnd; }
  // The command's handler, by the states it is valid in: any state, then
  // (logged in) the mailbox commands, then those of a selected mailbox.
  // Each step answers nothing for a command not its own.
  Flow Dispatch(ZRImapCommand& command);
  std::optional<Flow> AnyStateCommand(ZRImapCommand& command);
  std::optional<Flow> MailboxCommand(ZRImapCommand& command);
  std::optional<Flow> MessageCommand(ZRImapCommand& command);
  void LogCommand(const ZRImapCommand& command);

  // Handlers; false ends the session.
  bool Capability();
  bool Id(const ZRImapCommand& command);
  bool Noop();
  bool Idle();
  // The mailbox was renamed or deleted under the session (its name is not
  // held): "* BYE", as Dovecot says when a mailbox goes from under a
  // session, and the session ends before anything touches the folders.
  // False (the session ends).
  bool MailboxLost();
  bool StartTls();
  bool Login(const ZRImapCommand& command);
  bool Authenticate(const ZRImapCommand& command);
  bool Select(const ZRImapCommand& command, bool examine);
  bool Create(const ZRImapCommand& command);
  bool Delete(const ZRImapCommand& command);
  bool Rename(const ZRImapCommand& command);
  bool List(const ZRImapCommand& command);
  bool Lsub(const ZRImapCommand& command);
  bool Subscribe(const ZRImapCommand& command, bool subscribe);
  // A LIST or LSUB pattern decoded from modified UTF-7; false when it is
  // not valid (it matches nothing then).
  static bool DecodePattern(const std::string& wire, std::string* decoded);
  bool Status(const ZRImapCommand& command);
  bool Close();
  bool Expunge(const ZRImapCommand& command, bool uid);

  // Message commands, each in its own file (uid: the UID form):
  // ZRImapFetch.cpp, ZRImapSearch.cpp, ZRImapStore.cpp.
  bool UidFetchResponse(const ZRImapCommand& command, bool uid);
  bool SearchResponse(const ZRImapCommand& command, bool uid);
  bool UidStoreResponse(const ZRImapCommand& command, bool uid);
  bool UidCopyResponse(const ZRImapCommand& command, bool uid);
  bool AppendResponse(const ZRImapCommand& command);

  // Shared by the message commands (ZRImapFetch.cpp).
  // The snapshot positions a message-set argument names (by UID or by
  // sequence number); false with the text of the BAD answer in *error when
  // the argument is no set or names a number above EXISTS.
  bool ResolveSet(const ZRImapArg* arg, bool uid, std::vector<size_t>* positions, const char** error) const;
  // The present path of the snapshot's message at position (found again
  // by its stem when another session renamed it; the snapshot entry is
  // updated); "" when it is gone.
  std::string MessagePath(size_t position);
  // The byte size of the snapshot's message at position. Listings taken
  // from names alone leave it 0: the file is asked then, once.
  uint64_t MessageSize(size_t position);
  // INTERNALDATE: a message's mtime as RFC 3501 writes it ("17-Jul-1996
  // 02:44:25 -0700"), in the zone of the "Time Zone" setting; and the same
  // instant as seconds of that zone's calendar (its day is the date SEARCH
  // compares).
  std::string InternalDateText(int64_t mtime) const;
  int64_t InternalDateLocal(int64_t mtime) const;
  // Untagged "* n FETCH (FLAGS (...))" (with "UID u" in the UID form) for
  // the message with sequence number n; false when the write failed.
  bool UidFetchFlags(size_t number, const ZRMailStore::Item& message, bool uid);
  // One message's FETCH response (ZRImapFetch.cpp).
  struct FetchState;
  enum class FetchResult { kWritten, kGone, kWriteFailed };
  // known: the kept facts of the message (null: none kept, or not looked
  // up); looked: the caller looked them up (else FetchOne looks).
  FetchResult FetchOne(FetchState& state, size_t position, const ZRFolderState::FactsView* known = nullptr,
                       bool looked = false);

  // The login's common end: the user's row, the mailbox, the older layout.
  bool LoggedIn(const std::string& user, const char* mechanism, ZRLoginAttempt& attempt);
  // mechanism null for the LOGIN command (command set) or an unknown one.
  bool LoginFailed(const std::string& user, const char* mechanism, ZRLoginAttempt& attempt, bool command = false);
  bool MechanismEnabled(int mechanism) const;
  // STARTTLS and the passwords in clear (LOGIN, AUTHENTICATE PLAIN and
  // LOGIN), as the suite's rule has them for this session now; the answer
  // to a password the rule holds.
  ZRClearPasswords ClearPasswords() const;
  bool RefuseInClear();

  // The folder of a mailbox argument; "" refused, with what was wrong with
  // the name kept for RefuseName (271 "NO <why>").
  std::string FolderOf(const ZRImapArg& arg, std::string* decoded = nullptr);
  bool RefuseName();
  // After a write the store refused with error (an errno): for want of
  // room (ENOSPC, EDQUOT) the answer NO [OVERQUOTA], as Dovecot says a full
  // disk, and whether it was written; nothing for any other failure (the
  // caller answers).
  std::optional<bool> FullDiskAnswer(int error);
  const char* m_NameProblem = "";
  // The UIDVALIDITY a folder shows; own: the folder's own value when the
  // caller has it (0: read it).
  int64_t UidValidity(const std::string& folder, int64_t own = 0) const;
  // Untagged updates for the changes since the snapshot, before a tagged
  // answer: FETCH for flags changed, EXISTS and RECENT for arrivals, and
  // EXPUNGE for messages gone where the command allows it (RFC 3501
  // 7.4.1: never during FETCH, STORE or SEARCH); a message gone meanwhile
  // stays in the snapshot, marked kGone, until an EXPUNGE may be sent.
  enum class Report { kAll, kNoExpunge };
  // wait: a command tells what another session's batch under way changed
  // at a later command (kLater); IDLE, which has nothing else to do and
  // no later command, waits for the batch (kYes).
  bool Update(Report report = Report::kAll, ZRFolderState::Wait wait = ZRFolderState::Wait::kLater);
  // Moves the \Deleted messages (of the set, when given) to Pop3Done and
  // reports them (and every other message known to be gone) when report
  // is set; a message another session removed meanwhile counts as
  // removed. False when a move failed (the file stays). Nothing for a
  // read-only selection.
  bool RemoveDeleted(const ZRImapSet* uids, bool report, bool* writeFailed);
  void Unselect() {
    m_Selected.clear();
    m_Snapshot.clear();
    m_RecentUids.clear();
    m_Hold = ZRFolderState::Hold();
  }
  // \Recent belongs to the session (RFC 3501 2.3.2): the messages it was
  // the first to be told of, claimed through the store (ZRMailStore::
  // ClaimRecent) at SELECT and when new ones appear. The shared views
  // carry the names' flags; SessionBits gives what this client is told.
  bool IsRecent(int64_t uid) const;
  unsigned SessionBits(const ZRMailStore::Item& m) const;
  size_t RecentCount() const;
  // Takes the messages above known up to highest (known 0: a new
  // selection) of the selected folder, whose own UIDVALIDITY is validity.
  void TakeRecent(int64_t known, int64_t highest, int64_t validity);
  std::vector<std::pair<int64_t, int64_t>> m_RecentUids;  // (above, up to] UIDs

  // APPEND: the largest literal taken (before "+"), by command name; a
  // message literal larger than kInMemoryLiteral is streamed into a hidden
  // file as it arrives (m_pAppendStage), never held in memory.
  static constexpr size_t kInMemoryLiteral = 1024;
  static size_t LiteralLimit(std::string_view name);
  std::unique_ptr<ZRStagedMessage> m_pAppendStage;
  bool m_bAppendCommand = false;
  size_t m_CommandLiteralBytes = 0;

  std::unique_ptr<char[]> m_pPiece;
  bool m_bOverCap = false;
  bool m_bOpened = false;  // the connection was opened: a CLOSE record at the end
  bool m_bCommandStart = false;   // the next line read starts a command
  bool m_bSecretCommand = false;  // the command being read carries credentials
  std::string m_Tag;
  bool m_bAuthenticated = false;
  std::string m_User;
  std::string m_MailboxDir;
  ZRMailboxLock::Session m_Mailbox;  // held by each command after the login
  bool m_bReadOnlyUser = false;
  int64_t m_UserUidValidity = 0;
  int m_iFailedLogins = 0;
  std::string m_Selected;  // folder path of the selected mailbox, "" for none
  ZRFolderState::Hold m_Hold;  // on the selected folder: its facts stay while held
  bool m_bSelectedReadOnly = false;
  ZRImapSnapshot m_Snapshot;
};
