// A web session's cell in the users table: never the id itself, and an id
// counts only for the front end that issued it; one cell keeps several
// sessions of both front ends, each with its own last use, and reads the
// one session of a cell written before as one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ZRWebFormToken.h"
#include "ZRWebSession.h"

namespace {

using Issuer = ZRWebSession::Issuer;

TEST(ZRWebSession, ACellHoldsNeitherTheIdNorItsTokenAndCountsOnlyForItsIssuer) {
  std::string id = ZRWebSession::NewId();
  ASSERT_TRUE(ZRWebSession::IsId(id));
  for (Issuer issuer : {Issuer::kWebMail, Issuer::kWebHost}) {
    Issuer other = issuer == Issuer::kWebMail ? Issuer::kWebHost : Issuer::kWebMail;
    std::string cell = ZRWebSession::Cell(issuer, id);
    EXPECT_EQ(cell.find(id), std::string::npos) << cell;
    EXPECT_EQ(cell.find(ZRWebFormToken::For(id)), std::string::npos) << cell;
    EXPECT_TRUE(ZRWebSession::Holds(cell, issuer, id));
    EXPECT_TRUE(ZRWebSession::IssuedBy(cell, issuer));
    EXPECT_FALSE(ZRWebSession::IssuedBy(cell, other));
    // The other front end's id, or this one's cell taken as an id, signs
    // in nowhere.
    EXPECT_FALSE(ZRWebSession::Holds(cell, other, id));
    EXPECT_FALSE(ZRWebSession::Holds(cell, issuer, ZRWebSession::NewId()));
    EXPECT_FALSE(ZRWebSession::Holds(id, issuer, id));
    EXPECT_FALSE(ZRWebSession::Holds(cell, issuer, cell));
    EXPECT_FALSE(ZRWebSession::Holds("", issuer, ""));
  }
  // Ids are random: a hundred of them are a hundred.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.insert(ZRWebSession::NewId());
  EXPECT_EQ(ids.size(), 100u);
  for (const char* bad : {"", "0123456789abcde", "0123456789abcdeg", "0123456789abcdef:", "web:0123456789abcdef"})
    EXPECT_FALSE(ZRWebSession::IsId(bad)) << bad;
  EXPECT_TRUE(ZRWebSession::IsId("0123456789ABCDEF"));
}

TEST(ZRWebSession, ACellKeepsSeveralSessionsOfBothFrontEndsEachWithItsLastUse) {
  std::string a = ZRWebSession::NewId(), b = ZRWebSession::NewId(), c = ZRWebSession::NewId();
  // A cell of one session, as written before: its time is the Session
  // Time cell's.
  std::string one = ZRWebSession::Cell(Issuer::kWebMail, a);
  EXPECT_EQ(ZRWebSession::LastUse(one, 1000, Issuer::kWebMail, a), 1000);
  EXPECT_EQ(ZRWebSession::LastUse(one, 1000, Issuer::kWebHost, a), -1);
  EXPECT_EQ(ZRWebSession::LastUse(one, 1000, Issuer::kWebMail, b), -1);

  std::vector<ZRWebSession::Entry> entries = ZRWebSession::Entries(one, 1000);
  entries.push_back({ZRWebSession::Cell(Issuer::kWebMail, b), 1100});
  entries.push_back({ZRWebSession::Cell(Issuer::kWebHost, c), 1050});
  std::string cell = ZRWebSession::CellOf(entries);
  EXPECT_EQ(ZRWebSession::NewestOf(entries), 1100);
  for (const std::string& id : {a, b, c}) EXPECT_EQ(cell.find(id), std::string::npos) << cell;
  // Each keeps its own time, whatever the Session Time cell says.
  EXPECT_EQ(ZRWebSession::LastUse(cell, 0, Issuer::kWebMail, a), 1000);
  EXPECT_EQ(ZRWebSession::LastUse(cell, 0, Issuer::kWebMail, b), 1100);
  EXPECT_EQ(ZRWebSession::LastUse(cell, 0, Issuer::kWebHost, c), 1050);
  EXPECT_EQ(ZRWebSession::LastUse(cell, 0, Issuer::kWebMail, c), -1);
  // Words of no entry's form are left out, the others read.
  EXPECT_EQ(ZRWebSession::Entries("junk " + cell + " web:zz@5 webmail:" + a + "@1", 0).size(), 3u);
  EXPECT_EQ(ZRWebSession::LastUse(a + " " + cell, 0, Issuer::kWebMail, a), 1000);

  // Pruned: idle past the life time, then beyond the newest kPerFrontEnd
  // of each front end; the other front end's sessions are not counted.
  std::vector<ZRWebSession::Entry> many;
  for (int i = 0; i < 12; ++i)
    many.push_back({ZRWebSession::Cell(Issuer::kWebMail, ZRWebSession::NewId()), 2000 + i});
  many.push_back({ZRWebSession::Cell(Issuer::kWebHost, ZRWebSession::NewId()), 1000});
  many.push_back({ZRWebSession::Cell(Issuer::kWebHost, ZRWebSession::NewId()), 1500});
  std::vector<ZRWebSession::Entry> kept = many;
  ZRWebSession::Prune(&kept, 2100, 120);
  ASSERT_EQ(kept.size(), ZRWebSession::kPerFrontEnd);
  for (const ZRWebSession::Entry& e : kept) EXPECT_GE(e.time, 2004) << "the most recently used stay";
  kept = many;
  ZRWebSession::Prune(&kept, 1600, 1000);
  EXPECT_EQ(kept.size(), ZRWebSession::kPerFrontEnd + 2);
}

}  // namespace
