// POST of the NNTP session and its forwarding to upstream servers (see
// ZRThreadNews.h).
//
// POST answers 340, then receives the article into a temporary file of the
// news store (ZRNewsPostWriter: unstuffed, header completed with the
// posting host, a Message-Id and Date when it has none, the Path with this
// server's name before the poster's, and the received date). After the
// article every refusal is 441 (RFC 3977 6.3.1), most naming the cause:
// the connection broke, the header or the article passed "News Message
// Maximum Size" (read to its end first, so the session goes on), a header
// line is longer than 998 octets, a header line holds a NUL or a bare CR,
// the article holds a NUL, a header line is no field (no colon, or no
// field name before it), From, Subject (or a Subject that is blank) or
// Newsgroups is missing, the Message-ID is not of RFC 5536's form, the
// Date is no date (RFC 5536 3.1.1), the Message-ID is already here, waits
// for its upstream or went upstream and is not back yet, or the upstream
// says it has it ("441 435 Duplicate <id>", checked against the store's
// index and the outgoing queue, again under the store's lock when it is
// published; every Message-ID up to 250 octets), the antivirus check found it
// infected ("Use AntiVirus On News"), a group it names that is carried
// here does not take posts from this session (the whole post is refused,
// as INN refuses it, before anything is sent or stored), no group it
// names is carried here, or the store refused it.
//
// Groups: a name that is no local group but the upstream group of a News
// Feed row stands for that row's Target Group (a follow-up to a fed
// article names the upstream's groups); a name carried nowhere is left out
// of the local copy (the header keeps it).
//
// Where the article goes: with "News use External to Post", the groups
// that are the Target Group of a News Feed row are handed to the row's
// upstream (PostToFeed, once per upstream, the Newsgroups in the
// upstream's names), whose feed brings the article back. The article is
// stored here, in every one of its groups at once (type "in_", one number
// for all, synced before the 240), when any group is not handed on: one
// without a row, or whose upstream could not be reached.
//
// The order, so the answer says what happened: first every forward is
// committed to the outgoing queue (ZRNewsOutgoing::CommitPost, which
// admits the Message-ID under the store's lock: of two posts of one id, or
// a post and the feed, one passes), so a kill at any moment loses none;
// then each upstream is offered the post at once. One that takes it turns
// its entry into a sent record; one that cannot be reached leaves it
// waiting for the next feed passes, and the article is kept here too. An
// upstream that refuses the article for good before any upstream took it
// refuses the whole post: its forwards are taken back, nothing is stored,
// and the poster hears the upstream's answer (its 435 as "441 435
// Duplicate <id>", a 437 or any other refusal as "441 " and its text).
// Last the local copy is stored. A post one upstream took is answered 240
// whatever follows (the other forwards keep waiting); one whose forwards
// cannot be committed, or whose local copy cannot be stored while no
// upstream has it (its forwards then taken back), is answered 441. Every
// article carries its Message-ID (the poster's, or one made here) to the
// upstream, so the feed knows the article when it comes back and never
// stores it a second time. The temporary file is gone on every path.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "ZRAntiVirus.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRNewsFeedRow.h"
#include "ZRNewsGroupRow.h"
#include "ZRNewsOutgoing.h"
#include "ZRNewsPostWriter.h"
#include "ZRNewsTransfer.h"
#include "ZRNntpClient.h"
#include "ZRRtlDate.h"
#include "ZRSys.h"
#include "ZRThreadNews.h"

