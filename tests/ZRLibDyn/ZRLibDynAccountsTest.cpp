// Accounts and web sessions: a session bound to its user's row, kept there
// only as the web host's cell of it (ZRWebSession), ended by idleness, by
// logout, by a disabled row and by a password change; the administrator by
// name; a password change that saves the table without losing anyone's
// session or anyone else's rows, and tells a failed password check apart.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "ZRGenericHandlerContext.h"
#include "ZRLibDynTestSupport.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableRegistry.h"
#include "ZRWebSession.h"

namespace {

// The Session ID cell of the user's row.
std::string CellOf(const char* user) {
  ZRGenericHandlerContext context;
  auto& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  int32_t row = users.FindI(&context, 0, user);
  return row < 0 ? "" : users.Get(&context, row, 4);
}

// Signs the user in as the request handler does: the check, then a fresh
// id registered for the row; the id.
std::string SignIn(const char* user, const char* password) {
  if (!CheckUserPassword(user, password)) return "";
  std::string id = ZRWebSession::NewId();
  RegisterSession(user, id.c_str());
  return id;
}

struct ClockReset {
  ~ClockReset() { zr::sys::ClearNow(); }
};

TEST(ZRLibDynAccounts, ASessionCountsOnlyForItsUsersEnabledRowWhileInUse) {
  zr::test::StartWebLibrary();
  ClockReset reset;
  zr::sys::SetNow(1800000000);
  std::string alice = SignIn("alice", "alice-pw");
  ASSERT_EQ(alice.size(), 16u);
  EXPECT_EQ(alice.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string bob = SignIn("bob", "bob-pw");
  ASSERT_NE(bob, alice);
  // The table holds the web host's cell of the id, never the id: the
  // mail-access service's cell of the same id, or the id itself written
  // into the row, signs nobody in here.
  std::string cell = CellOf("alice");
  EXPECT_TRUE(ZRWebSession::IssuedBy(cell, ZRWebSession::Issuer::kWebHost)) << cell;
  EXPECT_EQ(cell.find(alice), std::string::npos);

  struct Case {
    const char* user;
    std::string id;
    int found;
  } cases[] = {
      {"alice", alice, 1},
      {"ALICE", alice, 1},
      {"bob", alice, 0},
      {"ADMINISTRATOR", alice, 0},
      {"", alice, 0},
      {"alice", "", 0},
      {"alice", alice.substr(0, 15), 0},
      {"alice", alice + "0", 0},
      {"alice", "zzzzzzzzzzzzzzzz", 0},
      {"nobody", alice, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindSession(c.user, c.id.c_str()), c.found) << c.user << " " << c.id;
  EXPECT_EQ(RefreshSession("bob", alice.c_str()), 0);
  {
    ZRGenericHandlerContext context;
    auto& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
    uint32_t key = users.GetKey(&context, users.FindI(&context, 0, "bob"), true);
    for (const std::string& planted :
         {ZRWebSession::Cell(ZRWebSession::Issuer::kWebMail, bob), bob, std::string("web:") + bob}) {
      users.SetByKey(&context, key, 4, planted.c_str(), true);
      EXPECT_EQ(FindSession("bob", bob.c_str()), 0) << planted;
    }
    users.SetByKey(&context, key, 4, ZRWebSession::Cell(ZRWebSession::Issuer::kWebHost, bob).c_str(), true);
    EXPECT_EQ(FindSession("bob", bob.c_str()), 1);
  }
  // A name typed with blanks around it is the name.
  EXPECT_EQ(FindSession(" alice\t", alice.c_str()), 1);

  // Idleness: valid up to t + 119 with the default 120 s, and each use
  // moves t.
  zr::sys::SetNow(1800000000 + 119);
  EXPECT_EQ(FindSession("alice", alice.c_str()), 1);
  EXPECT_EQ(RefreshSession("alice", alice.c_str()), 1);
  zr::sys::SetNow(1800000000 + 119 + 119);
  EXPECT_EQ(FindSession("alice", alice.c_str()), 1);
  zr::sys::SetNow(1800000000 + 119 + 120);
  EXPECT_EQ(FindSession("alice", alice.c_str()), 0);
  EXPECT_EQ(FindSession("bob", bob.c_str()), 0);

  // Logout ends the session at once.
  std::string again = SignIn("alice", "alice-pw");
  EXPECT_EQ(FindSession("alice", again.c_str()), 1);
  EXPECT_EQ(RegisterSession("alice", ""), 1);
  EXPECT_EQ(FindSession("alice", again.c_str()), 0);
  EXPECT_EQ(RegisterSession("nobody", "0123456789abcdef"), 1);
}

TEST(ZRLibDynAccounts, ASecondSignInKeepsTheFirstAndASignOutEndsItsOwnAlone) {
  zr::test::StartWebLibrary();
  ClockReset reset;
  zr::sys::SetNow(1800000000);
  std::string desktop = SignIn("bob", "bob-pw");
  zr::sys::SetNow(1800000010);
  std::string phone = SignIn("BOB", "bob-pw");
  // The other front end's session of the same row stays too.
  {
    ZRGenericHandlerContext context;
    auto& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
    uint32_t key = users.GetKey(&context, users.FindI(&context, 0, "bob"), true);
    ASSERT_TRUE(ZRWebSession::Open(users, &context, key, ZRWebSession::Issuer::kWebMail, desktop));
  }
  EXPECT_EQ(FindSession("bob", desktop.c_str()), 1);
  EXPECT_EQ(FindSession("bob", phone.c_str()), 1);
  // Each has its own last use: the desktop idle, the phone in use.
  zr::sys::SetNow(1800000000 + 115);
  EXPECT_EQ(RefreshSession("bob", phone.c_str()), 1);
  zr::sys::SetNow(1800000000 + 125);
  EXPECT_EQ(FindSession("bob", desktop.c_str()), 0);
  EXPECT_EQ(FindSession("bob", phone.c_str()), 1);
  std::string third = SignIn("bob", "bob-pw");
  EXPECT_EQ(EndSession("bob", third.c_str()), 1);
  EXPECT_EQ(FindSession("bob", third.c_str()), 0);
  EXPECT_EQ(FindSession("bob", phone.c_str()), 1) << "a sign-out ends its own session alone";
  EXPECT_NE(CellOf("bob").find("webmail:"), std::string::npos) << CellOf("bob");
  // Only the newest sessions of a front end are kept.
  std::string first = SignIn("bob", "bob-pw");
  for (size_t i = 0; i < ZRWebSession::kPerFrontEnd; ++i) SignIn("bob", "bob-pw");
  EXPECT_EQ(FindSession("bob", first.c_str()), 0);
  EXPECT_EQ(RegisterSession("bob", ""), 1);
  EXPECT_EQ(FindSession("bob", phone.c_str()), 0);
  EXPECT_EQ(CellOf("bob"), "");
}

TEST(ZRLibDynAccounts, DisabledUsersAndTheAdministrator) {
  zr::test::StartWebLibrary();
  EXPECT_EQ(CheckUserPassword("erin", "erin-pw"), 0);
  EXPECT_EQ(RegisterSession("erin", "0123456789abcdef"), 1);
  EXPECT_EQ(FindSession("erin", "0123456789abcdef"), 0) << "a disabled row holds no session";
  EXPECT_EQ(CheckUserPassword("alice", ""), 0);
  EXPECT_EQ(CheckUserPassword("alice", "wrong"), 0);

  EXPECT_EQ(CheckAdministrator("administrator"), 1);
  EXPECT_EQ(CheckAdministrator("alice"), 0);
  EXPECT_EQ(CheckAdministrator(""), 0);
  char id[64] = {};
  EXPECT_EQ(CheckUserAdmin("alice", "alice-pw", id, sizeof id), 0);
  EXPECT_EQ(CheckUserAdmin("Administrator", "admin-pw", id, sizeof id), 1);
  EXPECT_EQ(strlen(id), 16u);
  EXPECT_EQ(FindSession("ADMINISTRATOR", id), 1);
  EXPECT_EQ(CellOf("ADMINISTRATOR").find(id), std::string::npos);
  EXPECT_EQ(CheckUserPassword(" alice ", "alice-pw"), 1);
  EXPECT_EQ(CheckAdministrator(" administrator"), 1);
}

TEST(ZRLibDynAccounts, APasswordChangeSavesEndsTheUsersSessionsAndKeepsOthers) {
  zr::test::StartWebLibrary();
  std::string file = zr::test::ConfigFile("LocalPop3Users.txt");
  std::string before = zr::test::ReadFile(file);
  struct Refused {
    const char* user;
    const char* old;
    const char* fresh;
    const char* confirm;
  } refused[] = {
      {"", "dave-pw", "new-pw", "new-pw"},
      {"Dave", "dave-pw", "", ""},
      {"Dave", "dave-pw", "new-pw", "other"},
      {"Dave", "wrong", "new-pw", "new-pw"},
      {"nobody", "x", "new-pw", "new-pw"},
  };
  for (const Refused& r : refused) EXPECT_EQ(ChangeUserPassword(r.user, r.old, r.fresh, r.confirm), 0) << r.user;
  EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing saved";
  // Only the refusals that checked a password count as a failed check, a
  // wrong user and a wrong password alike.
  const int checked[] = {0, 0, 0, -1, -1};
  for (size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(ChangeUserPasswordChecked(refused[i].user, refused[i].old, refused[i].fresh, refused[i].confirm),
              checked[i])
        << refused[i].user;
  EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing saved";

  std::string alice = SignIn("alice", "alice-pw");
  std::string dave = SignIn("Dave", "dave-pw");
  // Another program adds a user meanwhile: the change keeps that row.
  zr::test::WriteFile(file + ".tmp", before + "gina|gina-pw|gina|0||0|0|0||\r\n");
  ASSERT_EQ(rename((file + ".tmp").c_str(), file.c_str()), 0);

  EXPECT_EQ(ChangeUserPasswordChecked(" dave ", "dave-pw", "Dave's new pw", "Dave's new pw"), 1);
  EXPECT_EQ(CheckUserPassword("Dave", "dave-pw"), 0);
  EXPECT_EQ(CheckUserPassword("Dave", "Dave's new pw"), 1);
  EXPECT_EQ(FindSession("Dave", dave.c_str()), 0) << "the new password ends the old sessions";
  EXPECT_EQ(FindSession("alice", alice.c_str()), 1) << "other users stay signed in";
  EXPECT_EQ(CheckUserPassword("gina", "gina-pw"), 1) << "the row another program added is kept";
  std::string saved = zr::test::ReadFile(file);
  EXPECT_NE(saved.find("gina|"), std::string::npos);
  EXPECT_EQ(saved.find("Dave's new pw"), std::string::npos) << "the file holds the password scrambled";

  // An explicit reload from the file drops what lived only in memory.
  std::string frank = SignIn("frank", "frank-pw");
  EXPECT_EQ(FindSession("frank", frank.c_str()), 1);
  ReLoadPU();
  EXPECT_EQ(FindSession("frank", frank.c_str()), 0);
}

TEST(ZRLibDynAccounts, CryptTextScramblesLikeTheTableColumns) {
  zr::test::StartWebLibrary();
  char buffer[128] = {};
  int length = CryptText("secret", buffer, sizeof buffer);
  EXPECT_GT(length, 0);
  EXPECT_EQ(length, int(strlen(buffer)));
  EXPECT_STRNE(buffer, "secret");
  EXPECT_EQ(CryptText("secret", buffer, 0), 0);
}

}  // namespace
