// The login checks of the accounts table: the RFC examples of APOP,
// CRAM-MD5 and DIGEST-MD5 against a table read from its file (password
// scrambled there), the refusals, the plain and directory decision table,
// and passwords kept out of every log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "ZRDomainAuthenticator.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRRtlMd5.h"
#include "ZRTableTestSupport.h"

using namespace zr::test;

namespace {

const char* kDigestChallenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
const char* kDigestResponse =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
    "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";

// A directory that records its calls and answers as told.
class FakeDirectory : public ZRDomainAuthenticator {
 public:
  bool answer = false;
  int calls = 0;
  std::string lastUser;
  bool Authenticate(const char* user, const char*, const char*, const char*, const char*) override {
    ++calls;
    lastUser = user;
    return answer;
  }
};

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows go through the file: scrambled there, plain in memory.
    std::string folder = MakeTempDir("users");
    m_Path = folder + "/LocalPop3Users.txt";
    ZRLocalUsersPop3 writer;
    const std::vector<std::vector<const char*>> rows = {
        {"tim", "tanstaaftanstaaf", "tim", "0", "", "", "0"},
        {"mrose", "tanstaaf", "mrose", "0", "", "", "0"},
        {"chris", "secret", "chris", "0", "", "", "0"},
        {"off", "offpass-4411", "off", "0", "", "", "1"},
        {"two", "firstpass-5512", "two", "0", "", "", "1"},
        {"other", "otherpass-6614", "other", "0", "", "", "2"},
    };
    for (const auto& r : rows)
      writer.Add(&m_Context, {r[0], r[1], r[2], r[3], r[4], r[5], r[6]}, false);
    ASSERT_TRUE(writer.Save(&m_Context, m_Path.c_str()));
    std::string file = ReadFile(m_Path);
    for (const char* secret : {"tanstaaf", "secret", "offpass", "firstpass", "secondpass", "otherpass"})
      EXPECT_FALSE(Contains(file, secret)) << secret << " in the clear";
    ASSERT_TRUE(m_Table.LoadFromFile(&m_Context, m_Path.c_str(), nullptr));
    ASSERT_EQ(m_Table.GetCount(), 6);
    // A second row of one user: a saved file holds one row a name (the
    // table is unique on it), the memory may hold more.
    m_Table.Add(&m_Context, {"two", "secondpass-5513", "two", "0", "", "", "0"}, false);
    ZRSetDomainAuthenticator(&m_Directory);
  }
  void TearDown() override {
    ZRSetDomainAuthenticator(nullptr);
    ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
    pop3.m_ActiveDirectoryAuthentication = 0;
    pop3.m_ActiveDirectoryAuthenticationWithOva = 1;
    pop3.m_ActiveDirectoryAuthenticationRestricted = 1;
  }
  bool Digest(const char* challenge, const std::string& response, std::string* rspauth = nullptr,
              std::string* user = nullptr) {
    char output[64];
    bool ok = m_Table.CheckUserDigestMD5(&m_Context, challenge, response.c_str(), output, sizeof(output), user);
    if (rspauth) *rspauth = output;
    return ok;
  }

  std::string m_Path;
  ZRLocalUsersPop3 m_Table;
  ZRGenericHandlerContext m_Context;
  FakeDirectory m_Directory;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST_F(UsersTest, RfcExamplesPass) {
  // RFC 2195.
  const char* cram = "<1896.697170952@postoffice.reston.mci.net>";
  EXPECT_TRUE(m_Table.CheckUserCRAMMD5(&m_Context, "tim", cram, "b913a602c7eda7a495b4e6e7334d3890"));
  EXPECT_TRUE(m_Table.CheckUserCRAMMD5(&m_Context, "TIM", cram, "b913a602c7eda7a495b4e6e7334d3890"));
  EXPECT_FALSE(m_Table.CheckUserCRAMMD5(&m_Context, "tim", cram, "b913a602c7eda7a495b4e6e7334d3891"));
  EXPECT_FALSE(m_Table.CheckUserCRAMMD5(&m_Context, "nobody", cram, "b913a602c7eda7a495b4e6e7334d3890"));
  char output[33];
  EXPECT_TRUE(m_Table.CalcUserCRAMMD5(&m_Context, "tim", "tanstaaftanstaaf", cram, output, sizeof(output)));
  EXPECT_STREQ(output, "b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_TRUE(m_Table.CalcUserCRAMMD5(&m_Context, "tim", "tanstaaftanstaaf", cram, output, 9));
  EXPECT_STREQ(output, "b913a602");
  // RFC 1939.
  EXPECT_TRUE(m_Table.CheckUserMD5(&m_Context, "mrose", "<1896.697170952@dbc.mtview.ca.us>",
                                   "c4c9334bac560ecc979e58001b3e22fb"));
  EXPECT_FALSE(m_Table.CheckUserMD5(&m_Context, "mrose", "<1896.697170953@dbc.mtview.ca.us>",
                                    "c4c9334bac560ecc979e58001b3e22fb"));
  // RFC 2831.
  std::string rspauth, user;
  EXPECT_TRUE(Digest(kDigestChallenge, kDigestResponse, &rspauth, &user));
  EXPECT_EQ(rspauth, "ea40f60335c427b5527b84dbabcdfffd");
  EXPECT_EQ(user, "chris");
  // Blanks after the commas (RFC 2831's #rule) are fine.
  std::string spaced = kDigestResponse;
  for (size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at += 2) spaced.insert(at + 1, " ");
  EXPECT_TRUE(Digest(kDigestChallenge, spaced));
}

TEST_F(UsersTest, ApopDigestsTheWholeLongText) {
  std::string stamp = "<" + std::string(118, 's') + ">";  // 120 characters
  std::string longPassword(200, 'p');
  uint32_t key = m_Table.Add(&m_Context, {"long", longPassword.c_str(), "long", "0", "", "", "0"}, false);
  ASSERT_NE(key, 0u);
  // md5(stamp + password), computed whole (not cut at 127 characters).
  char expected[33];
  MD5_Hash((stamp + longPassword).c_str(), 0, nullptr, 0, expected, sizeof(expected));
  EXPECT_TRUE(m_Table.CheckUserMD5(&m_Context, "long", stamp.c_str(), expected));
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "long", longPassword.c_str()));
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "long", longPassword.substr(0, 127).c_str()));
}