namespace {

constexpr const char* kFunction = "ZRThreadNews";

#define TNW_LOG(...) WriteLogDll(__FILE__, __LINE__, kFunction, __VA_ARGS__)

const ZRNntpTexts kTexts = {
    "TNW: Unable to Connect to %s:%d",
    "TNW: Unable to Read Announce for %s:%d",
    "TNW: Host Returns Error '%s'",
    {"TNW: Unable to send AUTHINFO USER '%s'", "TNW: Unable to Read AUTHINFO USER Response for %s:%d",
     "TNW: AUTHINFO USER Returns Error '%s'"},
    {"TNW: Unable to send AUTHINFO PASS '%s'", "TNW: Unable to Read AUTHINFO PASS Response for %s:%d",
     "TNW: AUTHINFO PASS Returns Error '%s'"},
};
const ZRNntpPostTexts kPostTexts = {
    {"TNW: Unable to send GROUP '%s'", "TNW: Unable to Read GROUP Response for %s:%d", "TNW: GROUP Returns Error '%s'"},
    {"TNW: Unable to send POST%s", "TNW: Unable to Read POST Response for %s:%d", "TNW: POST Returns Error '%s'"},
    {"TNW: Unable to send QUIT to '%s'", "TNW: Unable to Read QUIT Response for %s:%d",
     "TNW: QUIT Returns Error '%s'"},
    "TNW: Unable to send POST Line",
};

ZRGlobalPop3& Pop3() { return *ZRGlobalPop3::GetInstance(); }
ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

// A Message-ID of our own: the time and 64 random bits at the local domain
// (the server's path identity when that makes no Message-ID).
std::string MakeMessageId() {
  char id[64];
  snprintf(id, sizeof id, "%" PRId64 ".%016" PRIx64, zr::sys::Now(), zr::sys::Random64());
  std::string made = std::string("<") + id + "@" + Smtp().m_LocalDomain + ">";
  if (ZRNewsStore::IsMessageId(made)) return made;
  return std::string("<") + id + "@" + ZRNewsPathIdentity() + ">";
}

// The local group a posted name stands for: the News Groups row of that
// name, else the Target Group of the feed row whose upstream group it is
// (a reader's follow-up to a fed article names the groups the article
// came with). A row that does not exist when the name is neither.
ZRNewsGroupRow PostedGroup(const std::string& name) {
  ZRNewsGroupRow row = ZRNewsGroupRow::Lookup(name);
  if (row.exists) return row;
  std::optional<ZRNewsFeedRow> feed = ZRNewsFeedRow::FindBySource(name);
  return feed ? ZRNewsGroupRow::Lookup(feed->target) : row;
}

bool SameUpstream(const ZRNntpPeer& a, const ZRNntpPeer& b) {
  return a.port == b.port && strcasecmp(a.host.c_str(), b.host.c_str()) == 0;
}

// The Newsgroups value an upstream gets for a post: a local group fed from
// that upstream becomes the upstream's name for it, an upstream name of
// that upstream stays, a group carried here but not fed from there is left
// out (its name means nothing upstream), and a name this server does not
// carry stays for the upstream, as a fed article brings such names. The
// row's own upstream group is always there.
std::string UpstreamNewsgroups(const std::vector<std::string>& posted, const ZRNewsFeedRow& row) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    for (const std::string& n : names)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return;
    names.push_back(name);
  };
  for (const std::string& name : posted) {
    ZRNewsGroupRow local = ZRNewsGroupRow::Lookup(name);
    if (local.exists) {
      std::optional<ZRNewsFeedRow> feed = ZRNewsFeedRow::FindByTarget(local.name);
      if (feed && SameUpstream(feed->peer, row.peer)) add(feed->source);
      continue;
    }
    std::optional<ZRNewsFeedRow> feed = ZRNewsFeedRow::FindBySource(name);
    if (!feed || SameUpstream(feed->peer, row.peer)) add(name);
  }
  add(row.source);
  std::string value;
  for (const std::string& n : names) value += (value.empty() ? "" : ",") + n;
  return value;
}

// Takes a committed forward back (a post refused after all, or settled).
void Withdraw(std::string& committed) {
  if (!committed.empty() && !ZRNewsOutgoing::Remove(committed))
    TNW_LOG("TNW: Unable to Take Back The Forward %s", committed.c_str());
  committed.clear();
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char block[65536];
  size_t n = 0;
  while ((n = fread(block, 1, sizeof block, file)) > 0) text->append(block, n);
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

}  // namespace

// One POST's state from step to step.
struct ZRThreadNews::Post {
  // One upstream's forward.
  struct Forward {
    ZRNewsFeedRow row;
    std::string wire;       // the article as it goes to that upstream
    std::string committed;  // its entry in the outgoing queue ("" once settled)
  };
  std::string incoming;  // the store's temporary file ("" once published or discarded)
  ZRNewsPostWriter::Header header;
  std::string messageId;              // the poster's, or the one made here
  std::string value;                  // the Newsgroups value
  std::vector<std::string> posted;    // its names
  std::vector<std::string> targets;   // the local groups, by their rows' spelling
  bool keepHere = false;              // stored here too
  bool taken = false;                 // an upstream has it
  std::vector<Forward> forwards;
};

