// The POP3 collection client's text handling: STAT and UIDL answers, the
// stored form of a RETR answer read through a real input stream (long
// lines in pieces), IMAP quoting, and the UID list file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ZRLibrarySettings.h"
#include "ZRPop3Answers.h"
#include "ZRPop3Uid.h"
#include "ZRStreamInMemory.h"
#include "ZRTestSupport.h"
#include "ZRSys.h"
#include "ZRWholeFile.h"

using namespace std::string_literals;

namespace {

// The stored bytes of a RETR answer read in pieces of at most piece - 1
// characters, as the collector reads its connection; ended tells whether
// the terminating "." was seen.
std::string Store(const std::string& answer, std::vector<std::string> extra, int cut, int piece = 32768,
                  bool* ended = nullptr) {
  ZRStreamInMemory stream(64);
  stream.SetInpDelimiters("\r\n");
  stream.Open(answer.data(), answer.size());
  zrretr::MessageLines lines(std::move(extra), cut);
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(piece));
  bool end = false;
  for (int guard = 0; guard < 100000 && !end; ++guard) {
    int n = stream.ReadLine(buffer.data(), piece);
    if (n <= 0) break;
    end = lines.Feed(std::string_view(buffer.data(), size_t(n)), stream.LastLineComplete(), out);
  }
  lines.Finish(out);
  if (ended) *ended = end;
  return out;
}