// A reload after another program wrote the file (the table editor's Save in
// the web front end) takes the file's rows but keeps the web sessions this
// program holds, whatever the file's session columns say: a Save elsewhere
// neither ends nor replaces a live session here.
TEST_F(UsersTest, AReloadKeepsTheSessionsThisProgramHolds) {
  using U = ZRLocalUsersPop3;
  m_Table.SetFilePath(m_Path);
  auto keyOf = [](ZRLocalUsersPop3& table, ZRGenericHandlerContext* context, const char* user) {
    int32_t row = table.FindI(context, U::kColumnUser, user);
    return row < 0 ? 0u : table.GetKey(context, row, true);
  };
  uint32_t chris = keyOf(m_Table, &m_Context, "chris");
  ASSERT_NE(chris, 0u);
  m_Table.SetByKey(&m_Context, chris, U::kColumnSessionId, "0123456789abcdef", true);
  m_Table.SetTimeByKey(&m_Context, chris, U::kColumnSessionTime, 1800000000, true);

  // The other program: a new user, and other values in chris's session
  // columns (an old id, or one typed into a form).
  ZRGenericHandlerContext otherContext;
  ZRLocalUsersPop3 other;
  ASSERT_TRUE(other.LoadFromFile(&otherContext, m_Path.c_str(), nullptr));
  other.Add(&otherContext, {"newcomer", "newcomer-pw", "newcomer", "0", "", "", "0"}, false);
  other.SetByKey(&otherContext, keyOf(other, &otherContext, "chris"), U::kColumnSessionId, "fedcba9876543210", false);
  ASSERT_TRUE(other.Save(&otherContext, m_Path.c_str()));

  ASSERT_TRUE(m_Table.Reload(&m_Context));
  EXPECT_GE(m_Table.FindI(&m_Context, U::kColumnUser, "newcomer"), 0);
  int32_t row = m_Table.FindI(&m_Context, U::kColumnUser, "chris");
  ASSERT_GE(row, 0);
  EXPECT_EQ(m_Table.Get(&m_Context, row, U::kColumnSessionId), "0123456789abcdef");
  EXPECT_EQ(m_Table.GetTime(&m_Context, row, U::kColumnSessionTime), 1800000000);
  EXPECT_FALSE(m_Table.IsModified()) << "only what lives in memory differs from the file";
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "newcomer", "newcomer-pw"));
}

