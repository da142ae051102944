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
//   <empty line>
//   <article>               dot-stuffed, its Newsgroups in the upstream's
//                           names, ".\r\n" at its end
//
// Lines end with CR LF. Credentials are never written: the feed takes
// them, and TLS, from the row that names the upstream when it sends.
//
// Writing: Prepare writes an entry under a dot-name in the folder and syncs
// it (before the post is stored or answered); Commit renames it into view,
// never replacing a file, and syncs the folder; Discard removes a prepared
// entry that will not be committed. So an entry is seen whole or not at
// all, and a 240 is never sent for a forward that a crash could lose.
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
// whole). Failures are results; nothing logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZRNewsOutgoing {
 public:
  static constexpr const char* kFolder = ".outgoing";
  static constexpr const char* kType = ".post";
  static constexpr int64_t kAbandonedSeconds = 3600;

  struct Entry {
    std::string host;
    int port = 0;
    std::string group;
    std::string wire;
  };

  // root: the news root; counterPath: the unique-number counter ("Count
  // Filename"; "" for the default).
  ZRNewsOutgoing(std::string root, std::string counterPath);

  std::string Folder() const;
  // Writes the entry under a dot-name, synced; its path in *temporary.
  // False (nothing left) when the folder or the file cannot be made.
  bool Prepare(const Entry& entry, std::string* temporary) const;
  // Renames a prepared entry into view and syncs the folder; false when it
  // could not be renamed (the prepared file is then removed).
  bool Commit(const std::string& temporary) const;
  static void Discard(const std::string& temporary);

  // The entries' paths in the order the posts came.
  std::vector<std::string> Waiting() const;
  // False when the file cannot be read or is no entry.
  static bool Read(const std::string& path, Entry* entry);
  static bool Remove(const std::string& path);
  // The prepared entries no program committed; the number removed.
  int RemoveAbandoned() const;

  static std::string Format(const Entry& entry);
  // False for text that is no entry: a field missing, a port outside
  // 1..65535, blanks in host or group, an article not ending in ".\r\n".
  static bool Parse(std::string_view text, Entry* entry);

 private:
  std::string m_Root;
  std::string m_CounterPath;
};
