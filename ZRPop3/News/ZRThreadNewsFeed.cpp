// The news feed thread (see ZRThreadNewsFeed.h).
#include "ZRThreadNewsFeed.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <optional>
#include <vector>

#include "ZRAntiVirus.h"
#include "ZRDirectory.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRNewsFeedRow.h"
#include "ZRNewsGroupRow.h"
#include "ZRNewsOutgoing.h"
#include "ZRNewsStore.h"
#include "ZRNewsTransfer.h"
#include "ZRNntpClient.h"
#include "ZRPlainTables.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadPass.h"

namespace {

constexpr const char* kFunction = "ZRThreadNewsFeed";

#define FED_LOG(...) WriteLogDll(__FILE__, __LINE__, kFunction, __VA_ARGS__)

const ZRNntpTexts kTexts = {
    "FED: Unable to connect %s:%d",
    "FED: Unable to Read Announce for %s:%d",
    "FED: Host Returns Error '%s'",
    {"FED: Unable to send AUTHINFO USER '%s'", "FED: Unable to Read AUTHINFO USER Response for %s:%d",
     "FED: AUTHINFO USER Returns Error '%s'"},
    {"FED: Unable to send AUTHINFO PASS '%s'", "FED: Unable to Read AUTHINFO PASS Response for %s:%d",
     "FED: AUTHINFO PASS Returns Error '%s'"},
};
const ZRNntpStepTexts kGroup = {"FED: Unable to send GROUP '%s'", "FED: Unable to Read GROUP Response for %s:%d",
                                "FED: GROUP Returns Error '%s'"};
const ZRNntpStepTexts kXover = {"FED: Unable to send XOVER '%s'", "FED: Unable to Read XOVER Response for %s:%d",
                                "FED: XOVER Returns Error '%s'"};
const ZRNntpStepTexts kQuit = {"FED: Unable to send QUIT to '%s'", "FED: Unable to Read QUIT Response for %s:%d",
                               "FED: QUIT Returns Error '%s'"};
const ZRNntpPostTexts kPostTexts = {
    {"FED: Unable to send GROUP '%s'", "FED: Unable to Read GROUP Response for %s:%d", "FED: GROUP Returns Error '%s'"},
    {"FED: Unable to send POST%s", "FED: Unable to Read POST Response for %s:%d", "FED: POST Returns Error '%s'"},
    kQuit,
    "FED: Unable to send POST Line",
};

// Whether an upstream's answer to ARTICLE says the article is not there
// (423 no article with that number, 430 no article with that id): the
// only answers after which a feed goes past the article for good.
bool ArticleGone(const std::string& reply) {
  return reply.compare(0, 3, "423") == 0 || reply.compare(0, 3, "430") == 0;
}

// The longest Path value read for the loop check.
constexpr size_t kMaxPath = 65536;

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }
ZREvent& StopEvent() { return Settings().m_EventStopThreads; }

// The local group of a Target Group: the News Groups row's spelling when
// there is a row, else the name as the feed row gives it.
struct LocalGroup {
  bool found = false;
  std::string name;
  int64_t clean = 0;
};
LocalGroup FindLocalGroup(const std::string& target) {
  ZRNewsGroupRow row = ZRNewsGroupRow::Lookup(target);
  if (!row.exists) return {false, target, 0};
  return {true, row.name, row.clean};
}

// The time an article file was made: its stem's yyyymmddhhmmss (local
// time), else the file system's creation time.
int64_t ArticleTime(const char* name, int64_t fileTime) {
  struct tm t {};
  int n = 0;
  if (sscanf(name, "%4d%2d%2d%2d%2d%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec,
             &n) != 6 ||
      n != 14)
    return fileTime;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  time_t stamp = mktime(&t);
  return stamp == time_t(-1) ? fileTime : int64_t(stamp);
}

}  // namespace

ZRThreadNewsFeed::Registration::Registration(ZRThreadNewsFeed& thread, ZRNntpClient* client) : m_Thread(thread) {
  std::lock_guard<std::mutex> lock(m_Thread.m_ClientGuard);
  m_Thread.m_pClient = client;
}

