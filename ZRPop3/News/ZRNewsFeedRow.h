// ZRNewsFeedRow: one row of the "News Feed" table (NewsFeed.txt) as the
// news feed and the POST forwarding read it: the upstream server (host,
// port, TLS, AUTHINFO user and password), the upstream's group, the local
// target group, the high-water mark and the antivirus switch.
//
// Read copies a row by index or key (the table takes its own lock); an
// SSL cell of "1", "true" or "yes" (any case) means TLS; a port of 0 or
// less means 119 (563 with TLS). FindByTarget gives the first row whose
// Target Group equals a local group's name without case, FindBySource the
// first whose "Feeding Group (source)" equals an upstream group's name
// without case (a reader's follow-up names the groups its article came
// with, which are the upstream's). FindByUpstream gives the row a waiting
// post goes through: the first whose host (without case) and port are the
// post's and whose upstream group is its group, else the first with that
// host and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZRNntpClient.h"

struct ZRNewsFeedRow {
  enum Column : int32_t {
    kHost = 0,
    kPort,
    kSource,
    kTarget,
    kFirst,
    kLast,
    kUser,
    kPassword,
    kSsl,
    kAntiVirus,
  };

  uint32_t key = 0;
  ZRNntpPeer peer;
  std::string source;  // "Feeding Group (source)"
  std::string target;  // "Target Group"
  int64_t last = 0;    // "Last Number", 0 when empty
  bool antiVirus = false;

  // A row with host, source and target group.
  bool Complete() const { return !peer.host.empty() && !source.empty() && !target.empty(); }

  static std::optional<ZRNewsFeedRow> ReadByKey(uint32_t key);
  static std::optional<ZRNewsFeedRow> FindByTarget(const std::string& group);
  static std::optional<ZRNewsFeedRow> FindBySource(const std::string& group);
  static std::optional<ZRNewsFeedRow> FindByUpstream(const std::string& host, int port, const std::string& group);
};
