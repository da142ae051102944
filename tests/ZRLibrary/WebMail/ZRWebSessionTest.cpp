// A web session's cell in the users table: never the id itself, and an id
// counts only for the front end that issued it.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
