// ZRThreadNewsFeed: the news feed of the mail-access service. It fills the
// local news groups from upstream NNTP servers and expires old articles.
//
// A pass first offers the posts waiting for their upstream (ZRNewsOutgoing,
// posts whose forwarding failed on the way) again, in the order they came:
// each goes to the upstream of the News Feed row that names its host,
// port and group (credentials and TLS from the row) and leaves the queue
// once the upstream took it or refused the article itself (a 44x reply,
// logged with the reply); otherwise it waits for the next pass, and an
// upstream that cannot be reached is not tried again in the same pass. A
// post whose upstream no row names any more leaves the queue with a log
// line (its local copy stays, as with every waiting post). A post taken
// becomes the sent record of its Message-ID (pending upstream until the
// feed brings the article back: the records of articles that are back go
// at the start of each pass), and the temporary files of writers that are
// gone (a killed POST or pass) are removed there too; the queue's index of
// ids is rewritten when most of it names entries that are gone.
//
// Then the pass goes over the "News Feed" table; for each row with a host, a
// source group and a target group it connects to the upstream (ZRNntpClient,
// "FED: ..." log lines), asks GROUP for the source group, XOVER for the
// numbers beyond the row's "Last Number", and ARTICLE for each of them in
// ascending order. Each article is received into a temporary file of the
// news store (ZRNewsStore::CreateIncoming, a name no reader lists), the
// transfer's dot-stuffing removed; a whole article passes the antivirus
// check ("Use AntiVirus On News Feed" or the row's A/V column) and is
// published into the target group under a new number (type "in"), synced
// before the next one is asked for; it is stored with this server's name in
// front of its Path (RFC 5537 3.3), and readers get its Xref in this
// server's numbering (RFC 5536 3.2.14), never the upstream's. "Last Number" then becomes that
// article's upstream number, so it always names the last article stored
// (or given up on: refused by the upstream, too large, infected) and a
// failed pass leaves the rest for the next one. One Message-ID is one
// article in the whole store: one held here already (a post kept here that
// also went upstream and comes back, another text a reader posted here
// first) or whose Path names this server (it went round a loop) is not
// stored again, with a log line, as INN refuses both; only the held
// article itself cross-posted to the row's upstream group (its Newsgroups
// names it) joins the row's group, so a cross-post fed by two rows shows
// in both groups. The store asks and writes its index under its lock, so
// a POST of the same id at the same moment is refused or skipped, never
// stored beside it. An article cut by a broken
// connection, or larger than "News Message Maximum Size", is deleted and
// logged, never shown. A number the store refuses because it is not above
// the group's highest (a rewound counter file) ends the row with a log line
// naming the counter file. A pass takes at most 100 000 overview entries
// per row, whatever GROUP announced. "COLLECTED" goes to the NEWS journal
// per row that ended with QUIT. Then the row's target group, when it is a
// row of "News Groups", loses the articles older than its Clean time
// (stem time; 0 keeps them for ever).
//
// Rhythm: "Sleep Before News Collector" seconds after start, then a pass,
// the table saved, and a wait of the scheduler's "NEWSFEED" time or "News
// Feed Every" seconds, or until "ZRPop3 - News Feed Event" is set; the
// thread ends when "ZRPop3 - Stop Threads Event" is set.
//
// Started once by the service, auto-deleting. RequestStop wakes the wait
// and cuts a connection in progress.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ZRThread.h"
#include "ZRW3CRecord.h"

class ZRNntpClient;
class ZRNewsStore;
struct ZRNewsFeedRow;

class ZRThreadNewsFeed : public ZRThread {
 public:
  ZRThreadNewsFeed(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadNewsFeed() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  void RequestStop() override;

  // One pass over the table.
  void TreatFeed();
  // One row (by key): the upstream dialogue; the number of articles stored.
  int TreatFeed(uint32_t key);
  // Expiry of one local group (the News Groups row's Name and Clean time).
  void TreatClean(const std::string& group, int64_t lifeTime);
  // The posts waiting for their upstream (ZRNewsOutgoing), offered again.
  void TreatOutgoing();

 private:
  // The connection in progress while it lives, for RequestStop.
  class Registration {
   public:
    Registration(ZRThreadNewsFeed& thread, ZRNntpClient* client);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    ZRThreadNewsFeed& m_Thread;
  };

  // kStored: kept; kSkipped: passed for good (gone, refused here);
  // kRowStops: the row stops below it, the connection still in step (asked
  // again next pass); kRowEnds: the row and its connection end here.
  enum class Fetched { kStored, kSkipped, kRowStops, kRowEnds };
  Fetched FetchArticle(ZRNntpClient& client, const ZRNewsFeedRow& row, const ZRNewsStore& store, int64_t number);
  bool Stopping() const;

  std::mutex m_ClientGuard;
  ZRNntpClient* m_pClient = nullptr;  // the connection in progress, for RequestStop
  int64_t m_PassStart = 0;
  ZRW3CRecord m_W3C{};
};
