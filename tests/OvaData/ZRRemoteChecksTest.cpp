// The particular tables' checks across the data server: each check runs
// once on this process's own tables, then, with "Use Active Template" on
// and this process's rows cleared, on a real OvaData's: the answers agree
// (logins by CRAM-MD5, APOP, DIGEST-MD5 and plain password; keywords;
// distribution lists; address ranges). Then the dispatching rules run by
// the server: under the mailbox root they move the message, outside it
// nothing moves; and the close request ends a server in the middle of a
// long run with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "OvaDataTestSupport.h"
#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZRDeniedKeywords.h"
#include "ZRDispatchingRules.h"
#include "ZRDistList.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRLibrarySettings.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableRegistry.h"

using namespace zr::test;

namespace {

using Row = std::vector<const char*>;

// A table's file written by a table of its class (passwords scrambled as
// the table saves them). A row with an empty key, which no add makes but a
// file may hold, is written as such a file holds it, after the others.
template <typename Table>
void WriteTable(const std::vector<Row>& rows) {
  Table writer;
  ZRGenericHandlerContext context;
  std::string keyless;
  for (const Row& r : rows) {
    std::vector<const char*> cells(r);
    if (*cells[0] == '\0') {
      for (const char* cell : cells) keyless += std::string(cell) + "|";
      keyless += "\r\n";
      continue;
    }
    ASSERT_NE(writer.Add(&context, cells.data(), cells.size(), false), 0u);
  }
  std::string path = ZRTableRegistry::FilePath(Table::kRegistryRow);
  ASSERT_TRUE(writer.Save(&context, path.c_str())) << path;
  WriteFile(path, ReadFile(path) + keyless);
}

template <typename Table>
Table& Loaded() {
  Table& table = ZRTableRegistry::Get<Table>();
  ZRGenericHandlerContext context;
  std::string path = ZRTableRegistry::FilePath(Table::kRegistryRow);
  EXPECT_TRUE(table.LoadFromFile(&context, path.c_str(), nullptr));
  return table;
}

template <typename Table>
void ClearLocal() {
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<Table>().InitRows(&context, 0);
}

struct Lines {
  std::vector<std::string> lines;
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(text);
  }
};

// RFC 2195, RFC 1939 and RFC 2831 with their accounts, and answers each
// check must refuse.
const char* kCram = "<1896.697170952@postoffice.reston.mci.net>";
const char* kCramDigest = "b913a602c7eda7a495b4e6e7334d3890";
const char* kApopStamp = "<1896.697170952@dbc.mtview.ca.us>";
const char* kApopDigest = "c4c9334bac560ecc979e58001b3e22fb";
const char* kDigestChallenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
const char* kDigestResponse =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
    "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";
const char* kDigestWrong =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
    "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af8,qop=auth";
const char* kDigestReplayed =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OLDNONCE\",nc=00000001,"
    "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";

const std::vector<Row> kUsers = {
    {"tim", "tanstaaftanstaaf", "tim", "0", "", "", "0"},
    {"mrose", "tanstaaf", "mrose", "0", "", "", "0"},
    {"chris", "secret", "chris", "0", "", "", "0"},
    {"off", "offpass-4411", "off", "0", "", "", "1"},
};