TEST_F(UsersTest, DigestRefusals) {
  std::string rspauth = "set";
  // Two usernames, the second one's response valid: the session would log
  // in as the first.
  std::string twice = Replace(kDigestResponse, "username=\"chris\"", "username=\"tim\",username=\"chris\"");
  EXPECT_FALSE(Digest(kDigestChallenge, twice, &rspauth));
  EXPECT_EQ(rspauth, "") << "no rspauth for a refused response";
  EXPECT_FALSE(Digest(kDigestChallenge, std::string(kDigestResponse) + ",qop=auth"));
  // A nonce or realm that is not the challenge's: a replay.
  EXPECT_FALSE(Digest("realm=\"elwood.innosoft.com\",nonce=\"fresh-nonce\",qop=\"auth\"", kDigestResponse));
  EXPECT_FALSE(Digest("realm=\"other.example\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\"", kDigestResponse));
  EXPECT_TRUE(Digest("realm=\"other.example\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\"",
                     kDigestResponse))
      << "one of the challenge's realms";
  EXPECT_FALSE(Digest("nonce=\"OA6MG9tEQGm2hh\"", kDigestResponse)) << "no realm offered, one used";
  EXPECT_FALSE(Digest(kDigestChallenge, Replace(kDigestResponse, "d388dad9", "d388dad8")));
  EXPECT_FALSE(Digest(kDigestChallenge, "username=\"chris"));
  // A missing directive is logged by name and refuses.
  EXPECT_FALSE(Digest(kDigestChallenge, Replace(kDigestResponse, "cnonce=\"OA6MHXh6VqTrRk\",", "")));
  EXPECT_TRUE(Contains(DailyLog(), "LCP: CNonce Not FOUND"));
  // Disabled 1 refuses, here too.
  uint32_t key = m_Table.GetKey(&m_Context, m_Table.FindI(&m_Context, 0, "chris"), false);
  ASSERT_NE(key, 0u);
  m_Table.SetByKey(&m_Context, key, 6, "1", false);
  EXPECT_FALSE(Digest(kDigestChallenge, kDigestResponse));
}

TEST_F(UsersTest, DisabledOneRefusesEveryMechanism) {
  const char* cram = "<1@x>";
  char digest[33];
  m_Table.CalcUserCRAMMD5(&m_Context, "off", "offpass-4411", cram, digest, sizeof(digest));
  EXPECT_FALSE(m_Table.CheckUserCRAMMD5(&m_Context, "off", cram, digest));
  MD5_Hash("<1@x>offpass-4411", 0, nullptr, 0, digest, sizeof(digest));
  EXPECT_FALSE(m_Table.CheckUserMD5(&m_Context, "off", "<1@x>", digest));
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "off", "offpass-4411"));
  // The first of two rows disabled: no mechanism lets the user in.
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "two", "secondpass-5513"));
  m_Table.CalcUserCRAMMD5(&m_Context, "two", "firstpass-5512", cram, digest, sizeof(digest));
  EXPECT_FALSE(m_Table.CheckUserCRAMMD5(&m_Context, "two", cram, digest));
  // Disabled 2 does not disable.
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "OTHER", "otherpass-6614"));
  m_Table.CalcUserCRAMMD5(&m_Context, "other", "otherpass-6614", cram, digest, sizeof(digest));
  EXPECT_TRUE(m_Table.CheckUserCRAMMD5(&m_Context, "other", cram, digest));
}

TEST_F(UsersTest, PlainAndDirectoryDecisionTable) {
  const struct {
    bool domain;
    bool withTable;   // "Active Directory Authentication With Ova"
    bool restricted;  // "Active Directory Authentication Restricted"
    const char* user;
    const char* password;
    bool directory;  // what the directory answers
    bool ok;
    bool asked;
  } cases[] = {
      {false, true, true, "tim", "tanstaaftanstaaf", true, true, false},
      {false, true, true, "tim", "wrong", true, false, false},
      {false, true, true, "nobody", "x", true, false, false},
      {true, true, true, "tim", "tanstaaftanstaaf", false, true, false},
      {true, true, true, "tim", "domainpass", true, true, true},
      {true, true, true, "tim", "domainpass", false, false, true},
      {true, false, true, "tim", "tanstaaftanstaaf", false, false, true},
      {true, false, true, "tim", "tanstaaftanstaaf", true, true, true},
      {true, true, true, "nobody", "domainpass", true, false, false},
      {true, true, false, "nobody", "domainpass", true, true, true},
      {true, true, true, "off", "domainpass", true, false, false},
      {true, true, false, "off", "domainpass", true, false, false},
      {true, true, false, "two", "domainpass", true, false, false},
      // An empty password never reaches the directory (an anonymous bind).
      {true, true, false, "nobody", "", true, false, false},
      {true, true, false, "bad\nname", "domainpass", true, false, false},
  };
  ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(++n));
    pop3.m_ActiveDirectoryAuthentication = c.domain;
    pop3.m_ActiveDirectoryAuthenticationWithOva = c.withTable;
    pop3.m_ActiveDirectoryAuthenticationRestricted = c.restricted;
    m_Directory.answer = c.directory;
    m_Directory.calls = 0;
    EXPECT_EQ(m_Table.CheckUserAndPassword(&m_Context, c.user, c.password), c.ok);
    EXPECT_EQ(m_Directory.calls > 0, c.asked);
  }
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, nullptr, "x"));
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "tim", nullptr));
}

