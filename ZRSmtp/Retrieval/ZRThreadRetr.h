// ZRThreadRetr: one worker of remote retrieval. The master (ZRThreadPop3Retr)
// gives it a work order: a POP3 server (host and port) and every account
// of that server, read from the table (Pop3Config.txt, "Local Pop3
// Retriever") at the pass's start, whatever the rows' order, so a server
// that is slow or silent holds up only its own accounts, never those of
// another port of the same host; the worker collects them one session
// after another, wakes the mover after each account that collected mail
// (so mail is delivered while a slow provider still holds another worker),
// then goes back to sleep on "ZRSmtp - Retriever Mail %04d Event". An
// account is never collected by two sessions at once: each session holds
// the account's lock (host, port and user) throughout, and a session that
// finds it held is skipped. In mono-threaded mode one worker runs the
// whole pass itself (MonoThreadRoutine, ExecutionLoop), order by order.
//
// One account session (ReadExternal): connect (implicit TLS with "SSL" 1,
// certificates verified since credentials follow, unless the host is in
// "TLS Self-Signed Hosts"), read the greeting; "+OK" runs the POP3
// collection (ReadPop3), "* OK" the IMAP UID listing (ReadImap), anything
// else ends the session. The transcript "RETR<n>.log" (mode 0600) in the
// "Pop3 Log Directory" is kept only with "Mail Debug Enable Retr" on (or
// when the session ended at the greeting); passwords are written masked.
//
// POP3 collection: optional STLS (with "TLS" 1 a refused or failed STLS
// ends the session before USER), USER/PASS, STAT, the UID list (UIDL, see
// ZRPop3Uid), then per message up to the limits ("Limit" of the account and
// "Maximum Global Retrieval": both count the messages handled in the
// session, skipped ones included): skip what the list marks done, else RETR
// into <Pop3 Retriever Directory>/<mailbox>/N.in (created exclusively and
// marked as being written), synced, renamed (never replacing) into the
// account's stored folder under its remote id's name (ZRPop3Uid::
// StoredFolder: a store repeated after a kill finds the first copy and
// stores nothing), the list written, and only then renamed into <Pop3
// External Directory>/<mailbox>/N.in and that folder synced, so a kill at
// any moment leaves the message collected once (without a list: straight
// into Pop3External). What a killed session left in the stored folder is
// recorded and handed on first. A download that fails is deleted at
// once and ends the session without DELE or QUIT. After the loop: counters,
// the W3C "RETRIEVE" line, the list, DELE (Keep 0) of exactly the messages
// stored here (collected in this session, or marked stored by the
// account's own list: a message skipped on any other word stays on the
// server), "C.Total"/"C.Time" of "Local Mailbox Users", QUIT.
//
// Log lines "TRT: ...". Host and active flag are guarded by the worker's
// own mutex; everything else belongs to the worker's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZRPop3Uid.h"
#include "ZRThread.h"
#include "ZRW3CRecord.h"

class ZRSocketConnect;

class ZRThreadRetr : public ZRThread {
 public:
  static constexpr int kLineSize = 32768;

  // One row of the account table.
  struct Account {
    std::string mailbox;
    bool keep = false;
    std::string host;
    int port = 110;
    std::string user;
    std::string password;
    bool implicitTls = false;
    bool stls = false;
    int32_t limit = 0;
    // This account takes over the UID lists kept under earlier names:
    // the one per port before names were one to one, the one per mailbox,
    // host and user before lists were kept per port (see
    // MarkOldListOwners).
    bool takesPortList = false;
    bool takesOldList = false;
    // The count of mailbox changes before the row was read
    // (ZRUserTables::FreshView): a session of a mailbox renamed or deleted
    // since waits for a pass that reads the rows again.
    uint64_t generation = 0;
  };

  // One server's accounts for one pass: every row of the host (case
  // ignored) and port, in table order, each account once.
  struct WorkOrder {
    std::string host;
    int port = 110;
    std::vector<Account> accounts;
  };