namespace {

// The temporary file of a post that is answered without being stored goes
// before the answer: the poster never sees it stay.
void Drop(ZRThreadNews::Post& post) {
  if (!post.incoming.empty()) ZRNewsStore::Discard(post.incoming);
  post.incoming.clear();
}

// A post refused after its forwards were committed: none of them stays.
void WithdrawAll(ZRThreadNews::Post& post) {
  for (ZRThreadNews::Post::Forward& forward : post.forwards) Withdraw(forward.committed);
}

}  // namespace

bool ZRThreadNews::PostResponse(std::string_view) {
  if (!Reply(74)) return false;
  Post post;
  std::optional<bool> answered = ReceivePost(post);
  if (!answered) answered = PostGroups(post);
  if (!answered) answered = QueuePost(post);
  if (!answered) answered = ForwardPost(post);
  if (!answered) answered = StorePost(post);
  // Nothing of a refused post stays: neither its file nor its forwards.
  if (!post.incoming.empty()) ZRNewsStore::Discard(post.incoming);
  return *answered;
}

std::optional<bool> ZRThreadNews::ReceivePost(Post& post) {
  ZRNewsStore& store = Store();
  FILE* file = store.Root().empty() ? nullptr : store.CreateIncoming(&post.incoming);
  if (!file) TNW_LOG("TNW: Unable to Create Temporary File in '%s'", store.Root().c_str());

  std::string peer = GetPeerText();
  auto additions = [&](const ZRNewsPostWriter::Header& header) {
    std::string lines;
    char date[128] = {};
    lines += "X-Ova-NNTP-Posting-Host: " + peer + "\r\n";
    // The same Message-ID here and upstream: the feed knows the article
    // when it comes back.
    if (!header.messageId) {
      post.messageId = MakeMessageId();
      lines += "Message-Id: " + post.messageId + "\r\n";
    }
    ZREmailDate(date, sizeof date, Smtp().m_TimeZone.c_str());
    // Date and Path are required header fields of an article (RFC 5536
    // 3.1); the server's name goes before the poster's Path (RFC 5537
    // 3.2.1), whose own line the writer left out.
    if (!header.date) lines += std::string("Date: ") + date + "\r\n";
    lines += "Path: " + zrnews::InjectedPath(ZRNewsPathIdentity(), peer, header.pathValue) + "\r\n";
    lines += std::string("X-Ova-Received-Date: ") + date + "\r\n";
    return lines;
  };
  const uint64_t limit = uint64_t(std::max<int32_t>(Pop3().m_NewsMessageMaximumSize, 0));
  ZRNewsPostWriter writer(file, limit, kMaxName, additions);
  std::vector<char> buffer(kLineBufferSize);
  bool lost = false;
  while (!writer.Ended()) {
    bool complete = false;
    int n = ReadPiece(buffer.data(), int(buffer.size()), &complete);
    if (n <= 0) {
      lost = true;
      break;
    }
    writer.Feed(std::string_view(buffer.data(), size_t(n)), complete);
  }
  WriteTextSizeToLog(writer.Received());
  bool written = file && fclose(file) == 0 && !writer.Failed();
  if (lost) {
    Drop(post);
    Reply(75);
    return false;
  }
  if (writer.LongHeaderLine()) {
    TNW_LOG("TNW: Posted Article Refused - Header Line Too Long");
    Drop(post);
    return Reply(148, "Header Line Longer Than 998 Octets");
  }
  if (writer.Oversize()) {
    char reason[96];
    snprintf(reason, sizeof reason, "%s Larger Than %" PRIu64 " Bytes", writer.HeaderOversize() ? "Header" : "Article",
             limit);
    TNW_LOG("TNW: Posted Article Refused - %s", reason);
    Drop(post);
    return Reply(148, reason);
  }
  if (!written) {
    TNW_LOG("TNW: Problem On Writing File %s", post.incoming.c_str());
    Drop(post);
    return Reply(75);
  }
  post.header = writer.GetHeader();
  const ZRNewsPostWriter::Header& header = post.header;
  const char* reason = nullptr;
  // Subject is a required field (RFC 5536 3.1): none, or a blank one, is
  // refused as INN refuses it, never made up.
  if (header.badByte) reason = "Header Holds A NUL Or A Bare CR";
  else if (header.nul) reason = "Article Holds A NUL";
  else if (header.badField) reason = "Header Line Without A Field Name And Colon";
  else if (!header.from) reason = "Missing From Header";
  else if (!header.subject) reason = "Missing Subject Header";
  else if (!header.newsgroupsSeen || header.newsgroups.empty()) reason = "Missing Newsgroups Header";
  else if (header.messageId && !ZRNewsStore::IsNewMessageId(header.messageIdValue)) reason = "Bad Message-ID";
  else if (header.date && !zrnews::IsArticleDate(header.dateValue)) reason = "Can't Parse Date Header Field";
  if (reason) {
    TNW_LOG("TNW: Posted Article Refused - %s", reason);
    Drop(post);
    return Reply(148, reason);
  }
  if (header.messageId) {
    post.messageId = header.messageIdValue;
    // One Message-ID, one article: one held here, waiting for its upstream
    // or gone upstream and not back yet is refused, as INN refuses it (at
    // once here; again under the store's lock where the post is admitted).
    bool held = store.Holds(post.messageId);
    if (held || ZRNewsOutgoing(store.Root(), Smtp().m_CountFilename).Holds(post.messageId)) {
      TNW_LOG("TNW: Posted Article Refused - Duplicate %s%s", post.messageId.c_str(), held ? "" : " (Upstream)");
      Drop(post);
      return Reply(147, post.messageId.c_str());
    }
  }
  if (Pop3().m_UseAntiVirusOnNews != 0) {
    ZRAntiVirus antiVirus;
    ZRAntiVirus::Scan scan = antiVirus.ScanMessage(post.incoming.c_str());
    if (scan == ZRAntiVirus::Scan::kUnanswered) {
      // Never stored unscanned: the poster may send it again.
      TNW_LOG("TNW: Posted Article Not Scanned - Refused");
      Drop(post);
      return Reply(75);
    }
    if (scan == ZRAntiVirus::Scan::kInfected || access(post.incoming.c_str(), F_OK) != 0) {
      TNW_LOG("TNW: Posted Article Infected - Refused");
      Drop(post);
      return Reply(75);
    }
  }
  return std::nullopt;
}

