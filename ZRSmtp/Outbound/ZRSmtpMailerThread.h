// ZRSmtpMailerThread: one worker of the outbound mailer. It works one
// domain folder of one phase folder at a time (Domains, DomainsMail1..5,
// DomainsRetry): for every pair N.in/N.rcpt it routes the message
// ("Forwarding Host", a forwarder row, the domain's mail exchangers, the
// relay host by "Smtp Relay Phase"), speaks SMTP to each server in turn
// and, when none took it, moves the pair one phase on, leaves it in
// DomainsRetry or expires it ("Mailer Time Out" against the mtime of
// N.rcpt), with notices to the sender by "Mailer Notify Phase".
//
// Durability: a pair is removed only after the peer's 2xx to the final
// "."; a lost or refused QUIT after that is only logged. A pair moves N.in
// first and N.rcpt last, each into a folder that is synced before the next
// step, and never over an existing file; a pair cut in two by a crash
// (N.rcpt alone, its N.in in the next phase) is joined again at the next
// pass. Moves keep the mtime of N.rcpt, the message's age. A text left
// without its recipients file (a crash between the removal of N.rcpt and
// of N.in once a message was finished) is removed by the pass over its
// folder once nothing can be making its pair (RemoveOrphanTexts), and the
// hidden half-made files of writers that are gone go at the same pass.
//
// The serialize mutex: a worker reads its folder's names, moves a pair to
// another phase (a failure, a pair cut in two), removes its emptied folder
// and the texts left without a pair, each a short step under "ZRSmtp -
// Smtp Serialize Mutex"; it routes, resolves and talks to the servers
// without it. A pair listed is the worker's until its result is written:
// only the worker rewrites its recipients file (ZRSmtpQueueEntry, by
// renames) or removes it once delivered, which needs no mutex.
//
// The dialogue (RFC 5321): EHLO (HELO only after a 5xx to EHLO), STARTTLS
// whenever the server offers it, AUTH when the route has credentials,
// "MAIL FROM:<...>" and "RCPT TO:<...>" as RFC 5321 writes them, DATA, and
// QUIT at the end of every session that got as far as a greeting, a
// refusal's too. After a delivery the connection is kept for the next
// message to the same server (at most 100 on one connection) until the
// work order ends; one the server closed meanwhile is replaced. A message's Return-Path line stays behind: it is the
// final delivery's (RFC 5321 4.4).
//
// Security: when credentials follow, the server's certificate is verified
// (unless its host is listed in "TLS Self-Signed Hosts"); when the route
// wants STARTTLS ("TLS" 1) and the server does not offer it or refuses it,
// no AUTH is sent and the attempt fails as temporary. Without credentials
// TLS is opportunistic: nothing is verified, and a handshake that fails is
// followed by one more attempt in plain text. AUTH lines are masked in the
// transcript.
//
// Waits (RFC 5321 4.5.3.2): the connect is bounded by the route's send
// time-out setting; the handshake of implicit TLS gets the greeting's
// wait; each reply is waited for, whole, at least as long as
// the RFC gives (zroutbound::ReplyWait: 5 minutes for the greeting and the
// commands, 2 for DATA, 10 for the final "."), on the suite's clock, and
// each block of the text may take 3 minutes to leave; a longer setting
// counts. A reply that does not come in time ends the connection as a
// silent server does: the message waits for another attempt, never
// returned.
//
// Recipients (RFC 5321 3.3): each RCPT gets its own answer and a refused
// one fails only itself; the text goes when at least one was taken. A
// server that takes no more recipients in a transaction (452, RFC 5321
// 4.5.3.1.10) gets the text for those it took and the rest in the next
// transactions of the same connection, with no notice; a 452 to the first
// RCPT of a transaction (a server that takes so many per session) ends the
// session, and the recipients wait for a later attempt, again with no
// notice. A
// recipient refused for good (5xx, or 4xx with "Retry On 4 Errors" off)
// is named in one notice to the sender for the attempt (quoting every line
// of the server's reply) and then leaves the
// queue entry; one refused for now (4xx) stays in it for the next server
// of the route, the relay and the next phase, alone (one " - Will Retry"
// notice in Domains); with "Smtp Relay Host" set every refused recipient
// stays for the relay. The entry is rewritten by ZRSmtpQueueEntry: the
// recipients the server takes leave it by one rename as soon as the 2xx
// to the final "." is read, so a crash at any moment gives each of them
// the message once, except in the moment between that reply and the
// rename, where RFC 5321 6.1 wants a duplicate rather than a loss. A
// refused DATA or final "." is the answer of every recipient it took.
// Receipts (ZRReturnReceipt.h) go, one per recipient the server took,
// only after that 2xx, and only when the queue entry asks (the text is
// never asked: its retired receipt field is dropped, ZRReceiptField.h).
//
// Every address (RFC 5321 5.1): the servers of the route are tried in
// order, and each address of a server in turn, for as long as one cannot
// be reached, refuses at its greeting (4xx or 5xx) or fails the TLS that
// the route's credentials need (an opportunistic handshake that fails is
// first tried again in plain text). Only when every address tried refused
// for good at its greeting, and no relay host is set, does the message go
// back to its sender, with each reply naming the host that gave it
// ("host <name>[<address>] said: ..."); otherwise it waits.
//
// Refusals of the whole session after the greeting (EHLO, AUTH, MAIL
// FROM): a permanent one returns the message to its sender with a notice
// from the null sender (ZREmail::SetNotice), never to a null sender; the
// pair is removed only when that notice is queued. The log tells a delivered
// message ("has been sent successfully") from a returned or dropped one.
//
// The wire: every line the mailer sends ends in CR LF and holds no other
// CR or LF (RFC 5321 2.3.8; see ZRSmtpOutboundRules.h, WireLines).
//
// In the multi-threaded mailer each worker runs as its own thread, woken
// by its "ZRSmtp - Smtp Mail %04d Event" with a work order from the
// master; in mono-threaded mode the master runs MonoThreadRoutine in its
// own thread. Work order and active flag are guarded by a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpQueueEntry.h"
#include "ZRThread.h"