std::vector<std::string> Logins() {
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  Lines t;
  struct Challenge {
    const char* user;
    const char* text;
    const char* answer;
  };
  const Challenge cram[] = {{"tim", kCram, kCramDigest},
                            {"TIM", kCram, kCramDigest},
                            {"tim", kCram, "b913a602c7eda7a495b4e6e7334d3891"},
                            {"tim", "<other@host>", kCramDigest},
                            {"nobody", kCram, kCramDigest},
                            {"off", kCram, kCramDigest},
                            {"tim", kCram, ""}};
  for (const Challenge& c : cram)
    t.Add("cram %s %s %s: %d", c.user, c.text, c.answer, users.CheckUserCRAMMD5(&context, c.user, c.text, c.answer));
  const Challenge apop[] = {{"mrose", kApopStamp, kApopDigest},
                            {"MRose", kApopStamp, kApopDigest},
                            {"mrose", "<1896.697170953@dbc.mtview.ca.us>", kApopDigest},
                            {"mrose", kApopStamp, "C4C9334BAC560ECC979E58001B3E22FB"},
                            {"tim", kApopStamp, kApopDigest}};
  for (const Challenge& c : apop)
    t.Add("apop %s %s %s: %d", c.user, c.text, c.answer, users.CheckUserMD5(&context, c.user, c.text, c.answer));
  for (const char* response : {kDigestResponse, kDigestWrong, kDigestReplayed, "username=\"chris\"", ""}) {
    char rspauth[64] = "untouched";
    std::string user = "untouched";
    bool ok = users.CheckUserDigestMD5(&context, kDigestChallenge, response, rspauth, sizeof rspauth, &user);
    t.Add("digest %s: %d rspauth '%s' user '%s'", response, ok, rspauth, user.c_str());
  }
  char cut[9];
  bool ok = users.CheckUserDigestMD5(&context, kDigestChallenge, kDigestResponse, cut, sizeof cut);
  t.Add("digest cut: %d '%s'", ok, cut);
  const Challenge plain[] = {{"tim", "tanstaaftanstaaf", ""}, {"Tim", "tanstaaftanstaaf", ""},
                             {"tim", "tanstaaf", ""},         {"off", "offpass-4411", ""},
                             {"tim", "", ""},                 {"nobody", "x", ""}};
  for (const Challenge& c : plain)
    t.Add("plain %s: %d", c.user, users.CheckUserAndPassword(&context, c.user, c.text));
  char digest[128] = "untouched";
  t.Add("calc: %d '%s'",
        users.CalcUserCRAMMD5(&context, "tim", "tanstaaftanstaaf", kCram, digest, sizeof digest), digest);
  char short_[9];
  t.Add("calc cut: %d '%s'", users.CalcUserCRAMMD5(&context, "tim", "tanstaaftanstaaf", kCram, short_, 9), short_);
  return t.lines;
}

constexpr int64_t kFarFuture = 4102444800;  // 2100-01-01

std::vector<std::string> OtherChecks() {
  ZRGenericHandlerContext context;
  Lines t;
  ZRDeniedKeywords& denied = ZRTableRegistry::Get<ZRDeniedKeywords>();
  ZRFriendKeywords& friends = ZRTableRegistry::Get<ZRFriendKeywords>();
  for (const char* text : {"cheap v i a g r a now", "CASINO royale", "Casino", "hello", "", "xxLOTTERYxx"}) {
    int32_t a = -5, b = -5, c = -5, d = -5, e = -5;
    bool ra = denied.Check(&context, text, &a), rb = denied.CheckSmart(&context, text, &b);
    bool rc = denied.CheckStart(&context, text, &c), rd = friends.Check(&context, text, &d);
    bool re = friends.CheckStart(&context, text, &e);
    t.Add("keywords '%s': %d/%d %d/%d %d/%d %d/%d %d/%d", text, ra, a, rb, b, rc, c, rd, d, re, e);
  }
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  for (const char* name : {"staff", "STAFF", "sales", "team", "none"}) {
    for (bool local : {false, true}) {
      std::string walk;
      for (int32_t at = lists.Find(&context, name, local, true); at >= 0;
           at = lists.Next(&context, name, local, at, true))
        walk += std::to_string(at) + " ";
      t.Add("list %s local %d: %s-1", name, local, walk.c_str());
    }
  }
  ZRInternicRanges& ranges = ZRTableRegistry::Get<ZRInternicRanges>();
  for (const char* address : {"198.51.100.7", "198.51.7.7", "192.0.2.9", "10.0.0.1", "203.0.113.5", "bad"}) {
    ZRGenericItem row(&ranges, 11), found(&ranges, 11);
    bool checked = ranges.CheckAddress(&context, address, &row);
    bool b = ranges.CheckAddress(&context, address, 'b'), s = ranges.CheckAddress(&context, address, 'S');
    char action[64] = "untouched";
    bool got = ranges.CheckAddress(&context, address, action, sizeof action);
    bool any = ranges.Find(&context, address, &found);
    // Across the server a row comes back only with a found range (as FindI's
    // does); locally an expired one may be left in it.
    t.Add("range %s: %d '%s' counter %s b%d s%d action %d '%s' find %d '%s' '%s'", address, checked,
          checked ? row.Get(0).c_str() : "-", checked ? row.Get(8).c_str() : "-", b, s, got, action, any,
          found.Get(0).c_str(), found.Get(8).c_str());
  }
  return t.lines;
}

class RemoteChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRLibrarySettings::SetUseActiveTemplate(false);
    ASSERT_TRUE(zr::sys::MakeDirs(Home() + "/Config"));
    char far[32];
    snprintf(far, sizeof far, "%" PRId64, kFarFuture);
    WriteTable<ZRLocalUsersPop3>(kUsers);
    WriteTable<ZRDeniedKeywords>({{"viagra", "W"}, {"casino*", "I"}, {"Casino", "N"}, {"", "I"}, {"\\lottery", "W"}});
    WriteTable<ZRFriendKeywords>({{"*royale*"}, {"hel?o"}});
    WriteTable<ZRDistList>({{"staff", "a@x.invalid", "1"},
                            {"sales", "b@x.invalid", "2"},
                            {"staff", "c@x.invalid", "0"},
                            {"team", "d@y.invalid", "-1"},
                            {"staff", "e@x.invalid", "2"}});
    WriteTable<ZRInternicRanges>({{"wide", "", "", "198.51.0.0", "198.51.255.255", "", "", "", "1", "S", far},
                                  {"narrow", "", "", "198.51.100.0", "198.51.100.255", "", "", "", "1", "B", far},
                                  {"old", "", "", "192.0.2.0", "192.0.2.255", "", "", "", "1", "B", "1000"},
                                  {"private", "", "", "10.0.0.0", "10.255.255.255", "", "", "", "1", "B", far}});
    ASSERT_EQ(OvaData("-RegServer"), 0);
    m_Client = ClientLog();
  }
  void TearDown() override {
    ZRDataClient::Instance().CloseIdle();
    EndServer();
    ZRLibrarySettings::SetUseActiveTemplate(false);
  }
  size_t NewClientLines(const std::string& part) const {
    return CountOf(ClientLog(), part) - CountOf(m_Client, part);
  }
  std::string m_Client;
};

void ExpectSame(const std::vector<std::string>& local, const std::vector<std::string>& remote) {
  ASSERT_EQ(local.size(), remote.size());
  for (size_t i = 0; i < local.size(); ++i) EXPECT_EQ(remote[i], local[i]) << "line " << i;
}

}  // namespace

TEST_F(RemoteChecks, LoginsAgreeAcrossTheServerAndNoSecretIsLogged) {
  // The process keeps the installation key of its first scrambled password
  // for good: after an earlier test it would be another installation's
  // key, and the server of this one could not read the passwords.
  if (!zr::test::InFreshProcess()) return;
  Loaded<ZRLocalUsersPop3>();
  std::vector<std::string> local = Logins();
  ASSERT_TRUE(Contains(local[0], ": 1")) << "the RFC example passes locally";
  ClearLocal<ZRLocalUsersPop3>();
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::vector<std::string> remote = Logins();
  EXPECT_NE(ServerPid(), 0) << "the first check started the server";
  ExpectSame(local, remote);
  EXPECT_EQ(NewClientLines("CCL: "), 0u) << "no call failed";
  std::string logs = ServerLog() + ClientLog();
  for (const char* secret : {"tanstaaf", "offpass", kCramDigest, kApopDigest, "d388dad90d4bbd760a15"})
    EXPECT_FALSE(Contains(logs, secret)) << secret;
}

TEST_F(RemoteChecks, KeywordListAndRangeChecksAgreeAcrossTheServer) {
  Loaded<ZRDeniedKeywords>();
  Loaded<ZRFriendKeywords>();
  Loaded<ZRDistList>();
  Loaded<ZRInternicRanges>();
  std::vector<std::string> local = OtherChecks();
  ClearLocal<ZRDeniedKeywords>();
  ClearLocal<ZRFriendKeywords>();
  ClearLocal<ZRDistList>();
  ClearLocal<ZRInternicRanges>();
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::vector<std::string> remote = OtherChecks();
  ExpectSame(local, remote);
  EXPECT_EQ(NewClientLines("CCL: "), 0u) << "no call failed";
}

TEST_F(RemoteChecks, TheSlotsRefuseNullOutsAndAnswerMissesWithSOk) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRCOMClient client;
  IZRDataHandler* handler = client.GetDataHandler();
  ASSERT_NE(handler, nullptr);
  ZRBstr text("viagra"), none("no such list");
  int32_t found = 7;
  EXPECT_EQ(handler->DKCheck(&found, text.GetBstr(), nullptr), S_FALSE);
  EXPECT_EQ(found, 7) << "nothing written";
  int32_t index = 7;
  EXPECT_EQ(handler->DLFind(&index, none.GetBstr(), 1), S_OK);
  EXPECT_EQ(index, -1);
  // A record whose VARIANT is not exactly VT_ARRAY is refused.
  ZRGenericItemDataIDL record{};
  record.m_Property.vt = VT_ARRAY | VT_BSTR;
  EXPECT_EQ(handler->IRFind(&found, text.GetBstr(), &record), S_FALSE);
}