  ZRThreadRetr(int number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadRetr() override;

  // Gives the worker a work order (its host and accounts).
  void SetWorkOrder(WorkOrder order);
  // The work order's server as "host:port".
  std::string GetPop3Host();
  void SetActive(bool active);
  bool GetActive();
  int GetNumber() const { return m_iNumber; }

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // The mono-threaded service: passes on the retriever event and schedule.
  void MonoThreadRoutine();
  // One mono-threaded pass under the serialize mutex; always true.
  bool ExecutionLoop();

  // One account session; the number of messages it collected (durable in
  // Pop3External). An account whose session runs elsewhere in the program
  // at that moment is skipped with a log line (0), and so is one whose
  // mailbox a rename or delete holds, or changed since the row was read:
  // the session holds its mailbox (ZRMailboxLock) from before its first
  // folder to its last write (the UID list before DELE), and ends after the
  // message in hand (the list saved, the stored messages deleted on the
  // server) when a change waits for it; a wait for a silent server ends
  // within a quarter of a second of such a change (the session then ends
  // without QUIT: the server keeps its messages, the list what was stored).
  int ReadExternal(const Account& account);

  // Removes the downloads that a killed program left in the mailbox
  // folders of the "Pop3 Retriever Directory" ("N.in" files that nobody
  // writes and that did not change for a second; a download is marked as
  // written while it is: zr::sys::MarkWriting): the message is still on
  // its server and comes again. Run at the start and by the cleaner; the
  // number removed (logged when not 0).
  static int ClearAbandonedDownloads();

  // The rows of the account table, in table order (read through operations
  // the data server serves too), the user tables read fresh first.
  static std::vector<Account> Accounts();
  // Marks the one row that takes over each list kept under an earlier
  // name. The list per mailbox, host (case ignored) and user: the first
  // row on a standard POP3 port (110, or 995 with "SSL"), else the first in
  // table order. The list per port, named after the user through the
  // filter that made "a/b" and "a_b" one name: the first row in table
  // order whose mailbox, host, port and filtered user name it. The others
  // start lists of their own.
  static void MarkOldListOwners(std::vector<Account>* accounts);
  // The work orders of a pass: one per host (case ignored) and port, in
  // the order the servers first appear, whatever order the rows are in; an account
  // (mailbox, host, port and user) repeated in the table is collected once;
  // rows without a host are left out.
  static std::vector<WorkOrder> WorkOrders(const std::vector<Account>& accounts);

 private:
  // A session's connection and transcript.
  struct Session;

  // The POP3 collection; the number of messages collected. Its steps:
  // STLS where asked, the login, the count, the UID list, what an earlier
  // session stored, the messages, then the counters, the list, the
  // deletions and QUIT (each step says its own failure; false ends the
  // session).
  int ReadPop3(Session& s, const Account& account);
  // The account's UID list: its file, its rows (the server's listing with
  // what the file said of each), and whether it is kept.
  struct UidList {
    std::string path;
    ZRPop3Uid table;
    std::vector<ZRPop3Uid::Row> rows;
    bool use = false;
  };
  // What the messages' step collected.
  struct Pop3Collection {
    int32_t collected = 0;
    std::vector<int32_t> stored;  // the numbers stored here: what may be deleted
    int64_t bytes = 0;
  };
  bool Pop3Secure(Session& s, const Account& account);
  bool Pop3Login(Session& s, const Account& account);
  bool Pop3Count(Session& s, const Account& account, int32_t* n);
  bool Pop3ReadUidList(Session& s, const Account& account, int32_t n, UidList* list);
  // Writes the list when it is kept; false (logged) when the write failed.
  bool SaveUidList(UidList& list);
  // Collects messages 1 to n; false when the session ends here (stopping,
  // a failed download, list save or hand-on).
  bool Pop3Collect(Session& s, const Account& account, int32_t n, const std::string& storedFolder, UidList* list,
                   Pop3Collection* got);
  void Pop3Finish(Session& s, const Account& account, int32_t n, UidList& list, const Pop3Collection& got);
  int ReadImap(Session& s, const Account& account);
  bool ReadImapReponse(Session& s, const char* tag);

  // Collects the accounts of a work order, one after another; the mover is
  // woken after each account that collected mail.
  void RunWorkOrder(const WorkOrder& order, int64_t passStart);

  // Sends a command and reads its reply line (into s.reply); false when
  // the write or the read failed. shown: the transcript's form (null: the
  // command itself).
  bool Command(Session& s, const std::string& command, const char* shown = nullptr);
  bool ReadReply(Session& s);
  // Downloads message i; true when it is collected: durable in
  // Pop3External, or, with keep (its path in the stored folder, see
  // ZRPop3Uid::StoredFolder), durable there (a copy already there counts:
  // the message is not asked for again) for the caller to record in the
  // list and then hand on (Publish).
  bool Collect(Session& s, const Account& account, int32_t i, int64_t* bytes, const std::string& keep);
  // Moves a collected file into Pop3External/<mailbox> (number: the name
  // it takes first, "" for a fresh one; never replacing), syncs the folder
  // and runs the post-reception steps. A download (number given) that
  // cannot be moved is removed (it is still on the server).
  bool Publish(const std::string& path, const std::string& mailbox, const std::string& number);
  // Hands on what an earlier session left in the stored folder: each file
  // whose id the listing has is marked collected and the list saved, then
  // every file goes to Pop3External. False when the list could not be
  // saved or a file not handed on (the session then collects nothing).
  bool HandOnStored(const std::string& folder, const Account& account, std::vector<ZRPop3Uid::Row>* rows,
                    const std::function<bool()>& saveList);
  void PostReception(const std::string& path, const std::string& mailbox);
  void UpdateStatistics(const std::string& mailbox, int64_t bytes);
  // "<what> <reply> User: <user>/<host>" and a W3C line.
  void Fail(Session& s, const char* method, const char* what, const Account& account);
  void WriteW3C(const char* method, const char* status, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr);

  int m_iNumber;
  std::string m_Name;
  std::mutex m_Guard;  // work order and active flag
  WorkOrder m_Order;
  bool m_bActive = true;
  bool m_bOrdered = false;
  ZRW3CRecord m_W3C{};
  int64_t m_iPassStart = 0;
  int m_iLockFailures = 0;
  std::mutex m_SocketGuard;
  ZRSocketConnect* m_pSocket = nullptr;  // the connection of the running session
};
