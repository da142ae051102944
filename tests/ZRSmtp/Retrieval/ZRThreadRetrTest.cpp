// The work orders of a retrieval pass: one per server (host and port)
// whatever the rows' order, each account once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRThreadRetr.h"

namespace {

ZRThreadRetr::Account Row(const char* mailbox, const char* host, const char* user, int port = 110,
                          bool implicitTls = false) {
  ZRThreadRetr::Account a;
  a.implicitTls = implicitTls;
  a.mailbox = mailbox;
  a.host = host;
  a.user = user;
  a.port = port;
  return a;
}

// "host:port: mailbox/user:port, ..." per order.
std::vector<std::string> Shown(const std::vector<ZRThreadRetr::WorkOrder>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) {
    std::string line = o.host + ":" + std::to_string(o.port) + ":";
    for (const auto& a : o.accounts) line += " " + a.mailbox + "/" + a.user + ":" + std::to_string(a.port);
    out.push_back(line);
  }
  return out;
}

TEST(ZRThreadRetr, OneWorkOrderPerServerWhateverTheRowOrder) {
  const struct {
    const char* what;
    std::vector<ZRThreadRetr::Account> rows;
    std::vector<std::string> orders;
  } cases[] = {
      {"rows sorted by mailbox split a host",
       {Row("bob", "10.9.9.1", "b"), Row("carol", "10.9.9.1", "c"), Row("dave", "10.9.9.2", "d"),
        Row("erin", "10.9.9.1", "e")},
       {"10.9.9.1:110: bob/b:110 carol/c:110 erin/e:110", "10.9.9.2:110: dave/d:110"}},
      {"a host in other letters is the same host",
       {Row("bob", "Pop.Example.TEST", "b"), Row("ann", "other.test", "a"), Row("carol", "pop.example.test", "c")},
       {"Pop.Example.TEST:110: bob/b:110 carol/c:110", "other.test:110: ann/a:110"}},
      {"a repeated account is collected once",
       {Row("bob", "h", "b"), Row("carol", "h", "c"), Row("BOB", "H", "b")},
       {"h:110: bob/b:110 carol/c:110"}},
      {"one user into two mailboxes is two accounts",
       {Row("bob", "h", "b"), Row("ann", "h", "b")},
       {"h:110: bob/b:110 ann/b:110"}},
      {"two ports of one host are two servers, each with its own order",
       {Row("bob", "h", "b"), Row("bob", "h", "b", 995), Row("ann", "H", "a"), Row("cy", "h", "c", 995)},
       {"h:110: bob/b:110 ann/a:110", "h:995: bob/b:995 cy/c:995"}},
      {"rows without a host are left out", {Row("bob", "", "b"), Row("ann", "h", "a")}, {"h:110: ann/a:110"}},
      {"no rows", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(ZRThreadRetr::WorkOrders(c.rows)), c.orders) << c.what;
}

TEST(ZRThreadRetr, OneAccountTakesOverEachListKeptUnderAnEarlierName) {
  // owners: "P" takes the list per port, "O" the one before ports, "-" none.
  const struct {
    const char* what;
    std::vector<ZRThreadRetr::Account> rows;
    std::vector<std::string> owners;
  } cases[] = {
      {"a single account, whatever its port", {Row("bob", "h", "b", 1110)}, {"PO"}},
      {"the list before ports: the standard port before the first row",
       {Row("bob", "h", "b", 2110), Row("bob", "H", "b", 110)}, {"P", "PO"}},
      {"995 is standard with implicit TLS only",
       {Row("bob", "h", "b", 995), Row("bob", "h", "b", 995, true)}, {"P", "O"}},
      {"no standard port: the first row", {Row("bob", "h", "b", 2110), Row("bob", "h", "b", 3110)}, {"PO", "P"}},
      {"logins the filter made one name: the first row takes the shared list",
       {Row("bob", "h", "a_b"), Row("bob", "h", "a/b"), Row("bob", "h", "a\\b", 995), Row("bob", "h", "A_B")},
       {"PO", "O", "PO", "PO"}},
      {"other users, hosts and mailboxes have lists of their own",
       {Row("bob", "h", "b", 2110), Row("bob", "h", "c", 2110), Row("bob", "g", "b", 2110),
        Row("ann", "h", "b", 2110), Row("BOB", "h", "b", 110)},
       {"P", "PO", "PO", "PO", "PO"}},
  };
  for (const auto& c : cases) {
    std::vector<ZRThreadRetr::Account> rows = c.rows;
    ZRThreadRetr::MarkOldListOwners(&rows);
    std::vector<std::string> owners;
    for (const auto& a : rows) {
      std::string mark = std::string(a.takesPortList ? "P" : "") + (a.takesOldList ? "O" : "");
      owners.push_back(mark.empty() ? "-" : mark);
    }
    EXPECT_EQ(owners, c.owners) << c.what;
  }
}

}  // namespace