ZRThreadNewsFeed::Registration::~Registration() {
  std::lock_guard<std::mutex> lock(m_Thread.m_ClientGuard);
  m_Thread.m_pClient = nullptr;
}

ZRThreadNewsFeed::ZRThreadNewsFeed(int, const char*, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete) {}

ZRThreadNewsFeed::~ZRThreadNewsFeed() { FED_LOG("FED: Terminating News Feed Thread..."); }

void ZRThreadNewsFeed::OverridableTimeOut() { WriteTraceDll(__FILE__, __LINE__, kFunction, "TimeOut"); }

void ZRThreadNewsFeed::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_ClientGuard);
    if (m_pClient) m_pClient->Abort();
  }
  Settings().m_EventNewsFeed.Set(kFunction, __LINE__);
}

bool ZRThreadNewsFeed::Stopping() const { return zrpass::Stopping(*this, StopEvent()); }

uint32_t ZRThreadNewsFeed::OverridableExecution() {
  ZREvent& wake = Settings().m_EventNewsFeed;
  int32_t before = Settings().m_SleepBeforeNewsCollector;
  if (before > 0 && !zrpass::WaitForPass(*this, StopEvent(), wake, before)) return 0;
  for (;;) {
    if (Stopping()) return 0;
    m_PassStart = zr::sys::Now();
    FED_LOG("FED: Running News Feed Thread...");
    TreatFeed();
    ZRGenericHandlerContext context;
    ZRNewsFeed& feed = ZRTableRegistry::Get<ZRNewsFeed>();
    // Unsaved, the high-water marks stay in memory for the next save.
    if (!feed.SaveIfModified(&context, true, __FILE__, __LINE__) && feed.IsModified())
      FED_LOG("FED: Unable to Save %s", feed.GetFilePath().c_str());
    int32_t wait =
        ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun("NEWSFEED", m_PassStart, Settings().m_NewsFeedEvery);
    if (!zrpass::WaitForPass(*this, StopEvent(), wake, wait)) return 0;
  }
}

void ZRThreadNewsFeed::TreatFeed() {
  TreatOutgoing();
  ZRNewsFeed& table = ZRTableRegistry::Get<ZRNewsFeed>();
  for (int32_t i = 0;; ++i) {
    ZRGenericHandlerContext context;
    if (i >= table.GetCount(&context) || Stopping()) return;
    uint32_t key = table.GetKey(&context, i, true);
    std::string host = table.Get(&context, i, ZRNewsFeedRow::kHost);
    std::string source = table.Get(&context, i, ZRNewsFeedRow::kSource);
    std::string target = table.Get(&context, i, ZRNewsFeedRow::kTarget);
    if (key == 0 || host.empty() || source.empty() || target.empty()) continue;
    TreatFeed(key);
    LocalGroup group = FindLocalGroup(target);
    if (group.found) TreatClean(group.name, group.clean);
  }
}

namespace {

// A settled entry leaves the queue; one that cannot is offered again (an
// upstream that has it refuses it as a duplicate).
// How long a post waits for an upstream that does not take it (the same
// span as a mail's queue life): then it is withdrawn and logged.
constexpr int64_t kForwardLifetime = 5 * 86400;

// Whether the waiting post has waited past its life (its file's time is
// when it was committed: a rename keeps it).
bool Expired(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && zr::sys::Now() - int64_t(st.st_mtime) > kForwardLifetime;
}

void RemoveWaiting(const std::string& path) {
  if (!ZRNewsOutgoing::Remove(path)) FED_LOG("FED: Unable to Remove Waiting Post %s", path.c_str());
}

}  // namespace

