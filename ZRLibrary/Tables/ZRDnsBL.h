// ZRDnsBL: the configuration table "DNS Black List": the DNS block lists a
// client address is checked against. Its columns are declared in the
// catalogue (kZRTableDnsBL): Server (the list's zone), Method ("R": query
// the reversed address; only the first letter counts, no other method
// queries), Responses (the answers that mean "listed"), Disabled (any
// non-zero number skips the row), Timeout (seconds; 0 or less: the SMTP
// setting "Disable DnsBL TimeOut"), Auto Disable ("N" keeps a slow server).
//
// For each enabled row in table order, the query name is the address's
// four numbers in reverse order, a dot and the zone (192.0.2.99 and
// bl.test give "99.2.0.192.bl.test"), asked through the tables' resolver;
// a name that does not resolve answers "0.0.0.0". The address is listed
// when the answer equals one of the Responses cell's tokens (the cell split
// at anything but digits and '.'). Private addresses (127/8, 10/8,
// 172.16/12, 192.168/16, 0.0.0.0) are never asked about. A server whose
// query took the row's time-out or longer is logged and, unless Auto
// Disable begins with "N", disabled in the table (in memory; it reaches
// the file with the table's next save).
//
// A query that gets no answer within its row's time-out (a hanging or
// unreachable list server) counts as the SMTP setting "DnsBL Unanswered Is
// Listed" says: 0 (the default) not listed, 1 listed; either way it is
// logged. No check is ever skipped for lack of a free lookup thread.
//
// CheckAddress goes through the process's lookup threads
// (ZRThreadDnsBLHandling) when the program's threading setting ("Pop3
// Enable DNS BL Threading" in the mail-access program, "Smtp Enable DNS BL
// Threading" elsewhere) is on and the handling thread exists: then the
// first listing row decides. Otherwise it asks in the calling thread, row
// after row: every hit is logged and report holds the last listing Server.
// Log lines "DBL: ..." (synchronous) and "TDBLH: ..." (threaded).
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check.
//
// Kept answers: a client's connection (the listeners' check) and the SMTP
// mover's check of a message's source ask through CheckAddressKept and
// AskAddress, which keep each address's answer (a listed one for the DNS
// lifetime of the list's record, between kLeastKeepSeconds and
// kMostKeepSeconds; any other, an unanswered query included, for
// kOtherKeepSeconds), so the mover uses the answer the session had, and a
// client's messages do not ask the lists again one after another. An
// address being checked is checked once, whoever else asks meanwhile.
// AskAddress never waits: without a kept answer it starts the check on a
// thread of its own (at most kMostChecking at once; more wait in order)
// and calls done once the answer is kept, so a slow list delays only the
// messages from the address it is slow about.
//
// One object per program (ZRTableRegistry, row 8), built on first use.
// Thread-safe: any number of sessions check at once. Failures: false (a
// private or empty address, no listing row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDnsBL : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 8;
  static constexpr int32_t kColumnServer = 0;
  static constexpr int32_t kColumnMethod = 1;
  static constexpr int32_t kColumnResponses = 2;
  static constexpr int32_t kColumnDisabled = 3;
  static constexpr int32_t kColumnTimeout = 4;
  static constexpr int32_t kColumnAutoDisable = 5;

  // One enabled row, as a check reads it.
  struct Listing {
    uint32_t key;
    std::string server;
    bool reversed;  // Method begins with R
    std::string responses;
    int32_t timeout;  // seconds, the setting's when the cell has none
    bool autoDisable;
  };

  ZRDnsBL() : ZRAbstractHandler(kZRTableDnsBL) {}
  ~ZRDnsBL() override = default;

  // address: an IPv4 address in network order (as ZRGetIPNumber gives it).
  // True when a list lists it; report (capacity bytes) then holds the
  // listing Server, and lifetime (may be null) how long the listing's
  // record may be kept, from the answer that listed it (0 when unknown).
  bool CheckAddress(ZRGenericHandlerContext* context, uint32_t address, char* report, size_t capacity,
                    int64_t* lifetime = nullptr);
  // The same for a dotted address text (or a host name, resolved through
  // the tables' resolver).
  bool CheckAddress(ZRGenericHandlerContext* context, const char* address, char* report, size_t capacity);

  // The kept answers (see above). address: a dotted address text.
  static constexpr int64_t kLeastKeepSeconds = 60;
  static constexpr int64_t kMostKeepSeconds = 3600;
  static constexpr int64_t kOtherKeepSeconds = 300;
  static constexpr int kMostChecking = 8;
  bool CheckAddressKept(ZRGenericHandlerContext* context, const char* address, char* report, size_t capacity);
  enum class Answer { kListed, kNotListed, kPending };
  Answer AskAddress(const char* address, std::string* report, std::function<void()> done);
  // Drops the kept answers (tests, a changed table).
  static void ForgetAnswers();

  // --- the pieces both forms share ---------------------------------------------
  // The enabled rows with a Method and Responses, in table order.
  std::vector<Listing> Listings();
  // "d.c.b.a.<server>" for the network-order address a.b.c.d.
  static std::string QueryName(uint32_t address, const std::string& server);
  // The reversed dotted address alone ("d.c.b.a").
  static std::string Reversed(uint32_t address);
  // The dotted text of a network-order answer ("0.0.0.0" for none).
  static std::string AnswerText(uint32_t answer);
  // True when answer equals one of the tokens of responses.
  static bool IsListedAnswer(const std::string& responses, const std::string& answer);
  // What an unanswered query counts as (see above); logs it.
  static bool UnansweredIsListed(const std::string& queryName);
  // The slow-server rule after a query of elapsedMs: logged with prefix
  // ("DBL" or "TDBLH"), and the row disabled unless Auto Disable says "N".
  void CheckSlowServer(ZRGenericHandlerContext* context, const Listing& listing, int64_t elapsedMs,
                       const char* prefix);

 private:
  bool CheckSynchronously(ZRGenericHandlerContext* context, uint32_t address, char* report, size_t capacity,
                          int64_t* lifetime);
};
