// The rows of the News Feed table (see ZRNewsFeedRow.h).
#include "ZRNewsFeedRow.h"

#include <strings.h>

#include <cstdlib>

#include "ZRGenericHandlerContext.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"

// Gives nullopt for key 0, without asking the table, or when the row cannot be fetched. A row
// returned may still be incomplete; the lookups below test Complete() themselves.
std::optional<ZRNewsFeedRow> ZRNewsFeedRow::ReadByKey(uint32_t key) {
  ZRNewsFeed& table = ZRTableRegistry::Get<ZRNewsFeed>();
  ZRGenericHandlerContext context;
  ZRGenericItem item;
  if (key == 0 || !table.GetByKey(&context, key, &item, true)) return std::nullopt;
  // The buffer starts zeroed, so a read that writes nothing yields an empty string.
  auto cell = [&](int32_t column) {
    char text[512] = {};
    table.GetByKey(&context, key, column, text, sizeof text, true);
    return std::string(text);
  };
  ZRNewsFeedRow row;
  row.key = key;
  row.peer.host = cell(kHost);
  row.peer.port = table.GetIntByKey(&context, key, kPort, true);
  row.source = cell(kSource);
  row.target = cell(kTarget);
  // Text with no leading number becomes 0, and a negative value is raised to 0.
  row.last = atoll(cell(kLast).c_str());
  if (row.last < 0) row.last = 0;
  row.peer.user = cell(kUser);
  row.peer.password = cell(kPassword);
  std::string ssl = cell(kSsl);
  row.peer.tls = ssl == "1" || strcasecmp(ssl.c_str(), "true") == 0 || strcasecmp(ssl.c_str(), "yes") == 0;
  row.antiVirus = table.GetIntByKey(&context, key, kAntiVirus, true) != 0;
  // Needs peer.tls set first: a port of 0 or less becomes 563 (NNTP over TLS) or 119 (plain).
  if (row.peer.port <= 0) row.peer.port = row.peer.tls ? 563 : 119;
  return row;
}

namespace {

// The first complete row whose column equals the name without case.
std::optional<ZRNewsFeedRow> FindBy(int32_t column, const std::string& group) {
  ZRNewsFeed& table = ZRTableRegistry::Get<ZRNewsFeed>();
  ZRGenericHandlerContext context;
  // A negative row number ends the search; an incomplete match is passed over so that a later one
  // can serve.
  for (int32_t row = table.FindI(&context, column, group.c_str()); row >= 0;
       row = table.NextI(&context, column, group.c_str(), row)) {
    std::optional<ZRNewsFeedRow> found = ZRNewsFeedRow::ReadByKey(table.GetKey(&context, row, true));
    if (found && found->Complete()) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZRNewsFeedRow> ZRNewsFeedRow::FindByTarget(const std::string& group) { return FindBy(kTarget, group); }
std::optional<ZRNewsFeedRow> ZRNewsFeedRow::FindBySource(const std::string& group) { return FindBy(kSource, group); }

// Prefers the row whose source is the group on that host and port; failing that, returns the first
// complete row for the same server, whatever its source.
std::optional<ZRNewsFeedRow> ZRNewsFeedRow::FindByUpstream(const std::string& host, int port, const std::string& group) {
  ZRNewsFeed& table = ZRTableRegistry::Get<ZRNewsFeed>();
  ZRGenericHandlerContext context;
  std::optional<ZRNewsFeedRow> sameServer;
  for (int32_t i = 0; i < table.GetCount(&context); ++i) {
    std::optional<ZRNewsFeedRow> row = ReadByKey(table.GetKey(&context, i, true));
    // Compares the port after ReadByKey's default: a row stored with port 0 and no TLS matches
    // 119.
    if (!row || !row->Complete() || row->peer.port != port || strcasecmp(row->peer.host.c_str(), host.c_str()) != 0)
      continue;
    if (strcasecmp(row->source.c_str(), group.c_str()) == 0) return row;
    // Kept only once, while the scan goes on for an exact source match.
    if (!sameServer) sameServer = row;
  }
  return sameServer;
}