TEST(ZRPop3Answers, StatAndUidlAnswers) {
  int32_t n = -1;
  EXPECT_TRUE(zrretr::ParseStat("+OK 5 1234\r\n", &n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(zrretr::ParseStat("+OK 0 0", &n));
  EXPECT_EQ(n, 0);
  for (const char* bad : {"-ERR no", "+OK", "+OK x 3", "+OK 99999999999 1", "+OK -1 0"})
    EXPECT_FALSE(zrretr::ParseStat(bad, &n)) << bad;

  struct Case {
    const char* line;
    bool ok;
    int32_t number;
    const char* id;
  };
  const Case cases[] = {
      {"1 abc\r\n", true, 1, "abc"},
      {"12   id with blanks  \r\n", true, 12, "id with blanks"},
      {"3\tXYZ", true, 3, "XYZ"},
      {"0 zero", false, 0, ""},
      {"4", false, 0, ""},
      {"4 ", false, 0, ""},
      {"x 1", false, 0, ""},
      {"4x id", false, 0, ""},
  };
  for (const Case& c : cases) {
    int32_t number = 0;
    std::string id;
    EXPECT_EQ(zrretr::ParseUidlLine(c.line, &number, &id), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(number, c.number) << c.line;
      EXPECT_EQ(id, c.id) << c.line;
    }
  }
}

TEST(ZRPop3Answers, StoredFormOfAMessage) {
  const std::vector<std::string> extra = {"X-A: 1", "X-B: 2"};
  struct Case {
    const char* name;
    std::string answer;
    std::string stored;
  };
  const std::string longHeader = "Subject: " + std::string(291, 'h');  // 300 characters
  const std::string longBody(300, 'b');
  const Case cases[] = {
      {"extra headers before the empty line", "From: a\r\nTo: b\r\n\r\nbody\r\n.\r\n",
       "From: a\r\nTo: b\r\nX-A: 1\r\nX-B: 2\r\n\r\nbody\r\n"},
      {"stuffing removed, only the whole dot line ends", "H: 1\r\n\r\n..x\r\n..\r\n.\r\nafter\r\n",
       "H: 1\r\nX-A: 1\r\nX-B: 2\r\n\r\n.x\r\n.\r\n"},
      {"header line cut, body line whole", longHeader + "\r\n\r\n" + longBody + "\r\n.\r\n",
       longHeader.substr(0, 250) + "\r\nX-A: 1\r\nX-B: 2\r\n\r\n" + longBody + "\r\n"},
      {"no body: extra headers at the end", "H: 1\r\n.\r\n", "H: 1\r\nX-A: 1\r\nX-B: 2\r\n"},
      {"a stuffed header line", "..H: 1\r\n\r\n.\r\n", ".H: 1\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
      {"bare CR kept as data", "H: 1\r\n\r\na\rb\r\n.\r\n", "H: 1\r\nX-A: 1\r\nX-B: 2\r\n\r\na\rb\r\n"},
      {"the retired receipt field stays out of the header",
       "x-ova-smtp-receipt : v@x\r\n\tw@x\r\nH: 1\r\n\r\nX-Ova-Smtp-Receipt: text\r\n.\r\n",
       "H: 1\r\nX-A: 1\r\nX-B: 2\r\n\r\nX-Ova-Smtp-Receipt: text\r\n"},
  };
  for (const Case& c : cases) {
    bool ended = false;
    EXPECT_EQ(Store(c.answer, extra, 250, 32768, &ended), c.stored) << c.name;
    EXPECT_TRUE(ended) << c.name;
    // The same answer read in small pieces (lines cut across pieces, a CR
    // at a piece's end) stores the same bytes; a buffer holds a whole "."
    // line, as the collector's always does.
    for (int piece : {5, 6, 9, 17})
      EXPECT_EQ(Store(c.answer, extra, 250, piece), c.stored) << c.name << " in pieces of " << piece - 1;
  }
}

TEST(ZRPop3Answers, APieceThatIsADotDoesNotEndTheMessage) {
  // A 40,000-character body line read with a 32768-byte buffer: its second
  // piece alone would be "." when the line ends in ".".
  std::string line = std::string(32767, 'a') + ".";
  std::string answer = "H: 1\r\n\r\n" + line + "\r\nnext\r\n.\r\n";
  bool ended = false;
  std::string stored = Store(answer, {}, 250, 32768, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(stored, "H: 1\r\n\r\n" + line + "\r\nnext\r\n");

  std::string cut = "H: 1\r\n\r\n" + std::string(40000, 'z') + "\r\n";  // the server dies before "."
  EXPECT_EQ(Store(cut, {}, 250, 32768, &ended).size(), cut.size());
  EXPECT_FALSE(ended);
}

TEST(ZRPop3Answers, ImapQuotingAndFileNameParts) {
  std::string q;
  ASSERT_TRUE(zrretr::QuoteImap(R"(pa"ss\word)", &q));
  EXPECT_EQ(q, R"("pa\"ss\\word")");
  ASSERT_TRUE(zrretr::QuoteImap("", &q));
  EXPECT_EQ(q, "\"\"");
  for (const std::string& bad : {"a\r\nb"s, "a\nb"s, "a\0b"s}) EXPECT_FALSE(zrretr::QuoteImap(bad, &q));

  EXPECT_EQ(zrretr::FileNamePart("pop.example.com"), "pop.example.com");
  EXPECT_EQ(zrretr::FileNamePart("../../etc/x"), "______etc_x");
  EXPECT_EQ(zrretr::FileNamePart("a\\b\tc"), "a_b_c");
  EXPECT_EQ(zrretr::FileNamePart(""), "_");
  EXPECT_EQ(ZRPop3Uid::OldFilePath("/r", "bob", "h/x", "u..1"), "/r/bob/POP3UIDL_h_x_u__1.txt");
  EXPECT_EQ(ZRPop3Uid::PortFilePath("/r", "bob", "Pop.Example.TEST", 995, "u..1"),
            "/r/bob/POP3UIDL_pop.example.test#995_u__1.txt");
  // One list per host, port and user; the host in small letters, the way
  // the work orders compare it.
  EXPECT_EQ(ZRPop3Uid::FilePath("/r", "bob", "Pop.Example.TEST", 995, "u..1"),
            "/r/bob/POP3UIDL_pop.example.test#995#u..1.txt");
  EXPECT_EQ(ZRPop3Uid::FilePath("/r", "bob", "../x", 110, "../../y"), "/r/bob/POP3UIDL_%2E.%2Fx#110#%2E.%2F..%2Fy.txt");
  EXPECT_EQ(ZRPop3Uid::FilePath("/r", "bob", "h", 110, "j@ex.test"), "/r/bob/POP3UIDL_h#110#j%40ex.test.txt");
}

// Logins that the old filter made one name: each its own list, and no new
// name is an old one, so a list shared once is always taken over.
TEST(ZRPop3Uid, EveryAccountItsOwnListName) {
  const std::vector<std::string> users = {"a/b", "a_b", "A__B", "a__b", "x_y", "..", "_", "a%2Fb", "a%2fb",
                                          ".a", "%2Ea", "a\b", "a	b", "a b", "a#b", "110_u", "u", ""};
  const std::vector<std::pair<std::string, int>> servers = {{"h", 110}, {"h", 1110}, {"h_110", 110}, {"h#1", 10}};
  std::set<std::string> names;
  std::set<std::string> old;
  for (const auto& [host, port] : servers) {
    for (const std::string& user : users) {
      std::string name = ZRPop3Uid::FilePath("/r", "bob", host, port, user);
      EXPECT_TRUE(names.insert(name).second) << host << " " << port << " " << user;
      EXPECT_EQ(name.find('/', 7), std::string::npos) << name;
      EXPECT_NE(name[7], '.') << name;
      old.insert(ZRPop3Uid::PortFilePath("/r", "bob", host, port, user));
      old.insert(ZRPop3Uid::OldFilePath("/r", "bob", host, user));
    }
  }
  for (const std::string& name : names) EXPECT_EQ(old.count(name), 0u) << name;
}

TEST(ZRPop3Uid, OldListTakenOverOnceNeverOverAListAndNeverAsStored) {
  std::string folder = zr::test::Home() + "/takeover";
  zr::sys::MakeDirs(folder);
  std::string old = ZRPop3Uid::OldFilePath(zr::test::Home(), "takeover", "h", "u");
  std::string port110 = ZRPop3Uid::FilePath(zr::test::Home(), "takeover", "h", 110, "u");
  std::string port995 = ZRPop3Uid::FilePath(zr::test::Home(), "takeover", "h", 995, "u");
  ZRPop3Uid table;
  bool taken = true;
  ASSERT_TRUE(table.TakeOver(old, port110, &taken));  // nothing to take over
  EXPECT_FALSE(taken);

  ASSERT_TRUE(table.WriteList(old, {{1, "id-a", "1"}, {2, "id-b", "0"}, {3, "id-c", ""}}));
  ASSERT_TRUE(table.WriteList(port995, {{1, "id-z", "1"}}));
  // The port with a list of its own keeps it; the old list stays for its owner.
  ASSERT_TRUE(table.TakeOver(old, port995, &taken));
  EXPECT_FALSE(taken);
  std::vector<ZRPop3Uid::Row> rows;
  ASSERT_TRUE(table.ReadList(port995, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reference, "id-z");
  EXPECT_TRUE(ZRPop3Uid::IsStored(rows[0]));

  // Taken over: the ids still count as collected, none as stored here.
  ASSERT_TRUE(table.TakeOver(old, port110, &taken));
  EXPECT_TRUE(taken);
  ASSERT_TRUE(table.ReadList(port110, &rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].reference, "id-a");
  EXPECT_TRUE(ZRPop3Uid::IsDone(rows[0]));
  EXPECT_FALSE(ZRPop3Uid::IsStored(rows[0]));
  EXPECT_FALSE(ZRPop3Uid::IsDone(rows[1]));
  EXPECT_TRUE(ZRPop3Uid::IsDone(rows[2]));
  std::string text;
  EXPECT_FALSE(zr::sys::ReadWholeFile(old, text)) << "the old name is gone";
  ASSERT_TRUE(table.WriteList(old, {{1, "id-q", "1"}}));
  ASSERT_TRUE(table.TakeOver(old, port110, &taken)) << "once: a second old list meets the account's own";
  EXPECT_FALSE(taken);
  ASSERT_TRUE(table.ReadList(port110, &rows));
  EXPECT_EQ(rows[0].reference, "id-a");
}

TEST(ZRPop3Uid, ListFileRoundTripAndAdoption) {
  std::string folder = zr::test::Home() + "/uid";
  zr::sys::MakeDirs(folder);
  std::string path = folder + "/POP3UIDL_h_u.txt";
  ZRPop3Uid table;
  std::vector<ZRPop3Uid::Row> rows;
  ASSERT_TRUE(table.ReadList(path, &rows));  // a missing file: no rows
  EXPECT_TRUE(rows.empty());

  std::vector<ZRPop3Uid::Row> previous = {{1, "id-a", "1"}, {2, "id|b", "0"}, {3, "id-c", "1"}};
  ASSERT_TRUE(table.WriteList(path, previous));
  std::string text;
  ASSERT_TRUE(zr::sys::ReadWholeFile(path, text));
  EXPECT_EQ(text,
            "! Pop3 Uid Number|Pop3 Uid Reference|Pop3 Uid Done|\r\n1|id-a|1|\r\n2|id b|0|\r\n3|id-c|1|\r\n");
  ASSERT_TRUE(table.ReadList(path, &rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].number, 3);
  EXPECT_EQ(rows[2].reference, "id-c");
  EXPECT_EQ(rows[2].done, "1");
  // The list is the account's own, also while the tables are the data
  // server's.
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRPop3Uid another;
  bool read = another.ReadList(path, &rows);
  ZRLibrarySettings::SetUseActiveTemplate(false);
  ASSERT_TRUE(read);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].reference, "id b");

  // The server's listing renumbered: marks follow the ids, new ids start
  // not done, ids gone drop out.
  std::vector<ZRPop3Uid::Row> current = {{1, "id-c", "0"}, {2, "id-new", "0"}};
  ZRPop3Uid::Adopt(rows, &current);
  EXPECT_EQ(current[0].done, "1");
  EXPECT_EQ(current[1].done, "0");
  EXPECT_TRUE(ZRPop3Uid::IsDone(*ZRPop3Uid::Find(&current, 1)));
  EXPECT_FALSE(ZRPop3Uid::IsDone(*ZRPop3Uid::Find(&current, 2)));
  EXPECT_EQ(ZRPop3Uid::Find(&current, 3), nullptr);
}

}  // namespace