TEST_F(UsersTest, NoPasswordReachesALogOrTrace) {
  ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  pop3.m_EnableSocketDebug = 2;
  pop3.m_MailDebugEnable = 1;
  ZRGlobalSmtp::GetInstance()->m_MailDebugEnable = 1;
  pop3.m_ActiveDirectoryAuthentication = 1;
  pop3.m_ActiveDirectoryAuthenticationWithOva = 0;
  pop3.m_ActiveDirectoryAuthenticationRestricted = 0;
  const std::string secret = "Unique-Secret-8837";
  m_Table.CheckUserAndPassword(&m_Context, "tim", secret.c_str());
  m_Table.CheckUserAndPassword(&m_Context, "off", secret.c_str());
  char digest[33];
  m_Table.CalcUserCRAMMD5(&m_Context, "tim", secret.c_str(), "<c@x>", digest, sizeof(digest));
  m_Table.CheckUserCRAMMD5(&m_Context, "tim", "<c@x>", digest);
  m_Table.CheckUserMD5(&m_Context, "tim", "<c@x>", digest);
  Digest(kDigestChallenge, Replace(kDigestResponse, "chris", secret));
  Digest(kDigestChallenge, "username=\"" + secret + "\",username=\"x\"");
  Digest(kDigestChallenge, "realm=\"" + secret + "\"");
  pop3.m_EnableSocketDebug = 0;
  // Every file the process wrote under its folders: logs, traces, journals.
  std::vector<std::string> pending = {Home(), SysRoot()};
  int files = 0;
  while (!pending.empty()) {
    std::string dir = pending.back();
    pending.pop_back();
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      if (e->d_type == DT_DIR) {
        pending.push_back(path);
      } else if (name.find(".log") != std::string::npos) {
        ++files;
        std::string text = ReadFile(path);
        EXPECT_FALSE(Contains(text, secret)) << path;
        EXPECT_FALSE(Contains(text, "tanstaaf")) << path;
        EXPECT_FALSE(Contains(text, digest)) << path;
      }
    }
    closedir(d);
  }
  EXPECT_GT(files, 0) << "the checks logged nothing at all";
}

// Another program (the table editor, ZRSmtp -usersettings) saves the file:
// a check for a name this copy lacks reads it again first, in every
// mechanism; known names and an unchanged or missing file read nothing.
TEST_F(UsersTest, AUserAnotherProgramSavedIsCheckedAtOnce) {
  ZRLocalUsersPop3 other;
  ZRGenericHandlerContext context;
  ASSERT_TRUE(other.LoadFromFile(&context, m_Path.c_str(), nullptr));
  auto save = [&](const char* user, const char* password) {
    other.Add(&context, {user, password, user, "0", "", "", "0"}, false);
    ASSERT_TRUE(other.Save(&context));
  };
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "nobody", "x-pass-1"));
  EXPECT_FALSE(ZRLocalUsersPop3::TakeReloadMark());

  save("newbie", "newpass-7781");
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "NEWBIE", "newpass-7781"));
  EXPECT_TRUE(ZRLocalUsersPop3::TakeReloadMark());
  EXPECT_FALSE(ZRLocalUsersPop3::TakeReloadMark());  // taken
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "tim", "tanstaaftanstaaf"));
  EXPECT_FALSE(ZRLocalUsersPop3::TakeReloadMark());

  struct Mechanism {
    const char* user;
    std::function<bool(const char* user)> check;
  };
  char cram[33];
  m_Table.CalcUserCRAMMD5(&m_Context, "x", "pw-cram-1", "<1.2@host>", cram, sizeof cram);
  unsigned char apop[16];
  std::string stamp = std::string("<3.4@host>") + "pw-apop-1";
  MD5_CTX md5;
  MD5Init(&md5);
  MD5Update(&md5, stamp.data(), stamp.size());
  MD5Final(apop, &md5);
  char apopText[33];
  MD5_Text(apop, apopText, sizeof apopText);
  const Mechanism mechanisms[] = {
      {"cramuser", [&](const char* u) { return m_Table.CheckUserCRAMMD5(&m_Context, u, "<1.2@host>", cram); }},
      {"apopuser", [&](const char* u) { return m_Table.CheckUserMD5(&m_Context, u, "<3.4@host>", apopText); }},
      {"ntlmuser", [&](const char* u) {
         std::string password;
         return m_Table.PasswordOf(&m_Context, u, &password) && password == "pw-ntlm-1";
       }},
  };
  const char* passwords[] = {"pw-cram-1", "pw-apop-1", "pw-ntlm-1"};
  for (size_t i = 0; i < 3; ++i) {
    save(mechanisms[i].user, passwords[i]);
    EXPECT_TRUE(mechanisms[i].check(mechanisms[i].user)) << mechanisms[i].user;
    EXPECT_TRUE(ZRLocalUsersPop3::TakeReloadMark()) << mechanisms[i].user;
  }

  // A file that is gone is not read: the table keeps its rows.
  ASSERT_EQ(remove(m_Path.c_str()), 0);
  EXPECT_FALSE(m_Table.CheckUserAndPassword(&m_Context, "ghost", "x-pass-1"));
  EXPECT_FALSE(ZRLocalUsersPop3::TakeReloadMark());
  EXPECT_TRUE(m_Table.CheckUserAndPassword(&m_Context, "newbie", "newpass-7781"));
}