std::optional<bool> ZRThreadNews::PostGroups(Post& post) {
  // The groups the article goes to, by their rows' spelling. A group
  // carried here that this session may not post to refuses the whole post,
  // before anything is sent or stored.
  post.value = post.header.newsgroups.empty() ? m_SelectedGroup : post.header.newsgroups;
  post.posted = ZRNewsPostWriter::SplitGroups(post.value);
  for (const std::string& name : post.posted) {
    ZRNewsGroupRow row = PostedGroup(name);
    if (!row.exists) continue;
    if (!row.CanPost(IsAuthenticated(), IsAllowedClient())) {
      TNW_LOG("TNW: Posted Article Refused - No Posting To %s", row.name.c_str());
      W3C("POST", "441", post.value.c_str());
      Drop(post);
      return Reply(76);
    }
    bool seen = false;
    for (const std::string& t : post.targets) seen = seen || strcasecmp(t.c_str(), row.name.c_str()) == 0;
    if (!seen) post.targets.push_back(row.name);
  }
  if (post.targets.empty()) {
    W3C("POST", "441", post.value.c_str());
    Drop(post);
    return Reply(76);
  }
  return std::nullopt;
}

std::optional<bool> ZRThreadNews::QueuePost(Post& post) {
  // One forward per upstream: its Newsgroups names every group it feeds
  // here, so a second forward would only be its duplicate. The article is
  // stored here when any group is not handed on.
  ZRNewsStore& store = Store();
  std::string stored;
  bool loaded = false;
  for (const std::string& group : post.targets) {
    std::optional<ZRNewsFeedRow> feed;
    if (Pop3().m_NewsUseExternalToPost != 0) feed = ZRNewsFeedRow::FindByTarget(group);
    if (!feed) {
      post.keepHere = true;
      continue;
    }
    if (std::any_of(post.forwards.begin(), post.forwards.end(),
                    [&](const Post::Forward& f) { return SameUpstream(f.row.peer, feed->peer); }))
      continue;
    if (!loaded && !(loaded = ReadWholeFile(post.incoming, &stored))) {
      TNW_LOG("TNW: Unable to Read File %s", post.incoming.c_str());
      Drop(post);
      return Reply(75);
    }
    post.forwards.push_back(
        Post::Forward{*feed, zrnews::ForwardArticle(stored, UpstreamNewsgroups(post.posted, *feed)), {}});
  }
  if (post.forwards.empty()) return std::nullopt;
  // Every forward is in the queue, on disk, before any upstream is asked:
  // whatever happens next, none is lost.
  ZRNewsOutgoing outgoing(store.Root(), Smtp().m_CountFilename);
  std::vector<std::string> temporaries;
  for (const Post::Forward& f : post.forwards) {
    ZRNewsOutgoing::Entry entry{f.row.peer.host, f.row.peer.port, f.row.source, f.wire, post.messageId};
    std::string temporary;
    if (!outgoing.Prepare(entry, &temporary)) {
      TNW_LOG("TNW: Unable to Keep The Post for %s:%d in %s", entry.host.c_str(), entry.port,
              outgoing.Folder().c_str());
      for (const std::string& t : temporaries) ZRNewsOutgoing::Discard(t);
      Drop(post);
      return Reply(75);
    }
    temporaries.push_back(temporary);
  }
  std::vector<std::string> paths;
  ZRNewsOutgoing::Committed state = outgoing.CommitPost(
      temporaries, post.messageId, [&store](const std::string& id) { return store.Holds(id); }, &paths);
  for (size_t i = 0; i < paths.size() && i < post.forwards.size(); ++i) post.forwards[i].committed = paths[i];
  switch (state) {
    case ZRNewsOutgoing::Committed::kCommitted:
      return std::nullopt;
    case ZRNewsOutgoing::Committed::kHeld:
      TNW_LOG("TNW: Posted Article Refused - Duplicate %s", post.messageId.c_str());
      Drop(post);
      return Reply(147, post.messageId.c_str());
    case ZRNewsOutgoing::Committed::kNotSynced:
    case ZRNewsOutgoing::Committed::kNotCommitted:
      break;
  }
  TNW_LOG("TNW: Unable to Keep The Post for Its Upstream in %s", outgoing.Folder().c_str());
  WithdrawAll(post);
  Drop(post);
  return Reply(75);
}