void ZRThreadNewsFeed::TreatOutgoing() {
  ZRNewsStore store = ZRNewsStoreOfSettings();
  if (store.Root().empty()) return;
  ZRNewsOutgoing outgoing(store.Root(), ZRGlobalSmtp::GetInstance()->m_CountFilename);
  if (int removed = outgoing.RemoveAbandoned(); removed > 0)
    FED_LOG("FED: %d Post(s) Left Uncommitted in %s by a Program That Is Gone Removed", removed,
            outgoing.Folder().c_str());
  if (int removed = store.RemoveAbandonedIncoming(); removed > 0)
    FED_LOG("FED: %d Article File(s) Left Unpublished in %s by a Program That Is Gone Removed", removed,
            store.Root().c_str());
  // A post that went upstream is pending there until its article is back.
  outgoing.ForgetSent([&store](const std::string& id) { return store.Holds(id); });
  // An upstream that could not be reached is not asked again this pass.
  std::vector<ZRNntpPeer> unreachable;
  for (const std::string& path : outgoing.Waiting()) {
    if (Stopping()) return;
    const char* name = path.c_str() + path.rfind('/') + 1;
    ZRNewsOutgoing::Entry entry;
    if (!ZRNewsOutgoing::Read(path, &entry)) {
      FED_LOG("FED: Waiting Post %s is no Post - Removed", name);
      RemoveWaiting(path);
      continue;
    }
    std::optional<ZRNewsFeedRow> row = ZRNewsFeedRow::FindByUpstream(entry.host, entry.port, entry.group);
    if (!row) {
      FED_LOG("FED: No News Feed Row for %s:%d Any More - Waiting Post %s Removed", entry.host.c_str(), entry.port,
              name);
      RemoveWaiting(path);
      continue;
    }
    auto same = [&](const ZRNntpPeer& p) { return p.port == row->peer.port && p.host == row->peer.host; };
    if (std::any_of(unreachable.begin(), unreachable.end(), same)) {
      if (Expired(path)) {
        FED_LOG("FED: Waiting Post %s Not Taken by %s:%d Within %d Days - Withdrawn", name, entry.host.c_str(),
                entry.port, int(kForwardLifetime / 86400));
        RemoveWaiting(path);
      }
      continue;
    }
    ZRGlobalPop3& settings = Settings();
    ZRNntpClient client(kTexts, kFunction, settings.m_Pop3TimeOutNewsRecv, settings.m_Pop3TimeOutNewsSend,
                        settings.m_StrictCrlfOnFeed != 0);
    Registration registration(*this, &client);
    if (Stopping()) return;
    ZRNntpPosted result = ZRNntpPosted::kFailed;
    if (client.Open(row->peer)) {
      result = client.PostArticle(kPostTexts, entry.group, entry.wire);
    } else {
      result = client.OpenFailure();
      if (result == ZRNntpPosted::kFailed) unreachable.push_back(row->peer);
    }
    switch (result) {
      case ZRNntpPosted::kTaken:
        FED_LOG("FED: Waiting Post %s Taken by %s:%d", name, entry.host.c_str(), entry.port);
        // Pending upstream until it is back: the entry becomes its record
        // (or a record is written before it leaves the queue).
        if (!entry.messageId.empty() && outgoing.MarkSent(path)) break;
        if (!entry.messageId.empty() && !outgoing.RecordSent(entry.messageId))
          FED_LOG("FED: Unable to Record The Post %s Sent Upstream", entry.messageId.c_str());
        RemoveWaiting(path);
        break;
      case ZRNntpPosted::kRefused:
        // Withdrawn: offered again it would hear the same.
        FED_LOG("FED: Waiting Post %s Refused by %s:%d for Good '%s' - %s", name, entry.host.c_str(), entry.port,
                client.Reply().c_str(),
                !entry.messageId.empty() && store.Holds(entry.messageId) ? "Kept Here Only" : "Withdrawn");
        RemoveWaiting(path);
        break;
      case ZRNntpPosted::kFailed:
        if (Expired(path)) {
          FED_LOG("FED: Waiting Post %s Not Taken by %s:%d Within %d Days - Withdrawn", name, entry.host.c_str(),
                  entry.port, int(kForwardLifetime / 86400));
          RemoveWaiting(path);
          break;
        }
        FED_LOG("FED: Waiting Post %s Not Taken by %s:%d - Offered Again Next Pass", name, entry.host.c_str(),
                entry.port);
        break;
    }
  }
  if (!outgoing.Tidy()) FED_LOG("FED: Unable to Rewrite The Index of %s", outgoing.Folder().c_str());
}