class ZREmail;
class ZRFile;
class ZRSocketConnect;

class ZRSmtpMailerThread : public ZRThread {
 public:
  ZRSmtpMailerThread(int number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRSmtpMailerThread() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // Work order accessors (under the worker's lock).
  void SetDirectory(int phase, const std::string& directory);
  std::string GetDirectory() const;
  void SetPhase(int phase);
  int GetPhase() const;
  void SetActive(bool active);
  bool GetActive() const;
  // A pass skipped this worker's folder: when its work order ends, it
  // wakes the master for another pass.
  void AskPassWhenDone() { m_bPassWhenDone.store(true); }
  int GetNumber() const { return m_iNumber; }

  // The last-run table shared by every worker of the process (the mono
  // mailer's schedule).
  static int64_t GetLastRetry(int phase);
  static void SetLastRetry(int phase, int64_t time);

  void MonoThreadRoutine();
  bool ExecutionLoop();
  // Works one folder (a domain folder, or a phase folder through its
  // domain folders); returns how many messages stay in place.
  int TreatDirectory(int phase, const std::string& directory);
  // QUIT and close on the connection kept for the next message, if any.
  void CloseKeptConnection();
  // Removes each N.in of the folder that has no N.rcpt in any phase's
  // folder of the domain, no hidden file of a writer of N.rcpt beside it,
  // and has not changed for an hour (its change time: a copy or a move
  // into the folder renews it). Returns how many such texts stay.
  int RemoveOrphanTexts(const std::string& directory);
  // One pair of a domain folder; true when it stays where it is.
  bool TreatPair(int phase, const std::string& directory, const std::string& recipientsPath);
  // The pair is still there and whole (a left-over of a rewrite removed;
  // N.rcpt without its N.in joins, under the mutex, the text that went
  // ahead); true when it is to be delivered, else *stays says whether it
  // stays in the folder.
  bool ClaimPair(int phase, const std::string& directory, const std::string& recipientsPath, bool* stays);
  // Moves the pair of N.rcpt one phase on; false when it stays.
  bool MoveFilesToNextPhase(int phase, const std::string& recipientsPath);
  // The folder of a phase; -1 gives DomainsRetry; other numbers give
  // DomainsRetry and false.
  static bool PhaseDirectory(int phase, std::string* directory);

  // Delivery of one pair (true: finished, delivered or dropped).
  bool SendMessageToServers(int phase, const std::string& recipientsPath, ZREmail& mail);
  // What became of the last message SendMessageToServers finished.
  enum class Outcome { kNone, kDelivered, kReturned, kDropped };
  Outcome LastOutcome() const { return m_Outcome; }

  // Where a domain's mail goes: the servers, how to reach them, and with
  // which credentials.
  struct Route {
    std::string servers;
    int port = 25;
    bool ssl = false;
    bool tls = false;
    std::string user;
    std::string password;
    bool noRelay = false;
    bool provider = false;
  };

  // The placeholders of a header-row line.
  static std::string ReplaceHeaderTags(const std::string& messagePath, const std::string& line);

  // The window and stop checks of a pass.
  bool Stopping() const;

  // One recipient of a dialogue and what became of it.
  struct Recipient {
    enum class State { kUntried, kAccepted, kDelivered, kRefused };
    std::string address;
    State state = State::kUntried;
    std::string reply = {};         // the refusal's reply line (its last)
    std::string answer = {};        // the whole reply, every line
    std::string error = {};         // its error line (not 1xx-3xx)
    std::string templateName = {};  // of the notice that names it
    const char* subject = "";
  };

 private:
  // "Forwarding Host", a forwarder row, or the domain's exchangers; false
  // (the mail's error set) when there is no server.
  bool ChooseRoute(const std::string& domain, ZREmail& mail, Route* route);
  // The route's servers, then the relay host: true when the message is
  // finished.
  bool TryServers(int phase, const std::string& recipientsPath, ZREmail& mail);
  // One dialogue with one server.
  struct Dialogue {
    int phase;
    const std::string& recipientsPath;
    ZREmail& mail;
    const Route& route;
    const std::string& host;
    const std::string& domain;
    std::string address = {};     // the server's address connected to ("": its own resolution)
    std::string messagePath = {};
    std::string sender = {};      // of the recipients file
    std::string sentSender = {};  // as sent (after the equivalence)
    ZRSmtpQueueEntry entry = {};
    std::vector<Recipient> recipients = {};
    bool delivered = false;  // a transaction ended with a 2xx to "."
    std::string hello = {};
    bool extended = false;   // EHLO was taken
    bool plainOnly = false;  // no STARTTLS this time
    bool tlsFailed = false;  // an opportunistic handshake failed
    bool reused = false;     // on the connection kept from the last message
    bool stale = false;      // that connection was closed by the server
    bool full = false;       // the server took no more recipients in the transaction
    bool refusedGreeting = false;    // the server refused at its greeting
    bool tlsRequiredFailed = false;  // TLS the credentials need failed
    // Recipients the server answered during this connection's transactions
    // (a later transaction of it offers them no more).
    std::set<std::string> answered = {};
  };
  // The identity of a connection: server, port, TLS and user.
  static std::string ConnectionKey(const Route& route, const std::string& host);
  bool SendMessageToOneServer(int phase, const std::string& recipientsPath, ZREmail& mail, const Route& route,
                              const std::string& host, const std::string& domain);
  // One address of the server (a kept connection: ""); *next when the
  // next address is to be tried (not reached, a refusal at the greeting,
  // TLS the credentials need failed).
  bool SendToAddress(int phase, const std::string& recipientsPath, ZREmail& mail, const Route& route,
                     const std::string& host, const std::string& address, const std::string& domain, bool* next);
  // The IPv4 addresses of a server ({""} when it has none: Connect says so).
  static std::vector<std::string> AddressesOf(const std::string& host);
  bool ConnectTo(const Route& route, const std::string& host, const std::string& address);
  // After every server of the route: when each address tried refused for
  // good at its greeting (and no relay host is set), the message goes back
  // to its sender with every reply, naming the hosts; true then.
  bool EveryGreetingRefused(const std::string& recipientsPath, ZREmail& mail);
  // When the name servers said the domain has no mail server (m_NoMailServer:
  // it does not exist, or has no records) and no relay host is
  // set: the message goes back to its sender at once; true then.
  bool NoMailServer(const std::string& recipientsPath, ZREmail& mail);
  // The notice naming every recipient of the entry with the answers, then
  // the pair removed; false when the notice was due and not queued.
  bool ReturnToSender(const std::string& recipientsPath, const std::string& answers, const char* subject);
  void RecordDelivery(const std::string& recipientsPath, const Route& route, const std::string& host,
                      const std::string& domain);
  bool SendSmtpServer(Dialogue& d);
  // The steps of a dialogue: nullopt goes on, a value is its result.
  std::optional<bool> Greeting(Dialogue& d);
  std::optional<bool> Hello(Dialogue& d);
  std::optional<bool> StartTls(Dialogue& d);
  std::optional<bool> Authenticate(Dialogue& d);
  std::optional<bool> Envelope(Dialogue& d);
  std::optional<bool> Data(Dialogue& d);
  std::optional<bool> Fail(const char* text);
  std::optional<bool> Refused(Dialogue& d, const char* what, const std::string& templateName, const char* subject);
  // A recipient refused by the last reply.
  void RefuseRecipient(Recipient& r, const std::string& templateName, const char* subject);
  // After a dialogue: the notice naming the recipients refused for good,
  // then the entry without them; the ones refused for now are noted for
  // the attempt's " - Will Retry" notice.
  void Settle(Dialogue& d);
  // One notice naming recipients; false when it was due and not queued.
  bool RecipientNotice(const std::string& messagePath, const std::string& sender, const std::string& domain,
                       const std::vector<const Recipient*>& recipients, const char* suffix);
  // The " - Will Retry" notice of an attempt that leaves recipients queued.
  void DeferredNotice(int phase, const std::string& recipientsPath, const std::string& domain);
  void Quit();
  // The last reply begins with the digit.
  bool Positive(char first) const;
  // Reads one reply (its continuation lines too), waiting as long as
  // ReplyWait gives for that reply; the read's result, -1 when the
  // connection failed, ended or the wait passed before the reply was
  // complete.
  int GetResponse(zroutbound::Wait wait);
  // <0 failure, 0 no mechanism used, >0 the reply was read.
  int SendAuthorization(const Route& route, const std::string& host);
  bool TreatSmtpError(int phase, ZREmail& mail, const std::string& messagePath, const std::string& sender,
                      const std::string& domain, const std::string& templateName, const char* subject);
  // Sends a command line (CR LF added); shown masked in the transcript.
  bool Send(const std::string& line, const char* shown = nullptr);
  // Sends the message text; false on a write error.
  bool SendMessageText(const std::string& messagePath, const std::string& envelopeSender,
                       const std::string& sentSender);
  bool AppendFileLines(const std::string& path, std::string& out);
  bool Flush(std::string& out, bool all);
  void Transcript(const char* prefix, const std::string& line);
  void CloseTheSocket();
  // False when a notice was due and could not be queued.
  bool SendFailureNotice(const std::string& recipientsPath, ZREmail& mail);
  // A pair whose N.in went ahead into the next phase: N.rcpt follows it.
  bool JoinCutPair(int phase, const std::string& directory, const std::string& recipientsPath);
  // After an attempt that did not finish the message: the notice by
  // "Mailer Notify Phase", then the next phase, the retry folder or the
  // end; true when the pair stays.
  bool AfterFailure(int phase, const std::string& recipientsPath, ZREmail& mail);
  // The scheduler's "MAILER" window has closed (logged).
  bool WindowClosed();
  // Removes N.rcpt, then N.in; with sync, the folder is synced after.
  // known: the recipients the caller settled; a recipient the dispatcher
  // queued for the message since (the entry holds one outside known)
  // keeps the pair (under the entry's lock, ZRDispatchingRules::EntryLock).
  bool DeletePair(const std::string& recipientsPath, bool sync = true,
                  const std::vector<std::string>* known = nullptr);

  int m_iNumber = 0;
  std::string m_Name;
  std::atomic<bool> m_bPassWhenDone{false};
  mutable std::mutex m_Lock;
  std::string m_Directory;
  int m_iPhase = 0;
  bool m_bActive = true;
  int64_t m_PassStart = 0;

  // The connection of the current attempt.
  std::unique_ptr<ZRSocketConnect> m_pSocket;
  std::unique_ptr<ZRFile> m_pTranscript;
  std::string m_Reply;   // the last reply line
  std::string m_Answer;  // the last reply whole (zroutbound::WholeReply)
  std::string m_Error;   // the last reply line that is not 1xx-3xx
  int m_iReceiveSetting = 0;  // the route's receive time-out setting (seconds)
  bool m_bStartTls = false;
  bool m_bAuth = false;
  bool m_bAuthLogin = false;
  bool m_bAuthPlain = false;
  bool m_bAuthCram = false;
  Outcome m_Outcome = Outcome::kNone;
  // The connection kept after a delivery for the next message to the same
  // server (the end of a work order ends it with QUIT).
  static constexpr int kMessagesPerConnection = 100;
  bool m_bKept = false;
  std::string m_KeptKey;
  int m_iKeptMessages = 0;
  std::string m_Host;       // the server of the attempt
  std::string m_Recipient;  // the recipients a whole-session refusal names
  // The recipients of the attempt refused for now with a notice due, by
  // address (the last refusal of each).
  std::map<std::string, Recipient> m_Deferred;
  // The greeting refusals of the attempt ("host <name>[<address>] said:
  // <reply>"), whether all were 5xx, and how many addresses it tried.
  std::vector<std::string> m_GreetingRefusals;
  bool m_bAllGreetingsPermanent = true;
  std::string m_NoMailServer;  // the permanent answer of the name servers ("": none)
  int m_iAddressesTried = 0;
  int m_iDelivered = 0;  // recipients the attempt delivered
  // A worker's looks at its folder: the entries it took up already, and
  // whether the last look gave it one to send.
  bool m_bRelist = false;
  bool m_bSawNew = false;
  std::set<std::string> m_Seen;
  int m_iReturned = 0;   // recipients it returned to the sender
};