std::optional<bool> ZRThreadNews::ForwardPost(Post& post) {
  if (post.forwards.empty()) return std::nullopt;
  ZRNewsOutgoing outgoing(Store().Root(), Smtp().m_CountFilename);
  const std::string name = post.incoming.substr(post.incoming.rfind('/') + 1);
  for (Post::Forward& f : post.forwards) {
    const ZRNntpPeer& peer = f.row.peer;
    std::string reply;
    switch (PostToFeed(f.wire, f.row, name, &reply)) {
      case ZRNntpPosted::kTaken:
        // Pending upstream until the feed brings it back.
        post.taken = true;
        if (!outgoing.MarkSent(f.committed)) {
          if (!outgoing.RecordSent(post.messageId))
            TNW_LOG("TNW: Unable to Record The Post %s Sent Upstream in %s", post.messageId.c_str(),
                    outgoing.Folder().c_str());
          Withdraw(f.committed);
        }
        f.committed.clear();
        continue;
      case ZRNntpPosted::kFailed:
        // Waits for the next feed passes; kept here meanwhile.
        TNW_LOG("TNW: Post for %s:%d Waits for The Next News Feed Pass", peer.host.c_str(), peer.port);
        post.keepHere = true;
        continue;
      case ZRNntpPosted::kRefused:
        break;
    }
    Withdraw(f.committed);
    if (post.taken) {
      TNW_LOG("TNW: Post %s Refused by %s:%d After Another Upstream Took It '%s'", post.messageId.c_str(),
              peer.host.c_str(), peer.port, reply.c_str());
      continue;
    }
    // No upstream has it: the poster hears this one's answer, and nothing
    // of the post stays (one id, one article).
    TNW_LOG("TNW: Posted Article Refused by %s:%d '%s'", peer.host.c_str(), peer.port, reply.c_str());
    WithdrawAll(post);
    Drop(post);
    if (ZRNntpRefusedAsDuplicate(reply)) return Reply(147, post.messageId.c_str());
    return Reply(148, ZRNntpRefusalText(reply).c_str());
  }
  return std::nullopt;
}