// Web sessions live in a program's memory between saves: its reloads keep
// them unless the password changed there, and never take one from the
// file (another program's, even a newer one, or one ended here since).
TEST_F(UsersTest, ReloadsKeepTheWebSessionsOfThisCopy) {
  auto sessionOf = [&](const char* user) {
    ZRGenericItem row(&m_Table, m_Table.GetMaxCols());
    EXPECT_TRUE(m_Table.FindI(&m_Context, ZRLocalUsersPop3::kColumnUser, user, &row, false)) << user;
    return row.Get(ZRLocalUsersPop3::kColumnSessionId);
  };
  for (const char* user : {"tim", "mrose", "chris"}) {
    ZRGenericItem row(&m_Table, m_Table.GetMaxCols());
    ASSERT_TRUE(m_Table.FindI(&m_Context, ZRLocalUsersPop3::kColumnUser, user, &row, false));
    m_Table.SetByKey(&m_Context, row.GetKey(), ZRLocalUsersPop3::kColumnSessionId, (std::string(user) + "01").c_str(),
                     false);
    m_Table.SetTimeByKey(&m_Context, row.GetKey(), ZRLocalUsersPop3::kColumnSessionTime, 1000, false);
  }
  ZRLocalUsersPop3 other;
  ZRGenericHandlerContext context;
  ASSERT_TRUE(other.LoadFromFile(&context, m_Path.c_str(), nullptr));
  auto set = [&](const char* user, int32_t column, const char* text) {
    ZRGenericItem row(&other, other.GetMaxCols());
    ASSERT_TRUE(other.FindI(&context, ZRLocalUsersPop3::kColumnUser, user, &row, false));
    other.SetByKey(&context, row.GetKey(), column, text, false);
  };
  set("mrose", ZRLocalUsersPop3::kColumnPassword, "changed-elsewhere-1");
  set("chris", ZRLocalUsersPop3::kColumnSessionId, "chris02");
  set("chris", ZRLocalUsersPop3::kColumnSessionTime, "2000");
  set("other", ZRLocalUsersPop3::kColumnSessionId, "other02");
  set("other", ZRLocalUsersPop3::kColumnSessionTime, "2000");
  ASSERT_TRUE(other.Save(&context));
  ASSERT_TRUE(m_Table.ReloadForUnknownUser(&m_Context, "somebody"));
  EXPECT_EQ(sessionOf("tim"), "tim01");
  EXPECT_EQ(sessionOf("mrose"), "");
  EXPECT_EQ(sessionOf("chris"), "chris01");
  EXPECT_EQ(sessionOf("other"), "");
  EXPECT_FALSE(m_Table.IsModified());
  // The change event's reload keeps them too; Load reads the file as it is.
  m_Table.SignalChange(__FILE__, __LINE__);
  ASSERT_TRUE(m_Table.ReLoadIfChanged(__FILE__, __LINE__));
  EXPECT_EQ(sessionOf("tim"), "tim01");
  ASSERT_TRUE(m_Table.Load(&m_Context));
  EXPECT_EQ(sessionOf("tim"), "");
}
