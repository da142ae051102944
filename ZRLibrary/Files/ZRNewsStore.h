// ZRNewsStore: the news groups' files, shared by the NNTP session, POST and
// the news feed.
//
// Layout: the news root is <Mail Directory>/<News Directory>; each group is
// a folder <root>/<group> named by the News Groups row's own spelling (the
// caller resolves the name through the table first); each article is one
// file "<23-digit stem>.<type>" in it, type "in_" for a post and "in" for a
// fed article. The files hold the article as received, header, empty line,
// body, every line ending in CR LF, without the transfer's dot-stuffing
// (the senders add it). A file counts as an article when its name matches
// "*.in*" and does not start with a dot; anything else (state files,
// temporaries) is invisible to every reader.
//
// Article numbers: the counter part of the stem (the digits after the
// first 14), as a 32-bit number. The installation's unique-number counter
// hands them out, so a number is unique across groups and a post copied
// into several groups has the same number in each. A group's numbers only
// grow: an article is stored only when its number is above the group's
// highest, the number its state file ".zrnews" records (written before the
// article that takes a number appears, so a lost or restored Count.dat,
// even after every article was expired or a crash between the two, never
// reuses a number); a folder without a readable state file (an older
// store, one filled by hand) counts the highest file present. So a post
// reads one small file, never the group's listing, whatever its size.
//
// Writing (POST and the feed): CreateIncoming opens a temporary file
// "<root>/.incoming-<pid>-<random>.tmp" exclusively; the caller writes the
// article into it and closes it (the name carries the writer's process
// id, so what a killed writer left is found: RemoveAbandonedIncoming);
// Publish then syncs it, takes the store's
// lock ("<root>/.lock"), refuses it when asked to and its Message-ID is
// already held (kDuplicate, see Admission), draws the number under the
// counter's lock, refuses it when it is not above every target group's
// highest (kNumberNotAbove), records the number in each group's state,
// links the file into every group but the last (a second name of the same
// file: no copy to write and sync; a copy where links are refused) and
// renames it into the last, each never replacing a file, appends the
// article's overview line and index lines, lets the locks go, syncs the
// folders (so posters that publish at once share the disk's flushes), and
// only then returns kStored: one sync of the article's file and one of
// each of its folders. On every failure the temporary file and any name
// already made are removed. Discard removes a temporary file that will not
// be published.
//
// One Message-ID, one article: every way an article enters the store (a
// POST, the feed's pass, a cross-post the feed brings through two rows)
// asks the index under the store's lock and adds its lines under the same
// hold, so of two arrivals of one id, at once or one after the other, the
// second is refused (a POST) or skipped (the feed). The one second arrival
// that is stored is the same article cross-posted: the feed's copy of an
// upstream group that the held article's Newsgroups names joins it in one
// more group. Writers outside the store that hold ids for articles to come
// (the posts waiting for their upstreams) take the same lock (Lock) and
// are asked under it (Admission::pending).
//
// Xref (RFC 5536 3.2.14): every overview line ends with "Xref: <server
// name> <group>:<number> ...", naming each group of a cross-post (the
// groups it was published into with its number, and where it joined more
// groups later the places the index holds it, each with its own number). The server name is the
// store's (ZRNewsStoreOfSettings gives the news path identity); an Xref
// header an article brought is another server's and is not used.
//
// Overview file: "<group>/.overview" holds one XOVER line per article
// (number first, CR LF after), appended as articles are published, so an
// XOVER reads the folder's listing and this one file instead of every
// article. It is a cache: the listing decides what exists; a line without
// its file is skipped, and an article without a line (put there by hand,
// or stored before the line could be appended) gets its line built from
// the file and appended. Forget rewrites it without the lines of removed
// articles.
//
// Message-ID index: "<root>/.history" holds "<message-id> TAB <group> TAB
// <number>" lines, the id as its article spells it and compared octet for
// octet (RFC 3977 3.6; a POST whose id differs from a stored one in case
// only is a new article), appended with the overview lines; built from every
// group's articles the first time it is needed; Forget drops the lines of
// removed articles. Locate answers from a copy each process keeps and
// reads on from where it stopped (a rewritten file is read afresh). The
// lock serialises every writer of both files; readers take no lock (a
// line is appended in one write, and only whole lines are read).
//
// Names: IsGroupName is the one check for a group name that becomes a
// folder: not empty, at most 255 bytes, not starting with '.', no "/",
// "\", "..", NUL or control character.
//
// Reading: Articles lists a group in ascending number order; Count, Next,
// Prev and Find walk it; OverviewLines hands out the XOVER lines of a
// range; Overview builds one from an article's header, size and body line
// count; HeaderValue finds one header field.
//
// Caching (SetCaching, off by default): a session that walks one group
// again and again keeps its listing (and, once asked, its overview lines)
// while the group's folder is unchanged: same modification time as when it
// was listed, and that time at least kSettleSeconds older than the listing
// (a change within the file system's time-stamp granularity could
// otherwise hide behind an unchanged time). Any article stored, renamed or
// expired changes the folder's time, so a cached walk never misses one.
// Only the group walked last is kept; DropCache frees it (a session that
// sits idle holds no listing).
//
// Thread-safety: without caching the object holds only paths and any
// number of objects in any threads and processes use a store at once; a
// caching object is used by one thread. The index copy of a process is
// shared by its objects under a mutex. Failures are results (false,
// empty, 0); nothing logs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZRNewsStore {
 public:
  static constexpr const char* kStateFile = ".zrnews";
  // The group's counts (count, lowest, highest) with the folder's change
  // time they hold for, written in place so that writing them changes no
  // time of the folder: GROUP reads them in constant time while the time
  // is the folder's, and lists the folder only when it is not.
  static constexpr const char* kCountsFile = ".zrcounts";
  static constexpr const char* kOverviewFile = ".overview";
  static constexpr const char* kHistoryFile = ".history";
  static constexpr const char* kLockFile = ".lock";
  static constexpr int kLockWaitMs = 30000;
  static constexpr const char* kPattern = "*.in*";
  static constexpr const char* kPostType = "in_";
  static constexpr const char* kFeedType = "in";
  // The domain of the Message-ID an overview line makes up for an article
  // without one; reserved, so it names no real host.
  static constexpr const char* kMadeUpDomain = "invalid";
  // Overview values are cut here; References are kept longer, since a
  // reader threads by their last entry.
  static constexpr size_t kOverviewValueMax = 1024;
  static constexpr size_t kReferencesMax = 8192;
  // The longest Message-ID RFC 5536 3.1.3 allows: every one of them is
  // indexed and found.
  static constexpr size_t kMessageIdMax = 250;
  static constexpr int kMaxDraws = 64;
  static constexpr int64_t kSettleSeconds = 2;

  // An article of a listing: names alone (a walk stats no file).
  struct Article {
    int32_t number = 0;
    std::string name;
  };
  struct Counts {
    int32_t count = 0;
    int32_t lowest = 0;
    int32_t highest = 0;
  };
  enum class Publish { kStored, kNumberNotAbove, kDuplicate, kFailed };
  // What PublishArticle does with an article whose Message-ID is held
  // (kDuplicate): stores it anyway (kStore); refuses it (kRefuse: a POST,
  // INN's "435"); or refuses it unless it is the held article cross-posted
  // (kCrossPost: the feed; held in none of the target groups and its
  // Newsgroups names source, the upstream group it was fetched from).
  enum class Duplicates { kStore, kRefuse, kCrossPost };
  struct Admission {
    Duplicates duplicates = Duplicates::kStore;
    std::string source;
    // Asked too under the store's lock (with kRefuse and kCrossPost): true
    // when an id is held outside the index (a post waiting for its
    // upstream).
    std::function<bool(const std::string& id)> pending;
  };
  struct Location {
    std::string group;  // the folder's name
    int32_t number = 0;
  };
  // The store's lock, for writers outside the store that keep ids (the
  // posts waiting for their upstreams): held while the object lives when
  // Held(); every writer of the store and of the ids it keeps takes it
  // before the counter's lock, never across a network wait.
  class Lock {
   public:
    explicit Lock(const std::string& root, int waitMs = kLockWaitMs);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return m_bHeld; }
    // Whether the calling thread holds a store's lock (a Lock or the
    // store's own hold): what it asks then must not take it again.
    static bool HeldByThisThread();

   private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    bool m_bHeld = false;
  };
  // What an overview line is made of, read from an article file once.
  struct Summary {
    std::string header;  // up to the empty line
    uint64_t size = 0;   // bytes of the file
    uint64_t lines = 0;  // lines of the body
  };

  // root: the news root; counterPath: the unique-number counter ("Count
  // Filename"; "" for the default); serverName: the name Xref values
  // begin with ("localhost" when empty).
  ZRNewsStore(std::string root, std::string counterPath, std::string serverName = "");

  const std::string& Root() const { return m_Root; }
  void SetCaching(bool on);
  bool HasCache() const { return !m_Cache.empty(); }
  void DropCache() { m_Cache.clear(); }

  static bool IsGroupName(std::string_view name);
  // The number of an article file name (0 for a name that is none).
  static int32_t ArticleNumber(std::string_view name);
  // True for a name the readers take as an article.
  static bool IsArticleName(std::string_view name);

  // <root>/<group>, created with the root when missing and create is set;
  // "" when the name is not a group name (or the folder cannot be made).
  std::string GroupFolder(const std::string& group, bool create = true) const;
  // The group's articles, ascending by number; false when the group name
  // is bad or its folder cannot be read.
  bool Articles(const std::string& group, std::vector<Article>* out) const;
  // The group's counts: the kept ones while they hold for the folder as it
  // is (every writer of the store keeps them whole), else counted from the
  // listing and kept for the next asker.
  Counts Count(const std::string& group) const;
  // The smallest number above n, or 0.
  int32_t Next(const std::string& group, int32_t n) const;
  // The largest number below n, or 0.
  int32_t Prev(const std::string& group, int32_t n) const;
  // The path of article n of the group ("" when there is none).
  std::string Find(const std::string& group, int32_t n) const;
  // The lowest number of the group's articles whose Message-ID equals id
  // octet for octet (RFC 3977 3.6), or 0 (from the index; the group's
  // articles missing from it are added first).
  int32_t FindMessageId(const std::string& group, const std::string& id) const;
  // Where the index has the Message-ID (octet for octet): every group and
  // number, each once; empty when nowhere.
  std::vector<Location> Locate(const std::string& id) const;
  // Whether an article of the Message-ID is here: a place the index has
  // whose file is there.
  bool Holds(const std::string& id) const;
  // The overview lines (without CR LF) of the group's articles numbered
  // lowest to highest (unsigned), ascending, each handed to each with its
  // article; each returns false to stop. False when the group cannot be
  // read or each stopped.
  bool OverviewLines(const std::string& group, int32_t lowest, int32_t highest,
                     const std::function<bool(const Article&, std::string_view)>& each) const;
  // After articles of the group were removed: drops their lines from the
  // overview file and the index. False when either could not be rewritten.
  [[nodiscard]] bool Forget(const std::string& group) const;
  // The highest number the group has had: its state file (the listing when
  // it has none).
  int64_t Highest(const std::string& group) const;
  // The folders below the root that are groups by name (not dot-names),
  // with their creation time (seconds, UTC).
  struct GroupFolderEntry {
    std::string name;
    int64_t created = 0;
  };
  std::vector<GroupFolderEntry> GroupFolders() const;

  // Writing. CreateIncoming: the open temporary file (binary, written by
  // the caller, closed with fclose before Publish) and its path; null when
  // it cannot be created.
  FILE* CreateIncoming(std::string* path) const;
  // Publishes the closed temporary file into the groups (names already
  // resolved to their rows; at least one). number receives the article
  // number, paths the files made. admission: see Duplicates; checked under
  // the store's lock.
  [[nodiscard]] Publish PublishArticle(const std::string& incoming, const std::vector<std::string>& groups,
                                       const char* type, int32_t* number, std::vector<std::string>* paths,
                                       const Admission& admission) const;
  // The same, stored whatever the index holds (kStore).
  [[nodiscard]] Publish PublishArticle(const std::string& incoming, const std::vector<std::string>& groups,
                                       const char* type, int32_t* number,
                                       std::vector<std::string>* paths = nullptr) const;
  static void Discard(const std::string& incoming);
  // Removes the temporary files of writers that are gone (a POST or a feed
  // pass killed before its article was published: never answered, never
  // counted as fetched, so the article comes again); the number removed.
  int RemoveAbandonedIncoming() const;

  // Header access. The header of an article file (up to the empty line, at
  // most limit bytes); false when it cannot be opened.
  static bool ReadHeader(const std::string& path, std::string* header, size_t limit = 65536);
  // The value of the first header line that begins, without case, with
  // field (given with its colon for a field, as the client gave it for
  // XHDR): the rest of the line, tabs made blanks, leading blanks removed,
  // at most max bytes; false when no line begins so.
  static bool HeaderValue(std::string_view header, std::string_view field, size_t max, std::string* value);
  // The same with folded continuation lines joined (their CR LF removed),
  // tabs, CR, LF and NUL made blanks: the form of overview values.
  static bool UnfoldedValue(std::string_view header, std::string_view field, size_t max, std::string* value);
  // The article's Message-ID ("<0>" when it has none).
  static std::string MessageId(std::string_view header);
  // True for a Message-ID the index keeps and readers may ask for: "<"
  // left "@" right ">", visible ASCII without "<", ">" or a second "@", at
  // most 250 octets (what peers send; older articles' ids pass).
  static bool IsMessageId(std::string_view id);
  // True for a Message-ID a new article may carry (RFC 5536 3.1.3's
  // msg-id-core): an id-left of dot-atom-text or a no-fold-quote, an
  // id-right of dot-atom-text or a no-fold-literal, and one IsMessageId
  // takes (so a quoted id-left holding "@" or "<" is refused).
  static bool IsNewMessageId(std::string_view id);
  // Header, size and body line count of an article file; false when it
  // cannot be read.
  static bool Summarize(const std::string& path, Summary* summary);
  // One overview line (without CR LF) of article number: number, Subject,
  // From, Date, Message-ID, References, bytes, the body's lines and
  // "Xref: " with the xref value given, tab-separated.
  static std::string Overview(std::string_view xref, int32_t number, std::string_view header, uint64_t size,
                              uint64_t lines);
  // The Xref value of article number of the group with Message-ID id:
  // this server's name and every place the index holds the article (the
  // group alone when it has no usable id); the value its overview line
  // carries.
  std::string CrossPostXref(const std::string& group, int32_t number, const std::string& id) const;
  // "<server> <group>:<number> ..." for the groups given.
  static std::string XrefValue(const std::string& server, const std::vector<std::string>& groups, int32_t number);
  static std::string XrefValue(const std::string& server, const std::vector<Location>& places);
  // Field index (0: the number) of an overview line; "" past its end.
  static std::string_view OverviewField(std::string_view line, int index);

 private:
  struct Listing {
    int64_t writtenSeconds = 0;
    int32_t writtenNanoseconds = 0;
    int64_t listedAt = 0;
    bool settled = false;
    std::vector<Article> articles;
    bool overviewLoaded = false;
    std::string overviewText;  // the overview lines, one after another
    // Aligned with articles: where each line stands in overviewText
    // (length 0 when the article is gone).
    std::vector<std::pair<uint32_t, uint32_t>> overviewSpans;
  };
  // The group's listing: the cached one while valid, else read afresh
  // (into the cache when caching); null when the group cannot be read.
  const Listing* List(const std::string& group) const;
  bool ReadListing(const std::string& folder, std::vector<Article>* out) const;
  // Fills listing->overview from the overview file, building and appending
  // the missing lines.
  void LoadOverview(const std::string& group, const std::string& folder, Listing* listing) const;
  // With the store's lock held: builds the index when it does not exist.
  bool EnsureHistory() const;
  bool Exists(const Location& where) const;
  // What a new number of the folder must be above: the state, and once a
  // process the highest article the folder lists.
  int64_t NumberFloor(const std::string& folder) const;
  int64_t HighestOfFolder(const std::string& folder) const;
  // Publish's part under the store's and the counter's locks: the number,
  // the state files, the names, the overview and index lines.
  Publish Place(const std::string& incoming, const std::vector<std::string>& groups,
                const std::vector<std::string>& folders, const char* type, const Summary& summary,
                const Admission& admission, int32_t* number, std::vector<std::string>* made) const;
  // Under the store's lock: whether an article of the id arriving for the
  // groups is refused, and (kCrossPost) the places of the held article it
  // joins.
  bool Refused(const std::string& id, const std::vector<std::string>& groups, const Admission& admission,
               std::vector<Location>* joins) const;

  std::string m_Root;
  std::string m_CounterPath;
  std::string m_ServerName;
  bool m_bCaching = false;
  mutable std::map<std::string, Listing> m_Cache;
  mutable Listing m_Scratch;  // the listing of a walk when not caching
};
