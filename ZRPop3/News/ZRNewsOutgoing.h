// ZRNewsOutgoing: the posts that wait for their upstream server. A POST
// whose forwarding failed on the way (the upstream down, a step before the
// article refused, a reply that is no refusal of the article itself) is
// answered 240 and kept locally; its forward waits here, and every pass of
// the news feed offers it again until the upstream takes it or refuses the
// article for good (ZRNntpPosted).
//
// Layout: the folder "<news root>/.outgoing" (a dot-name: no group, no
// reader lists it), one file per waiting forward, "<23-digit stem>.post",
// the stem from the installation's unique-number counter, so the names
// sort in the order the posts came. A file holds the upstream and the
// article as it goes on the wire:
//
//   Host: <host>            the News Feed row's host,
//   Port: <port>            port
//   Group: <group>          and upstream group ("GROUP" before "POST")
//   Id: <message-id>        the article's Message-ID (entries written
//                           before it was kept have none)
//   <empty line>
//   <article>               dot-stuffed, its Newsgroups in the upstream's
//                           names, ".\r\n" at its end
//
// Lines end with CR LF. Credentials are never written: the feed takes
// them, and TLS, from the row that names the upstream when it sends.
//
// Writing: Prepare writes an entry under a dot-name in the folder and syncs
// it; Commit renames it into view, never replacing a file, and syncs the
// folder; Discard removes a prepared entry that will not be committed.
// CommitPost commits the entries of one post (one per upstream) at once,
// under the news store's lock, only when their Message-ID is held neither
// here nor by the store: the admission of a POST whose article goes
// upstream, so of two posts of one id, or a post and the feed, only one
// passes. A POST commits every forward before it hands any to its
// upstream, so an entry is seen whole or not at all, and a 240 is never
// sent for a forward that a crash could lose; a post refused afterwards
// takes its committed entries back (Remove).
//
// Sent records: once an upstream took a post, its entry becomes
// "<stem>.sent" (MarkSent renames it; RecordSent writes a record
// "Id: <message-id>" for an entry that cannot be renamed) until the news
// feed brings the article back here (ForgetSent), at most kSentSeconds.
// Holds answers whether a Message-ID waits in the queue or went upstream
// and is not back: a POST of that id is a duplicate, as INN would call it,
// even while the upstream cannot be asked.
//
// The index of ids: "<folder>/.ids" holds "<message-id> TAB <stem>" lines,
// appended under the store's lock before the entry or record of that stem
// comes into view, so it names every one that is in view; an id is held
// while "<stem>.post" or "<stem>.sent" exists. Holds is one look-up in a
// copy each process keeps and reads on from where it stopped (as the
// store's Message-ID index), and one or two file checks, whatever the
// queue's length. Rebuild writes it afresh from the queue (the service's
// start; a pass whose index names more files gone than there are, Tidy),
// and it is built from the queue when it is missing.
//
// Reading: Waiting lists the entries in order; Read parses one; Remove
// takes one away once it is settled. Parse and Format are the file's
// grammar, kept apart for the tests. RemoveAbandoned clears what a program
// killed between Prepare and Commit left (a prepared entry older than
// kAbandonedSeconds: a POST commits within its store's lock wait); that
// post was never answered 240.
//
// Thread-safety: the object holds paths only; one feed thread reads and
// removes while sessions prepare and commit (renames make entries appear
// whole); the index copy of a process is shared under a mutex. Failures
// are results; nothing logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ZRNewsOutgoing {
 public:
  static constexpr const char* kFolder = ".outgoing";
  static constexpr const char* kType = ".post";
  static constexpr const char* kSentType = ".sent";
  static constexpr int64_t kAbandonedSeconds = 3600;
  static constexpr int64_t kSentSeconds = 7 * 24 * 3600;

  struct Entry {
    std::string host;
    int port = 0;
    std::string group;
    std::string wire;
    std::string messageId;  // "" when the entry names none
  };

  static constexpr const char* kIndexFile = ".ids";

  // What Commit did: the entry is in view and on disk; it is not in view
  // (the prepared file removed); it is in view but the folder's sync
  // failed, so a crash could still lose it (the caller decides: a POST
  // takes it back and refuses); or (CommitPost) its Message-ID is held, so
  // nothing was committed.
  enum class Committed { kCommitted, kNotCommitted, kNotSynced, kHeld };

  // root: the news root; counterPath: the unique-number counter ("Count
  // Filename"; "" for the default).
  ZRNewsOutgoing(std::string root, std::string counterPath);

  std::string Folder() const;
  // Writes the entry under a dot-name, synced; its path in *temporary.
  // False (nothing left) when the folder or the file cannot be made.
  [[nodiscard]] bool Prepare(const Entry& entry, std::string* temporary) const;
  // Renames a prepared entry into view and syncs the folder; *path (when
  // given) receives its name in view.
  [[nodiscard]] Committed Commit(const std::string& temporary, std::string* path = nullptr) const;
  // The prepared entries of one post (messageId not empty): under the
  // store's lock, kHeld (every one discarded) when this queue or held(id)
  // holds the id; else all renamed into view (kNotCommitted, nothing in
  // view, when one cannot be) and the folder synced; *paths receives their
  // names in view, in the order given.
  [[nodiscard]] Committed CommitPost(const std::vector<std::string>& temporaries, const std::string& messageId,
                                     const std::function<bool(const std::string&)>& held,
                                     std::vector<std::string>* paths) const;
  static void Discard(const std::string& temporary);

  // A committed entry its upstream took becomes its sent record, renamed
  // without a sync (a crash leaves it an entry, which the upstream refuses
  // as a duplicate when it is offered again); false when it cannot be.
  [[nodiscard]] bool MarkSent(const std::string& path) const;
  // Writes the sent record of a Message-ID (synced); false when it could
  // not be written.
  [[nodiscard]] bool RecordSent(const std::string& messageId) const;
  // Whether a committed entry or a sent record names the Message-ID
  // (octet for octet, as the store's index compares them).
  bool Holds(const std::string& messageId) const;
  // Writes the index afresh from the entries and records in view; false
  // when it cannot (the old one then stays, still naming every one).
  [[nodiscard]] bool Rebuild() const;
  // Rebuilds the index when most of what it names is gone; false when a
  // rebuild failed.
  [[nodiscard]] bool Tidy() const;
  // Removes the sent records whose article is back (back(id) true) or that
  // are older than kSentSeconds; the number removed.
  int ForgetSent(const std::function<bool(const std::string&)>& back) const;

  // The entries' paths in the order the posts came.
  std::vector<std::string> Waiting() const;
  // False when the file cannot be read or is no entry.
  static bool Read(const std::string& path, Entry* entry);
  [[nodiscard]] static bool Remove(const std::string& path);
  // The prepared entries no program committed; the number removed.
  int RemoveAbandoned() const;

  static std::string Format(const Entry& entry);
  // False for text that is no entry: a field missing, a port outside
  // 1..65535, blanks in host or group (or in the optional Id), an article
  // not ending in ".\r\n".
  static bool Parse(std::string_view text, Entry* entry);

 private:
  // The stems the index names for the id (read on first), and how many
  // names it holds in all.
  std::vector<std::string> IndexedStems(const std::string& messageId, size_t* names = nullptr) const;
  // With the store's lock held: the index lines of (id, stem) pairs added.
  bool AddToIndex(const std::string& lines) const;
  // With the store's lock held: Rebuild's work; builds a missing index.
  bool RebuildHeld() const;
  bool EnsureIndex() const;
  bool InView(const std::string& stem) const;
  // Holds without the index: reads the head of every entry and record.
  bool Scan(const std::string& messageId) const;

  std::string m_Root;
  std::string m_CounterPath;
};
