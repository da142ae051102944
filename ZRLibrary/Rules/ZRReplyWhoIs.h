// ZRReplyWhoIs: who answers for an IPv4 address: the network range that
// holds it, the organisation, its identifier and country, and the mail
// addresses to complain to (abuse addresses first). For a message it first
// finds the message's originating public address in its "Received:" lines.
//
// A search answers from the cache of known ranges (the "Internic Ranges"
// table) when a valid range holds the address; otherwise it asks the whois
// servers of the "Internic Servers" table in their order over TCP (port 43),
// follows the referrals an answer holds (a known server named in a line, a
// "ReferralServer:" line naming a known server, the server of the answer's
// country) up to 8 levels deep, keeps the narrowest range, writes the answer
// into "<WhoIs Directory>/<start>_<end>.txt", adds the range to the cache,
// and pauses 5000 ms (waiting on the program's stop-threads event). An
// answer whose organisation id names a registry ("Internic ORGID") is kept
// but does not end the search.
//
// Answers come in clear text from the network, so: only an IPv4 literal is
// ever searched; a range must be a strict dotted quad (written back in
// canonical form) before it names an answer file or a row; an answer is
// read up to 1 MiB; one search asks each (server, address) pair once and at
// most 16 queries within 60 s, so a referral loop or a fan-out between
// servers ends. Lines beginning with '%' or '#' are comments.
//
// Test seams: the port every query goes to, and the pause.
//
// Abort: a caller that lets a person stop a search (the configuration
// tool) hands the object an atomic flag; once it is set no further query
// goes out (a query already sent runs to its end), no referral is followed
// and no further server is asked, and the pause after the servers is
// skipped. Other callers pass none.
//
// Ownership: each caller owns its object (one per message or per session);
// an object serves one search at a time and keeps its results until the
// next. The tables are shared and locked by the table engine. A search
// blocks its thread while servers answer. Failures are results (false),
// logged "RWI: ..." in the daily log where the caller cannot tell why.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRObject.h"

class ZRReplyWhoIs : public ZRObject {
 public:
  static constexpr int kWhoisPort = 43;
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxQueries = 16;
  static constexpr int64_t kSearchDeadlineMs = 60000;
  static constexpr size_t kMaxAnswer = 1u << 20;
  static constexpr int32_t kPauseMs = 5000;
  static constexpr uint32_t kNoWidth = 2147483647u;

  // The pause after servers were asked; returns early when the program
  // stops. Tests install their own.
  using Pause = void (*)(int32_t milliseconds);

  ZRReplyWhoIs();
  ~ZRReplyWhoIs() override = default;
  ZRReplyWhoIs(const ZRReplyWhoIs&) = delete;
  ZRReplyWhoIs& operator=(const ZRReplyWhoIs&) = delete;

  // The search for the message's first public "Received:" address.
  bool Search(ZRGenericHandlerContext* context, const char* messagePath, bool record, bool force);
  // The search for an address, the cache first (force: ask the servers
  // anyway); record counts the address in the spammers' table.
  bool SearchIP(ZRGenericHandlerContext* context, const char* address, bool record, bool force);
  // Every server of the table in order until one query succeeds.
  bool WhoIs(ZRGenericHandlerContext* context, const char* address);
  // One query with referral following.
  bool WhoIs(ZRGenericHandlerContext* context, const char* address, const char* server, const char* before,
             const char* after, const char* country, int depth, int port);
  // One query (with referral following, port 43) of a server a person
  // chose on a page: a server that is no row of "Internic Servers" is
  // asked only when every address it has is global (RFC 6890, checked on
  // the address connected to: ZRSocket::kRestrictGlobal), never on
  // loopback, a private, shared or link-local network, a documentation,
  // multicast or reserved block, or the IPv6 ones, so a page cannot make
  // the service probe the machine, its network or a cloud's metadata
  // service. False as WhoIs; a server refused for its address leaves the
  // reason in GetRefusal.
  bool WhoIsChosen(ZRGenericHandlerContext* context, const char* address, const char* server, const char* before,
                   const char* after);
  // True when the server is a row of "Internic Servers" (ignoring case).
  static bool IsListedServer(ZRGenericHandlerContext* context, const char* server);
  // Reads one answer and stores its range; false when it holds none or the
  // range belongs to a registry.
  bool TreatWhoIs(ZRGenericHandlerContext* context, const char* answer);
  // Reads one range line; true when it is narrower than the range held.
  bool TreatRange(ZRGenericHandlerContext* context, const char* line, const char* label);
  // Adds the address that follows the label to the abuse or other list.
  void AddEmail(ZRGenericHandlerContext* context, const char* line, const char* label);

  const char* GetServer() const { return m_Server.c_str(); }
  const char* GetAddress() const { return m_Address.c_str(); }
  const char* GetParameterBefore() const { return m_Before.c_str(); }
  const char* GetParameterAfter() const { return m_After.c_str(); }
  const char* GetResultFile() const { return m_AnswerText.c_str(); }
  // Why the last WhoIsChosen asked no server ("" when nothing was refused).
  const std::string& GetRefusal() const { return m_Refusal; }
  const std::string& GetRangeStart() const { return m_RangeStart; }
  const std::string& GetRangeEnd() const { return m_RangeEnd; }
  const std::string& GetOrganisation() const { return m_Organisation; }
  const std::string& GetOrganisationId() const { return m_OrganisationId; }
  const std::string& GetCountry() const { return m_Country; }
  const std::string& GetAbuseAddresses() const { return m_AbuseAddresses; }
  const std::string& GetOtherAddresses() const { return m_OtherAddresses; }
  const char* GetMessageAddress() const { return m_MessageAddress; }

  // The flag read before each query; null (the default) for none.
  void SetAbortFlag(const std::atomic<bool>* abort) { m_pAbort = abort; }
  bool IsAborted() const { return m_pAbort && m_pAbort->load(); }

  static void SetPort(int port);  // 0: port 43
  static void SetPause(Pause pause);  // null: the stop-event wait

 private:
  void ClearResults();
  void StartBudget();
  bool Spend(const std::string& server, const std::string& address);
  std::string Ask(const std::string& server, const std::string& query, int port);
  // "Whois Abuse Mailbox" split at ',' (at most 64 labels).
  static std::vector<std::string> AbuseLabels();
  void Record(ZRGenericHandlerContext* context, const std::string& address);
  void StoreRange(ZRGenericHandlerContext* context);

  std::string m_RangeStart;
  std::string m_RangeEnd;
  uint32_t m_uNarrowest = kNoWidth;
  std::string m_CurrentServer;
  std::string m_Address;
  std::string m_Server;
  std::string m_Before;
  std::string m_After;
  std::string m_Organisation;
  std::string m_OrganisationId;
  std::string m_Country = "--";
  std::string m_AbuseAddresses;
  std::string m_OtherAddresses;
  char m_MessageAddress[64] = {};
  std::string m_AnswerText;
  std::string m_Refusal;

  // The budget of the search in progress.
  std::set<std::string> m_Asked;
  int m_iQueries = 0;
  int64_t m_iDeadlineMs = 0;
  bool m_bSearching = false;
  const std::atomic<bool>* m_pAbort = nullptr;
  // The targets a query may connect to (ZRSocket::kRestrict...; none but
  // while WhoIsChosen asks a server a person typed: only at a public
  // address).
  int m_iRestriction = 0;
};