// The dispatching rules run in the server on the server's rule table.
class RemoteDispatch : public RemoteChecks {
 protected:
  void SetUp() override {
    RemoteChecks::SetUp();
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    smtp->ReadParameters("ZRSmtpServer", false, false);
    m_Root = smtp->m_Pop3Directory;
    ASSERT_FALSE(m_Root.empty());
    m_Inbox = m_Root + "/bob/INBOX";
    ASSERT_TRUE(zr::sys::MakeDirs(m_Inbox));
  }
  std::string Message(const std::string& folder) {
    std::string path = folder + "/" + kName;
    EXPECT_TRUE(WriteFile(path, "From: a@example.org\r\nSubject: hi\r\n\r\nBody\r\n"));
    return path;
  }
  static bool Dispatch(const std::string& file, const std::string& root) {
    ZRGenericHandlerContext context;
    return ZRTableRegistry::Get<ZRDispatchingRules>().DispatchOneMessage(&context, file.c_str(), root.c_str(), "bob",
                                                                          "bob", "smtp", true);
  }
  static constexpr const char* kName = "20261201100000000000042.in";
  std::string m_Root;
  std::string m_Inbox;
};

TEST_F(RemoteDispatch, RulesMoveUnderTheMailboxRootAndNothingOutsideIt) {
  WriteTable<ZRDispatchingRules>({{"1", "*", "Subject:*", "move", "archive", "smtp", ""}});
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::string inside = Message(m_Inbox);
  Dispatch(inside, m_Root);
  EXPECT_FALSE(Exists(inside));
  EXPECT_TRUE(Exists(m_Root + "/archive/INBOX/" + kName)) << "moved by the server's rule";

  std::string outsideRoot = MakeTempDir("elsewhere");
  ASSERT_TRUE(zr::sys::MakeDirs(outsideRoot + "/bob/INBOX"));
  std::string outside = Message(outsideRoot + "/bob/INBOX");
  Dispatch(outside, outsideRoot);
  EXPECT_TRUE(Exists(outside)) << "a root outside the store moves nothing";
  EXPECT_FALSE(Exists(outsideRoot + "/archive"));
  // A message inside with a root outside, and the reverse, are refused too.
  std::string again = Message(m_Inbox);
  Dispatch(again, outsideRoot);
  Dispatch(outside, m_Root);
  EXPECT_TRUE(Exists(again));
  EXPECT_TRUE(Exists(outside));
  EXPECT_EQ(CountOf(ServerLog(), "DTT: CZRDataHandler::DRDispatchOneMessage Refused"), 3u);
  // A message file that does not exist: the call succeeds, nothing happens.
  Dispatch(m_Inbox + "/missing.in", m_Root);
  EXPECT_EQ(NewClientLines("CCL: "), 0u);
}

TEST_F(RemoteDispatch, TheCloseRequestEndsTheServerInTheMiddleOfALongRunWithZero) {
  std::string folder = MakeTempDir("long");
  std::string script = folder + "/long.sh";
  ASSERT_TRUE(WriteFile(script, "#!/bin/sh\necho $$ > \"" + folder + "/pid\"\nexec sleep 60\n"));
  chmod(script.c_str(), 0755);
  ASSERT_TRUE(WriteFile(Home() + "/Config/ZRSmtpServer.ini", "[ZRSmtpServer]\nExtra Command Time Out=60\n"));
  WriteTable<ZRDispatchingRules>({{"1", "*", "Subject:*", "exec", script.c_str(), "smtp", ""}});
  pid_t server = Spawn({OvaDataPath(), "-Embedding"});
  for (int i = 0; i < 500 && ServerPid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(ServerPid(), 0);
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::string message = Message(m_Inbox);
  std::thread call([&] { Dispatch(message, m_Root); });
  for (int i = 0; i < 1000 && !Exists(folder + "/pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Exists(folder + "/pid")) << "the rule's command runs";
  SetStopper();
  // Within half the command's minute: a server that waited for the command
  // would still be running (and be killed) at this bound.
  int status = WaitChild(server, 30000);
  call.join();
  pid_t command = std::stoi("0" + ReadFile(folder + "/pid"));
  if (command > 0) kill(command, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << "not after the command's minute";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(NewClientLines("CCL: COM Error In File: ZRDispatchingRules::DispatchOneMessage"), 1u)
      << "the call in flight fails";
}