int ZRThreadNewsFeed::TreatFeed(uint32_t key) {
  ZRNewsFeed& table = ZRTableRegistry::Get<ZRNewsFeed>();
  ZRGenericHandlerContext context;
  std::optional<ZRNewsFeedRow> read = ZRNewsFeedRow::ReadByKey(key);
  if (!read || !read->Complete()) return 0;
  ZRNewsFeedRow& row = *read;
  LocalGroup group = FindLocalGroup(row.target);
  if (!ZRNewsStore::IsGroupName(group.name)) {
    FED_LOG("FED: Target Group '%s' is not a Group Name", row.target.c_str());
    return 0;
  }
  row.target = group.name;
  ZRNewsStore store = ZRNewsStoreOfSettings();
  if (store.Root().empty()) {
    FED_LOG("FED: News Directory '%s' is not a Folder Name", Settings().m_NewsDirectory.c_str());
    return 0;
  }

  ZRGlobalPop3& settings = Settings();
  ZRNntpClient client(kTexts, kFunction, settings.m_Pop3TimeOutNewsRecv, settings.m_Pop3TimeOutNewsSend,
                      settings.m_StrictCrlfOnFeed != 0);
  Registration registration(*this, &client);
  if (Stopping() || !client.Open(row.peer)) return 0;

  if (!client.Exchange(kGroup, "GROUP " + row.source, row.source.c_str(), "211")) return 0;
  zrnews::GroupReply reply = zrnews::ParseGroupReply(client.Reply());
  if (!reply.ok) {
    FED_LOG("FED: GROUP State '%s'", reply.code.c_str());
    return 0;
  }
  table.SetByKey(&context, key, ZRNewsFeedRow::kFirst, reply.firstText.c_str(), true);

  zrnews::FeedRange range = zrnews::PlanFeedRange(row.last, reply.first, reply.last);
  char command[96];
  snprintf(command, sizeof command, "XOVER %" PRId64 "-%" PRId64, range.from, range.to);
  if (!client.Exchange(kXover, command, row.source.c_str(), "2")) return 0;

  // The overview: its leading numbers, at most kMaxFeedEntries of them.
  std::vector<int64_t> listed;
  listed.reserve(size_t(std::min<int64_t>(reply.count, int64_t(zrnews::kMaxFeedEntries))));
  size_t beyond = 0;
  bool lineStart = true;
  for (;;) {
    std::string_view piece;
    bool complete = false;
    if (client.ReadPiece(&piece, &complete) <= 0) {
      client.LogPeer(kXover.noReply);
      return 0;
    }
    bool atStart = lineStart;
    lineStart = complete;
    if (!atStart) continue;
    std::string_view content = piece;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    if (complete && content == ".") break;
    if (listed.size() < zrnews::kMaxFeedEntries) {
      listed.push_back(zrnews::OverviewNumber(content));
    } else if (beyond++ == 0) {
      FED_LOG("FED: Indice of ARTICLE too Large %d regarding %d", int(listed.size()), int(reply.count));
    }
  }
  if (beyond > 0) FED_LOG("FED: %zu Overview Lines Beyond %zu Ignored", beyond, zrnews::kMaxFeedEntries);

  int collected = 0;
  for (int64_t number : zrnews::FeedNumbers(std::move(listed), range)) {
    if (Stopping()) return collected;
    Fetched result = FetchArticle(client, row, store, number);
    if (result == Fetched::kRowEnds) return collected;
    if (result == Fetched::kRowStops) break;
    if (result == Fetched::kStored) ++collected;
    table.SetByKey(&context, key, ZRNewsFeedRow::kLast, std::to_string(number).c_str(), true);
  }

  if (settings.m_Pop3W3CLogEnabled != 0) {
    std::string count = std::to_string(collected);
    snprintf(m_W3C.m_szServerAddress, sizeof m_W3C.m_szServerAddress, "%s", row.peer.host.c_str());
    m_W3C.m_iServerPort = row.peer.port;
    m_W3C.m_pMethod = "COLLECTED";
    snprintf(m_W3C.m_szStatus, sizeof m_W3C.m_szStatus, "100");
    m_W3C.m_pText1 = row.target.c_str();
    m_W3C.m_pText2 = count.c_str();
    WriteW3CDll("NEWS", __FILE__, __LINE__, &m_W3C, false);
  }
  ResetW3CDll(&m_W3C);
  client.Exchange(kQuit, "QUIT", row.source.c_str(), "2");
  return collected;
}

