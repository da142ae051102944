// The whois lookup (see ZRReplyWhoIs.h).
#include "ZRReplyWhoIs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

#include "ZRDottedQuad.h"
#include "ZRFileSys.h"
#include "ZRGenericItem.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRKernelObjects.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRMessage.h"
#include "ZRPlainTables.h"
#include "ZRRtlEdit.h"
#include "ZRRtlNet.h"
#include "ZRRtlText.h"
#include "ZRSocketConnect.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRWholeFile.h"

#define RWI_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZRReplyWhoIs", __VA_ARGS__)
#define RWI_TRACE(...) WriteTraceDll(__FILE__, __LINE__, "ZRReplyWhoIs", __VA_ARGS__)

namespace {

// Columns of the tables the search reads and writes.
enum ServerColumn { kServerName = 0, kServerBefore, kServerAfter, kServerCountry, kServerOrder };
enum RangeColumn {
  kRangeOrg = 0,
  kRangeOrgId,
  kRangeServer,
  kRangeStart,
  kRangeEnd,
  kRangeAbuse,
  kRangeOther,
  kRangeCountry,
  kRangeCounter,
  kRangeAction,
  kRangeTime
};

constexpr size_t kLineCapacity = 511;   // a line of an answer as it is walked
constexpr size_t kLabelLine = 255;      // a line as its labels are read
constexpr size_t kCachedAnswer = 4095;  // a cached answer file read back
constexpr size_t kMaxQuery = 255;

std::atomic<int> g_port{0};

void WaitOnStopEvents(int32_t milliseconds) {
  zr::sys::Handle events[2];
  uint32_t count = 0;
  if (zr::sys::Handle h = ZRGlobalSmtp::GetInstance()->m_EventStopThreads.GetHandle()) events[count++] = h;
  if (zr::sys::Handle h = ZRGlobalPop3::GetInstance()->m_EventStopThreads.GetHandle()) events[count++] = h;
  if (count > 0)
    zr::sys::WaitForMultipleObjects(count, events, false, milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<ZRReplyWhoIs::Pause> g_pause{WaitOnStopEvents};

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

bool StartsWithI(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

std::string Lower(std::string text) {
  for (char& c : text) c = ZRLowcase(c);
  return text;
}

std::string Trim(std::string text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// The rest of the line after the label, blanks skipped.
std::string After(const char* line, const char* label) { return Trim(line + strlen(label)); }

// The answer's lines, each cut to the capacity, without their line ends.
std::vector<std::string> Lines(const std::string& text, size_t capacity) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, std::min(end - start, capacity));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool Comment(const std::string& line) { return !line.empty() && (line[0] == '%' || line[0] == '#'); }

}  // namespace

void ZRReplyWhoIs::SetPort(int port) { g_port = port; }
void ZRReplyWhoIs::SetPause(Pause pause) { g_pause = pause ? pause : WaitOnStopEvents; }

// Read where the answer is treated, not when the object is made: an object
// made in one module (the web handler library) may be filled by another
// (the web API library), and only the latter's settings are read.
std::vector<std::string> ZRReplyWhoIs::AbuseLabels() {
  std::vector<std::string> result;
  std::string labels = Smtp().m_WhoisAbuseMailbox.substr(0, 511);
  for (size_t start = 0; start <= labels.size() && result.size() < 64;) {
    size_t end = labels.find(',', start);
    if (end == std::string::npos) end = labels.size();
    result.push_back(labels.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

ZRReplyWhoIs::ZRReplyWhoIs() = default;

void ZRReplyWhoIs::ClearResults() {
  m_RangeStart.clear();
  m_RangeEnd.clear();
  m_Organisation.clear();
  m_OrganisationId.clear();
  m_AbuseAddresses.clear();
  m_OtherAddresses.clear();
  m_Country = "--";
}

void ZRReplyWhoIs::StartBudget() {
  m_Asked.clear();
  m_iQueries = 0;
  m_iDeadlineMs = zr::sys::MonotonicMs() + kSearchDeadlineMs;
}

// True when the query may go out: not asked before in this search, within
// the number of queries and the deadline.
bool ZRReplyWhoIs::Spend(const std::string& server, const std::string& address) {
  if (m_iQueries >= kMaxQueries || zr::sys::MonotonicMs() >= m_iDeadlineMs) {
    RWI_LOG("RWI: Search Budget Spent, %s Not Asked for %s", server.c_str(), address.c_str());
    return false;
  }
  if (!m_Asked.insert(Lower(server) + "|" + address).second) return false;
  ++m_iQueries;
  return true;
}

// --- searches ----------------------------------------------------------------------------

bool ZRReplyWhoIs::Search(ZRGenericHandlerContext* context, const char* messagePath, bool record, bool force) {
  if (!messagePath || !*messagePath) return false;
  RWI_TRACE("Loading Message Header");
  ZRMessage message;
  message.LoadHeader(messagePath);
  memset(m_MessageAddress, 0, sizeof m_MessageAddress);
  message.SearchReceivedIP(m_MessageAddress, sizeof m_MessageAddress);
  message.FileCloseSafe();
  if (!m_MessageAddress[0]) {
    RWI_LOG("RWI: Message IP Address Is Not Relevant");
    return false;
  }
  RWI_LOG("RWI: Message IP Address Found <%s>", m_MessageAddress);
  return SearchIP(context, m_MessageAddress, record, force);
}

bool ZRReplyWhoIs::SearchIP(ZRGenericHandlerContext* context, const char* address, bool record, bool force) {
  ClearResults();
  m_AnswerText.clear();
  uint32_t value = 0;
  if (!address || !ZRParseDottedQuad(address, &value)) {
    RWI_LOG("RWI: Not an IPv4 Address <%s>", address ? address : "");
    return false;
  }
  std::string canonical = ZRDottedQuadText(value);
  if (record && Smtp().m_StoreSpammerAddresses) Record(context, canonical);
  RWI_TRACE("Searching in Internic Ranges");
  // The cache: the narrowest valid range of a public address, its hit counted.
  ZRInternicRanges& ranges = ZRTableRegistry::Get<ZRInternicRanges>();
  ZRGenericItem cached(&ranges, ranges.GetMaxCols());
  bool result = false;
  if (!ranges.CheckAddress(context, canonical.c_str(), &cached) || force) {
    result = WhoIs(context, canonical.c_str());
    if (!IsAborted()) g_pause.load()(kPauseMs);
  } else {
    m_AbuseAddresses = cached.Get(kRangeAbuse);
    m_OtherAddresses = cached.Get(kRangeOther);
    m_RangeStart = cached.Get(kRangeStart);
    m_RangeEnd = cached.Get(kRangeEnd);
    uint32_t start = 0;
    uint32_t end = 0;
    if (ZRParseDottedQuad(m_RangeStart, &start) && ZRParseDottedQuad(m_RangeEnd, &end)) {
      std::string path = zr::sys::JoinPath(Smtp().m_WhoIsDirectory, ZRDottedQuadText(start) + "_" +
                                                                          ZRDottedQuadText(end) + ".txt");
      zr::sys::ReadSmallFile(path, m_AnswerText, kCachedAnswer);
      if (m_AnswerText.size() > kCachedAnswer) m_AnswerText.resize(kCachedAnswer);
    }
    result = true;
  }
  ZRGenericItem any(&ranges, ranges.GetMaxCols());
  return ranges.Find(context, canonical.c_str(), &any) ? result : false;
}

void ZRReplyWhoIs::Record(ZRGenericHandlerContext* context, const std::string& address) {
  ZRSpammersAddress& spammers = ZRTableRegistry::Get<ZRSpammersAddress>();
  int32_t row = spammers.FindI(context, 0, address.c_str());
  if (row >= 0)
    spammers.IncrementIntByKey(context, spammers.GetKey(context, row, false), 1, true);
  else
    spammers.Add(context, {address.c_str(), "1"}, true);
  (void)spammers.SaveIfModified(context, false, __FILE__, __LINE__);  // unforced: saved when due, or at stop
}

bool ZRReplyWhoIs::WhoIs(ZRGenericHandlerContext* context, const char* address) {
  ClearResults();
  m_Address = address ? address : "";
  m_uNarrowest = kNoWidth;
  uint32_t value = 0;
  if (!ZRParseDottedQuad(m_Address, &value)) return false;
  std::string canonical = ZRDottedQuadText(value);
  // The servers in their order.
  struct Server {
    int32_t order;
    std::string cells[4];
  };
  std::vector<Server> servers;
  ZRInternicServers& table = ZRTableRegistry::Get<ZRInternicServers>();
  int32_t count = table.GetCount(context);
  for (int32_t row = 0; row < count; ++row) {
    Server s{table.GetInt(context, row, kServerOrder), {}};
    for (int c = 0; c < 4; ++c) s.cells[c] = table.Get(context, row, c);
    if (!s.cells[0].empty()) servers.push_back(std::move(s));
  }
  std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) { return a.order < b.order; });
  StartBudget();
  m_bSearching = true;
  bool found = false;
  for (const Server& s : servers) {
    if (WhoIs(context, canonical.c_str(), s.cells[0].c_str(), s.cells[1].c_str(), s.cells[2].c_str(),
              s.cells[3].c_str(), 0, g_port.load() ? g_port.load() : kWhoisPort)) {
      found = true;
      break;
    }
  }
  m_bSearching = false;
  return found;
}

bool ZRReplyWhoIs::IsListedServer(ZRGenericHandlerContext* context, const char* server) {
  if (!server || !*server) return false;
  return ZRTableRegistry::Get<ZRInternicServers>().FindI(context, 0, server) >= 0;
}

bool ZRReplyWhoIs::WhoIsChosen(ZRGenericHandlerContext* context, const char* address, const char* server,
                               const char* before, const char* after) {
  int saved = m_iRestriction;
  m_Refusal.clear();
  if (!IsListedServer(context, server)) m_iRestriction = ZRSocket::kRestrictGlobal;
  bool found = WhoIs(context, address, server, before ? before : "", after ? after : "", "", 0,
                     g_port.load() ? g_port.load() : kWhoisPort);
  m_iRestriction = saved;
  return found;
}

// Sends the query and reads the whole answer (at most 1 MiB, within the
// search's deadline); "" when the server cannot be reached.
std::string ZRReplyWhoIs::Ask(const std::string& server, const std::string& query, int port) {
  ZRSocketConnect connection;
  ZRGlobalSmtp& smtp = Smtp();
  if (!connection.Connect(port, server.c_str(), false, smtp.m_SmtpTimeOutWhoIsRecv, smtp.m_SmtpTimeOutWhoIsSend,
                          m_iRestriction)) {
    // The first server refused for its address says why.
    if (m_Refusal.empty() && !connection.Refusal().empty())
      m_Refusal = "The whois server " + server + " was not asked: " + connection.Refusal();
    return {};
  }
  std::string answer;
  if (connection.WriteLine(query.c_str()) >= 0) {
    char buffer[512];
    while (answer.size() < kMaxAnswer && zr::sys::MonotonicMs() < m_iDeadlineMs) {
      int n = connection.ReadBlock(buffer, int(std::min(sizeof buffer - 1, kMaxAnswer - answer.size())));
      if (n <= 0) break;
      answer.append(buffer, size_t(n));
    }
  }
  connection.CloseSocketConnect();
  return answer;
}

bool ZRReplyWhoIs::WhoIs(ZRGenericHandlerContext* context, const char* address, const char* server,
                         const char* before, const char* after, const char* country, int depth, int port) {
  if (!address || !*address || !server || !*server || depth >= kMaxDepth) return false;
  uint32_t value = 0;
  if (!ZRParseDottedQuad(address, &value)) return false;
  if (!m_bSearching && depth == 0) StartBudget();
  std::string self = server;
  std::string ownCountry = country ? country : "";
  if (IsAborted()) {
    RWI_TRACE("Search aborted before asking %s", server);
    return false;
  }
  if (!Spend(self, address)) return false;
  m_Address = address;
  m_Server = self;
  m_Before = before ? before : "";
  m_After = after ? after : "";
  m_OrganisationId.clear();
  RWI_LOG("RWI: Searching (%d) in %s for %s", depth, server, address);
  m_CurrentServer = self;

  std::string query = (m_Before.empty() ? "" : m_Before + " ") + address + m_After;
  for (char& c : query) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (query.size() > kMaxQuery - 2) query.resize(kMaxQuery - 2);
  std::string answer = Ask(self, query + "\r\n", port);
  if (answer.empty()) return false;

  ZRInternicServers& servers = ZRTableRegistry::Get<ZRInternicServers>();
  for (const std::string& line : Lines(answer, kLineCapacity)) {
    if (Comment(line)) continue;
    int32_t count = servers.GetCount(context);
    // A known server named anywhere in the line.
    for (int32_t row = 0; row < count; ++row) {
      std::string name = servers.Get(context, row, kServerName);
      if (name.empty() || !ZRStrstrIConst(line.c_str(), name.c_str()) || StartsWithI(name.c_str(), self.c_str()))
        continue;
      if (WhoIs(context, address, name.c_str(), servers.Get(context, row, kServerBefore).c_str(),
                servers.Get(context, row, kServerAfter).c_str(), servers.Get(context, row, kServerCountry).c_str(),
                depth + 1, port))
        return true;
    }
    // A referral to a known server.
    if (const char* referral = ZRStrstrIConst(line.c_str(), "ReferralServer:")) {
      std::string named = Trim(referral + strlen("ReferralServer:"));
      if (const char* scheme = ZRStrstrIConst(named.c_str(), "whois://")) named = scheme + strlen("whois://");
      named = Trim(named.substr(0, 255));
      int32_t row = named.empty() ? -1 : servers.FindI(context, kServerName, named.c_str());
      if (row >= 0 && !StartsWithI(named.c_str(), self.c_str()) &&
          WhoIs(context, address, named.c_str(), servers.Get(context, row, kServerBefore).c_str(),
                servers.Get(context, row, kServerAfter).c_str(), servers.Get(context, row, kServerCountry).c_str(),
                depth + 1, port))
        return true;
    }
    // The server of the answer's country.
    if (StartsWithI(line.c_str(), "Country:")) {
      std::string named = After(line.c_str(), "Country:");
      int32_t row = named.empty() ? -1 : servers.FindI(context, kServerCountry, named.c_str());
      if (row >= 0 && strcasecmp(named.c_str(), ownCountry.c_str()) != 0 &&
          WhoIs(context, address, servers.Get(context, row, kServerName).c_str(),
                servers.Get(context, row, kServerBefore).c_str(), servers.Get(context, row, kServerAfter).c_str(),
                servers.Get(context, row, kServerCountry).c_str(), depth + 1, port))
        return true;
    }
  }
  m_CurrentServer = self;
  return TreatWhoIs(context, answer.c_str());
}

// --- reading an answer ---------------------------------------------------------------------

namespace {

const char* const kRangeLabels[] = {"inetnum:", "NetRange:", "a. [Network Number]", "IPv4 Address       :"};
const char* const kOrganisationLabels[] = {"OrgName:", "g. [Organisation]", "Org Name           :"};
const char* const kNameLabels[] = {"Owner:", "NetName:", "b. [Network Name]", "Network Name       :"};
const char* const kOrgIdLabels[] = {"b. [Network Name]", "Organization ID    :", "OwnerID:"};
const char* const kMailLabels[] = {"E-Mail             :", "y. [Reply Mail]"};

const char* LabelOf(const char* line, const char* const* labels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (StartsWithI(line, labels[i])) return labels[i];
  }
  return nullptr;
}

template <size_t N>
const char* LabelOf(const char* line, const char* const (&labels)[N]) {
  return LabelOf(line, labels, N);
}

}  // namespace

bool ZRReplyWhoIs::TreatWhoIs(ZRGenericHandlerContext* context, const char* answer) {
  m_AnswerText = answer ? answer : "";
  const std::vector<std::string> labels = AbuseLabels();
  bool range = false;
  for (const std::string& text : Lines(m_AnswerText, kLabelLine)) {
    if (Comment(text)) continue;
    const char* line = text.c_str();
    if (const char* label = LabelOf(line, kRangeLabels)) {
      if (TreatRange(context, line, label)) range = true;
    }
    if (const char* label = LabelOf(line, kOrganisationLabels)) m_Organisation = After(line, label);
    if (range) {
      if (const char* label = LabelOf(line, kNameLabels)) m_Organisation = After(line, label);
    }
    if (StartsWithI(line, "OrgID:")) m_OrganisationId = After(line, "OrgID:");
    if (range) {
      if (const char* label = LabelOf(line, kOrgIdLabels)) m_OrganisationId = After(line, label);
    }
    if (!range) continue;
    if (StartsWithI(line, "Country:")) m_Country = After(line, "Country:");
    if (const char* abuse = ZRStrstrIConst(line, "abuse@")) AddEmail(context, abuse, "");
    for (const std::string& label : labels) {
      if (!label.empty() && StartsWithI(line, label.c_str())) AddEmail(context, line, label.c_str());
    }
    if (const char* label = LabelOf(line, kMailLabels)) AddEmail(context, line, label);
  }
  RWI_TRACE("Trace Here");
  if (!range || m_RangeStart.empty() || m_RangeEnd.empty()) return false;
  StoreRange(context);
  const std::string& registries = Smtp().m_InternicOrgId;
  if (!m_OrganisationId.empty() && ZRStrstrIConst(registries.c_str(), m_OrganisationId.c_str())) return false;
  return true;
}

// The answer file and the cache row of the range just read.
void ZRReplyWhoIs::StoreRange(ZRGenericHandlerContext* context) {
  ZRGlobalSmtp& smtp = Smtp();
  std::string path = zr::sys::JoinPath(smtp.m_WhoIsDirectory, m_RangeStart + "_" + m_RangeEnd + ".txt");
  const std::string& text = m_AnswerText;
  if (!zr::sys::ReplaceFile(path, zr::sys::ReplaceOptions{},
                            [&text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); }))
    RWI_LOG("RWI: Unable to write %s", path.c_str());

  std::string action;
  std::string validity;
  ZRCountryInfo& countries = ZRTableRegistry::Get<ZRCountryInfo>();
  ZRNicServers& nics = ZRTableRegistry::Get<ZRNicServers>();
  ZRAbstractHandler* source = &countries;
  int32_t row = countries.FindI(context, 0, m_Country.c_str());
  if (row < 0) {
    source = &nics;
    row = nics.FindI(context, 0, m_CurrentServer.c_str());
  }
  if (row >= 0) {
    action = source->Get(context, row, 1);
    int64_t delta = source->GetTime(context, row, 3);
    validity = delta > 0 ? std::to_string(zr::sys::Now() + delta) : source->Get(context, row, 2);
  } else {
    validity = std::to_string(zr::sys::Now() + smtp.m_InternicRangeValidity);
  }
  ZRInternicRanges& ranges = ZRTableRegistry::Get<ZRInternicRanges>();
  ranges.DeleteRows(context, kRangeStart, m_RangeStart.c_str(), true);
  ranges.Add(context,
             {m_Organisation.c_str(), m_OrganisationId.c_str(), m_CurrentServer.c_str(), m_RangeStart.c_str(),
              m_RangeEnd.c_str(), m_AbuseAddresses.c_str(), m_OtherAddresses.c_str(), m_Country.c_str(), "1",
              action.c_str(), validity.c_str()},
             true);
  // A cache that is not written is only asked again.
  if (smtp.m_CacheInternicServers) (void)ranges.SaveIfModified(context, true, __FILE__, __LINE__);
}

bool ZRReplyWhoIs::TreatRange(ZRGenericHandlerContext*, const char* line, const char* label) {
  if (!line || !*line || !label || !*label) return false;
  std::string text = After(line, label);
  uint32_t start = 0;
  uint32_t end = 0;
  if (size_t dash = text.find('-'); dash != std::string::npos) {
    if (!ZRParseDottedQuad(Trim(text.substr(0, dash)), &start) || !ZRParseDottedQuad(Trim(text.substr(dash + 1)), &end))
      return false;
  } else if (size_t slash = text.find('/'); slash != std::string::npos) {
    std::string prefix = Trim(text.substr(slash + 1));
    if (!ZRParseDottedQuad(Trim(text.substr(0, slash)), &start) || prefix.empty() || prefix.size() > 2 ||
        prefix.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int bits = std::stoi(prefix);
    if (bits > 32) return false;
    end = bits == 0 ? 0xFFFFFFFFu : start | (bits == 32 ? 0u : (0xFFFFFFFFu >> bits));
  } else {
    return false;
  }
  if (end <= start || end - start >= m_uNarrowest) return false;
  m_uNarrowest = end - start;
  m_RangeStart = ZRDottedQuadText(start);
  m_RangeEnd = ZRDottedQuadText(end);
  m_AbuseAddresses.clear();
  m_OtherAddresses.clear();
  return true;
}

void ZRReplyWhoIs::AddEmail(ZRGenericHandlerContext*, const char* line, const char* label) {
  if (!line || !*line || !label) return;
  size_t skip = StartsWithI(line, label) ? strlen(label) : 0;
  char address[128];
  ZRCopyEmail(address, sizeof address, line + skip);
  ZRCorrectEMail(address);
  if (!address[0]) return;
  bool abuse = ZRStrstrIConst(address, "abuse") || ZRStrstrIConst(address, "spam");
  std::string& list = abuse ? m_AbuseAddresses : m_OtherAddresses;
  char separator = Smtp().m_UseSemiColonAsSeparator ? ';' : ',';
  // Already listed: the same address between separators, in the same case.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, address) == 0 && end - start == strlen(address)) return;
    start = end + 1;
  }
  if (!list.empty()) list += separator;
  list += address;
}