bool ZRThreadNews::StorePost(Post& post) {
  ZRNewsStore& store = Store();
  if (!post.keepHere) {
    Drop(post);
    return Reply(77);
  }
  int32_t number = 0;
  std::vector<std::string> paths;
  ZRNewsStore::Admission admission{ZRNewsStore::Duplicates::kRefuse, {}, {}};
  // A post with forwards was admitted when they were committed; one without
  // is admitted here, the queue asked under the same lock.
  ZRNewsOutgoing outgoing(store.Root(), Smtp().m_CountFilename);
  if (post.forwards.empty()) admission.pending = [&outgoing](const std::string& id) { return outgoing.Holds(id); };
  ZRNewsStore::Publish published =
      store.PublishArticle(post.incoming, post.targets, ZRNewsStore::kPostType, &number, &paths, admission);
  post.incoming.clear();  // published or discarded by the store
  if (published == ZRNewsStore::Publish::kStored) {
    for (size_t i = 0; i < paths.size() && i < post.targets.size(); ++i) {
      std::string name = paths[i].substr(paths[i].rfind('/') + 1);
      W3C("POST", "240", post.targets[i].c_str(), name.c_str());
    }
    return Reply(77);
  }
  switch (published) {
    case ZRNewsStore::Publish::kNumberNotAbove:
      TNW_LOG("TNW: New Article Number Not Above The Highest of Its Groups - Check Counter File %s",
              Smtp().m_CountFilename.c_str());
      break;
    case ZRNewsStore::Publish::kDuplicate:
      TNW_LOG("TNW: Posted Article Refused - Duplicate %s", post.messageId.c_str());
      break;
    case ZRNewsStore::Publish::kStored:
    case ZRNewsStore::Publish::kFailed:
      TNW_LOG("TNW: Unable to Store The Posted Article into %s", post.value.c_str());
      break;
  }
  // An upstream has it: the post is posted, and the other forwards keep
  // waiting for their upstreams.
  if (post.taken) {
    TNW_LOG("TNW: Post %s Taken Upstream Without Its Copy Here", post.messageId.c_str());
    return Reply(77);
  }
  // Not stored, and no upstream has it: its forwards go too.
  WithdrawAll(post);
  if (published == ZRNewsStore::Publish::kDuplicate) return Reply(147, post.messageId.c_str());
  return Reply(75);
}

ZRNntpPosted ZRThreadNews::PostToFeed(const std::string& wire, const ZRNewsFeedRow& row, const std::string& name,
                                      std::string* reply) {
  ZRGlobalPop3& settings = Pop3();
  ZRNntpClient client(kTexts, kFunction, settings.m_Pop3TimeOutNewsRecv, settings.m_Pop3TimeOutNewsSend,
                      settings.m_StrictCrlfOnNews != 0);
  const std::string host = row.peer.host;
  client.SetTranscript([this, &host](std::string_view line) {
    std::string shown = host + "> " + std::string(line);
    WriteLineToLog(shown.c_str());
  });
  if (!client.Open(row.peer)) {
    if (reply) *reply = client.Reply();
    return client.OpenFailure();
  }
  ZRNntpPosted result =
      client.PostArticle(kPostTexts, row.source, wire, [this, &wire]() { WriteTextSizeToLog(wire.size()); });
  if (reply) *reply = client.Reply();
  if (result == ZRNntpPosted::kTaken) W3C("POST", "240", row.source.c_str(), name.c_str());
  return result;
}