ZRThreadNewsFeed::Fetched ZRThreadNewsFeed::FetchArticle(ZRNntpClient& client, const ZRNewsFeedRow& row,
                                                         const ZRNewsStore& store, int64_t number) {
  if (!client.SendLine("ARTICLE " + std::to_string(number))) {
    FED_LOG("FED: Unable to send ARTICLE '%s'", row.source.c_str());
    return Fetched::kRowEnds;
  }
  if (!client.ReadReply()) {
    client.LogPeer("FED: Unable to Read ARTICLE Response for %s:%d");
    return Fetched::kRowEnds;
  }
  if (client.Reply().compare(0, 1, "2") != 0) {
    FED_LOG("FED: ARTICLE Returns Error '%s'", client.Reply().c_str());
    // Only "no such article" says the article is gone; any other answer
    // (a fault, a pause, a refusal) may pass: the row stops below this
    // article and the next pass asks for it again.
    return ArticleGone(client.Reply()) ? Fetched::kSkipped : Fetched::kRowStops;
  }
  std::string incoming;
  FILE* file = store.CreateIncoming(&incoming);
  if (!file) {
    FED_LOG("FED: Unable to Create Temporary File in %s", store.Root().c_str());
    return Fetched::kRowEnds;
  }
  // Read to the end of the article even when it cannot be kept, so the
  // connection stays in step.
  const uint64_t limit = uint64_t(std::max<int32_t>(Settings().m_NewsMessageMaximumSize, 0));
  ZRNewsDotReader reader;
  bool written = true;
  bool oversize = false;
  std::string out;
  // The header is held until its end: the Path gets this server's name in
  // front as the article is stored.
  bool inHeader = true;
  std::string header;
  std::string pathValue;
  const std::string identity = ZRNewsPathIdentity();
  auto write = [&](std::string_view data) {
    if (written && !data.empty()) written = fwrite(data.data(), 1, data.size(), file) == data.size();
  };
  while (!reader.Ended()) {
    std::string_view piece;
    bool complete = false;
    if (client.ReadPiece(&piece, &complete) <= 0) break;
    out.clear();
    ZRNewsDotReader::Result result = reader.Feed(piece, complete, &out);
    if (reader.Received() > limit) oversize = true;
    if (oversize || !written) continue;
    if (!inHeader) {
      write(out);
      continue;
    }
    if (result == ZRNewsDotReader::Result::kEnd) {
      ZRNewsStore::UnfoldedValue(header, "Path:", kMaxPath, &pathValue);
      write(zrnews::RelayedHeader(header, identity));  // an article without body
      break;
    }
    header += out;
    if (result == ZRNewsDotReader::Result::kLine && reader.LineLength() == 0) {
      header.resize(header.size() - 2);
      ZRNewsStore::UnfoldedValue(header, "Path:", kMaxPath, &pathValue);
      write(zrnews::RelayedHeader(header, identity) + "\r\n");
      inHeader = false;
      header.clear();
    }
  }
  written = fclose(file) == 0 && written;
  if (!reader.Ended()) {
    ZRNewsStore::Discard(incoming);
    FED_LOG("FED: Article %" PRId64 " of %s Incomplete - Connection Lost - Discarded", number, row.source.c_str());
    return Fetched::kRowEnds;
  }
  if (oversize || !written) {
    ZRNewsStore::Discard(incoming);
    if (oversize) {
      FED_LOG("FED: Article %" PRId64 " of %s Larger Than %" PRIu64 " - Discarded", number, row.source.c_str(),
              limit);
      return Fetched::kSkipped;
    }
    FED_LOG("FED: Problem On Writing File %s", incoming.c_str());
    return Fetched::kRowEnds;
  }
  // An article that passed here before (its Path names this server)
  // came round a loop: never stored again (RFC 5537 3.3).
  if (zrnews::PathNames(pathValue, identity)) {
    ZRNewsStore::Discard(incoming);
    FED_LOG("FED: Article %" PRId64 " of %s Has %s in Its Path - Not Stored", number, row.source.c_str(),
            identity.c_str());
    return Fetched::kSkipped;
  }
  if (Settings().m_UseAntiVirusOnNewsFeed != 0 || row.antiVirus) {
    ZRAntiVirus antiVirus;
    ZRAntiVirus::Scan scan = antiVirus.ScanMessage(incoming.c_str());
    if (scan == ZRAntiVirus::Scan::kUnanswered) {
      // Never stored unscanned: the row stops here and fetches it again.
      ZRNewsStore::Discard(incoming);
      FED_LOG("FED: Article %" PRId64 " of %s Not Scanned - Fetched Again Later", number, row.source.c_str());
      return Fetched::kRowEnds;
    }
    if (scan == ZRAntiVirus::Scan::kInfected || access(incoming.c_str(), F_OK) != 0) {
      ZRNewsStore::Discard(incoming);
      FED_LOG("FED: Article %" PRId64 " of %s Infected - Not Stored", number, row.source.c_str());
      return Fetched::kSkipped;
    }
  }
  int32_t stored = 0;
  // One Message-ID, one article: one held here already (a post that went
  // upstream and was kept here too, another text posted here) is not
  // stored again; only the held article itself, cross-posted to this
  // row's upstream group, joins the row's group.
  ZRNewsStore::Admission admission{ZRNewsStore::Duplicates::kCrossPost, row.source, {}};
  switch (store.PublishArticle(incoming, {row.target}, ZRNewsStore::kFeedType, &stored, nullptr, admission)) {
    case ZRNewsStore::Publish::kStored:
      return Fetched::kStored;
    case ZRNewsStore::Publish::kNumberNotAbove:
      FED_LOG("FED: New Article Number Not Above The Highest of %s - Check Counter File %s", row.target.c_str(),
              ZRGlobalSmtp::GetInstance()->m_CountFilename.c_str());
      return Fetched::kRowEnds;
    case ZRNewsStore::Publish::kDuplicate:
      FED_LOG("FED: Article %" PRId64 " of %s Held Here Already in %s - Not Stored", number, row.source.c_str(),
              row.target.c_str());
      return Fetched::kSkipped;
    case ZRNewsStore::Publish::kFailed:
      break;
  }
  FED_LOG("FED: Unable to Store Article %" PRId64 " into %s", number, row.target.c_str());
  return Fetched::kRowEnds;
}

void ZRThreadNewsFeed::TreatClean(const std::string& group, int64_t lifeTime) {
  ZRNewsStore store = ZRNewsStoreOfSettings();
  if (store.Root().empty()) return;
  std::string folder = store.GroupFolder(group, true);
  if (folder.empty() || lifeTime == 0) return;
  int64_t now = zr::sys::Now();
  std::vector<std::pair<std::string, int64_t>> old;
  ZRDirectory directory;
  for (bool more = directory.First(folder.c_str(), ZRNewsStore::kPattern); more; more = directory.Next()) {
    const char* name = directory.GetFilename();
    if (directory.IsDirectory() || !ZRNewsStore::IsArticleName(name)) continue;
    WriteTraceDll(__FILE__, __LINE__, kFunction, "Treating %s", name);
    int64_t made = ArticleTime(name, directory.GetTimeCreateUTC());
    if (now <= made + lifeTime) continue;
    WriteTraceDll(__FILE__, __LINE__, kFunction, "Delta Time %" PRId64, now - made);
    old.emplace_back(name, made);
  }
  directory.Close();
  for (const auto& [name, made] : old) {
    FED_LOG("FED: Deleting file %s", name.c_str());
    std::string path = folder + "/" + name;
    if (unlink(path.c_str()) != 0) FED_LOG("CLR: Unable to delete file %s", path.c_str());
  }
  // The overview and Message-ID lines of the removed articles go too.
  if (!old.empty() && !store.Forget(group)) FED_LOG("FED: Unable to Rewrite The Overview of %s", group.c_str());
}
