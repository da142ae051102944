// Web mail's page logic without a socket: the names a request may use, the
// folder table, the message view and its attachments, the moves of the
// actions, the send path into the SMTP queue and the password change. The
// same pages over HTTP are tested by tests/it/test_webmail_*.py.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpWebMailActions.h"
#include "ZRHttpWebMailList.h"
#include "ZRHttpWebMailPaths.h"
#include "ZRHttpWebMailView.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRPop3CommandLine.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace {

// Puts a CR before each LF that lacks one, so "a\nb\r\n" becomes "a\r\nb\r\n". The i == 0 test
// keeps a leading LF from reading in front of the string.
std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Lists a folder without its dot names, so hidden files a folder may hold don't disturb the counts
// that the send test compares before and after a call.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name != "." && e.name != ".." && e.name[0] != '.') names.push_back(e.name);
  return names;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Collects a page's output; fails the write once limit bytes were taken.
struct Page {
  // The limit is checked before a piece is appended, so the piece that crosses it is still taken
  // whole and the next one is refused. The sink points at this Page, which must stay in place
  // while a writer uses it.
  std::string text;
  size_t limit = std::string::npos;
  ZRHttpWebMailSink Sink() {
    return [this](std::string_view piece) {
      if (text.size() >= limit) return false;
      text.append(piece);
      return true;
    };
  }
};

// Works on real folders and on the process-wide tables and settings. What a test changes there
// stays for the tests that run after it in the same process, so a test that alters a user or a
// limit others depend on has to put it back.
class ZRHttpWebMailTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The POP3 login and the SMTP addresses are tied together by the
  // mailbox name alone, and the second address spells it "ALICEBOX" so that the lookup has to
  // ignore case. The "1" in reader's row is what makes that login read-only.
  static void SetUpTestSuite() {
    zr::sys::MakeDirs(zr::test::Home() + "/Config");
    ZRPop3CommandLine::Prepare(ZRPop3CommandLine::Load::kAllTables);
    ZRGenericHandlerContext context;
    auto& pop3 = ZRTableRegistry::Get<ZRLocalUsersPop3>();
    pop3.Add(&context, {"alice", "old secret", "alicebox", "0", "", "0", "0", "0"}, true);
    pop3.Add(&context, {"reader", "pw", "readerbox", "1", "", "0", "0", "0"}, true);
    auto& smtp = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    smtp.Add(&context, {"alice@example.test", "alicebox", "", "", "0", ""}, true);
    smtp.Add(&context, {"Alice <al@example.test>", "ALICEBOX", "", "", "0", ""}, true);
  }
  // The mailbox has the same name for each test and nothing here empties it, so the tests use
  // different message numbers in INBOX. Take an unused number when adding one.
  void SetUp() override {
    box = ZRMailStore::MakeFolder(ZRGlobalPop3::GetInstance()->m_MailDirectory, "alicebox");
    ASSERT_FALSE(box.empty());
    inbox = box + "/INBOX";
    zr::sys::MakeDirs(inbox);
  }
  std::string Put(const std::string& folder, const std::string& name, const std::string& text) {
    zr::test::WriteFile(folder + "/" + name, text);
    return folder + "/" + name;
  }
  std::string box, inbox;
};

// Asks for each name both as a folder and as a message. A row with both flags false must be
// refused by both lookups, and a name good for one must not pass for the other.
TEST_F(ZRHttpWebMailTest, RequestNamesStayInsideTheMailbox) {
  std::string outside = zr::test::MakeTempDir("outside");
  Put(outside, "20261214000000000000001.in", "x");
  zr::sys::MakeDirs(inbox + "/Sub");
  Put(inbox, "20261214000000000000002.in_s", "x");
  Put(inbox + "/Sub", "20261214000000000000003.in", "x");
  // Both links lead out of the mailbox, one in a folder's place and one in a message's. symlink
  // fails on a name that exists, so the test needs a mailbox without these two names.
  ASSERT_EQ(symlink(outside.c_str(), (box + "/Linked").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/20261214000000000000001.in").c_str(), (inbox + "/20261214000000000000004.in").c_str()), 0);
  // The relative column holds the answer in the spelling on disk with forward slashes:
  // "inbox/sub/" comes back as "INBOX/Sub". The row with "INBOX/../INBOX" would resolve to an
  // existing message, but a ".." is refused wherever it leads, and so is the empty step in
  // "INBOX//Sub".
  struct Row {
    const char* text;
    bool folder, message;
    const char* relative;
  } rows[] = {
      {"", true, false, ""},
      {"INBOX\\", true, false, "INBOX"},
      {"inbox/sub/", true, false, "INBOX/Sub"},
      {"INBOX\\20261214000000000000002.in_s", false, true, "INBOX/20261214000000000000002.in_s"},
      {"/INBOX/Sub/20261214000000000000003.in", false, true, "INBOX/Sub/20261214000000000000003.in"},
      {"INBOX/../INBOX/20261214000000000000002.in_s", false, false, ""},
      {"..\\..\\x", false, false, ""},
      {"INBOX//Sub", false, false, ""},
      {"Linked/20261214000000000000001.in", false, false, ""},
      {"Linked", false, false, ""},
      {"INBOX/20261214000000000000004.in", false, false, ""},      // a symbolic link
      {"INBOX/20261214000000000000009.in", false, false, ""},      // missing
      {"INBOX/notes.txt", false, false, ""},
      {"INBOX/.zrstore", false, false, ""},
      {"Missing/", false, false, ""},
      {"INBOX\x01/", false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string path, relative;
    EXPECT_EQ(ZRHttpWebMailPaths::Folder(box, row.text, &path, &relative), row.folder);
    // The relative name is compared for accepted names alone, so what a refused lookup leaves in
    // it is not fixed by this test.
    if (row.folder) {
      EXPECT_EQ(relative, row.relative);
    }
    EXPECT_EQ(ZRHttpWebMailPaths::Message(box, row.text, &path, &relative), row.message);
    if (row.message) {
      EXPECT_EQ(relative, row.relative);
      EXPECT_EQ(path, box + "/" + row.relative);
    }
  }
  // Ticked picks the fields whose name starts with QVNAME in capitals. "OTHER" and "qvname0005"
  // are passed over without being counted, while "../x" and "INBOX/1.in" sit in proper fields but
  // hold a path, not a bare message name. Those two make the refused count.
  ZRHttpWebMailActions::Rows form = {{"QVNAME0001", "20261214000000000000002.in_s"}, {"QVNAME0002", "../x"},
                                     {"OTHER", "20261214000000000000003.in"},   {"QVNAME0003", "INBOX/1.in"},
                                     {"QVNAME0004", "20261214000000000000003.in"}, {"qvname0005", "20261214000000000000005.in"}};
  size_t refused = 0;
  EXPECT_EQ(ZRHttpWebMailActions::Ticked(form, &refused),
            (std::vector<std::string>{"20261214000000000000002.in_s", "20261214000000000000003.in"}));
  EXPECT_EQ(refused, 2u);
  // The login is looked up without regard to case, so typing it in capitals doesn't lift the
  // read-only flag.
  EXPECT_TRUE(ZRHttpWebMailPaths::IsReadOnly("READER"));
  EXPECT_FALSE(ZRHttpWebMailPaths::IsReadOnly("alice"));
}

// The page asked for as typed: anything but a whole number is the first
// page, past the last the last.
TEST_F(ZRHttpWebMailTest, APageNumberIsReadWholeAndKeptInRange) {
  // The ranges are half open and count from 0: with n + 1 messages page 2 is n to n + 1, a single
  // row. An empty folder still has a page 1, from 0 to 0. The twenty nines don't fit 64 bits and
  // must still mean the last page, not the first. " 2" and "+2" are there because the usual C
  // number parsers would accept them.
  const size_t n = ZRHttpWebMailList::kPageSize;
  struct Case {
    size_t total;
    const char* asked;
    size_t number, first, end;
  } cases[] = {
      {0, "", 1, 0, 0},          {1, "1", 1, 0, 1},           {n, "2", 1, 0, n},
      {n + 1, "2", 2, n, n + 1}, {3 * n, "3", 3, 2 * n, 3 * n}, {3 * n, "99999999999999999999", 3, 2 * n, 3 * n},
      {3 * n, "0", 1, 0, n},     {3 * n, "-1", 1, 0, n},      {3 * n, "2x", 1, 0, n},
      {3 * n, " 2", 1, 0, n},    {3 * n, "+2", 1, 0, n},
  };
  for (const Case& c : cases) {
    ZRHttpWebMailList::Page page = ZRHttpWebMailList::PageOf(c.total, c.asked);
    EXPECT_EQ(page.number, c.number) << c.total << " '" << c.asked << "'";
    EXPECT_EQ(page.first, c.first) << c.total << " '" << c.asked << "'";
    EXPECT_EQ(page.end, c.end) << c.total << " '" << c.asked << "'";
  }
}

// A folder larger than a page: each page holds at most kPageSize rows,
// newest first, and the Next links reach every message once, the Previous
// links lead back to the first page.
TEST_F(ZRHttpWebMailTest, TheListIsAPageAtATimeAndItsLinksReachEveryMessage) {
  std::string folder = zr::test::MakeTempDir("pages");
  // Two full pages and seven more messages, so the walk needs three pages and ends on a partly
  // filled one.
  const size_t total = 2 * ZRHttpWebMailList::kPageSize + 7;
  std::vector<std::string> names;
  for (size_t i = 0; i < total; ++i) {
    char name[64];
    // The counter is padded to 15 digits, so sorting by name is sorting by number. The order
    // checks below rest on that.
    snprintf(name, sizeof name, "20261214%015zu.in", i + 1);
    names.push_back(name);
    Put(folder, name, "Subject: " + std::to_string(i + 1) + "\r\n\r\nx\r\n");
  }
  // Finds the link by its label, then goes back to the nearest href before it; 6 is the length of
  // href=". An empty result means the page has no such link, which is how the loop below knows it
  // has reached the last page.
  auto linkOf = [](const std::string& text, const char* label) -> std::string {
    size_t at = text.find(std::string("\" target=\"_self\">") + label + "</a>");
    if (at == std::string::npos) return "";
    size_t start = text.rfind("href=\"", at);
    return text.substr(start + 6, at - start - 6);
  };
  std::vector<std::string> seen;
  std::string asked;
  size_t pages = 0;
  for (;; ++pages) {
    // Without this bound a Next link that leads back to an earlier page would keep the test
    // running forever.
    ASSERT_LT(pages, 10u) << "the Next links never end";
    Page page;
    ASSERT_TRUE(ZRHttpWebMailList::Write(page.Sink(), folder, 2, "", asked));
    size_t rows = Count(page.text, "<input type=\"checkbox\"");
    EXPECT_LE(rows, ZRHttpWebMailList::kPageSize);
    // Collects the value of each tick box in page order; 7 is the length of value=". The listing
    // is written with an empty token here, and a further value attribute on the page would end up
    // in seen and fail the comparison.
    for (size_t at = 0; (at = page.text.find("value=\"", at)) != std::string::npos; at += 7)
      seen.push_back(page.text.substr(at + 7, page.text.find('"', at + 7) - at - 7));
    EXPECT_NE(page.text.find(" of " + std::to_string(total)), std::string::npos) << page.text;
    std::string next = linkOf(page.text, "Next");
    if (next.empty()) break;
    // rfind with position 0 is a starts-with test. The 6 characters of "?page=" are then cut off,
    // and the rest is handed to the next Write just as a browser would send it.
    ASSERT_EQ(next.rfind("?page=", 0), 0u) << next;
    asked = next.substr(6);
  }
  // The loop leaves before counting the last page, hence the + 1.
  EXPECT_EQ(pages + 1, 3u);
  std::vector<std::string> newestFirst(names.rbegin(), names.rend());
  // One comparison covers a message that is skipped, one shown on two pages and a wrong order.
  EXPECT_EQ(seen, newestFirst);
  // Starts from the page the Next walk ended on and follows Previous: 3, 2, 1. A link without a
  // number would also count as the first page.
  for (size_t back = 0; !asked.empty() && asked != "1"; ++back) {
    ASSERT_LT(back, 10u);
    Page page;
    ASSERT_TRUE(ZRHttpWebMailList::Write(page.Sink(), folder, 2, "", asked));
    std::string previous = linkOf(page.text, "Previous");
    ASSERT_FALSE(previous.empty()) << page.text;
    asked = previous.substr(6);
  }
  Page first;
  // The first page must offer no Previous link, or a reader could walk back past the start.
  ASSERT_TRUE(ZRHttpWebMailList::Write(first.Sink(), folder, 2, "", asked));
  EXPECT_EQ(linkOf(first.text, "Previous"), "");
  EXPECT_NE(first.text.find("Messages 1-" + std::to_string(ZRHttpWebMailList::kPageSize) + " of "), std::string::npos);
}

// The listing a page reads is kept while the folder does not change, and
// every change to the folder, by the store or beside it, is seen at the
// next look.
TEST_F(ZRHttpWebMailTest, AFolderListingIsKeptUntilTheFolderChanges) {
  std::string folder = zr::test::MakeTempDir("kept");
  auto name = [](int n) {
    char text[64];
    snprintf(text, sizeof text, "20261214%015d.in", n);
    return std::string(text);
  };
  for (int n = 1; n <= 3; ++n) Put(folder, name(n), "Subject: kept\r\n\r\nx\r\n");
  // Kept only once the folder's change time has settled (a change after
  // it must give another).
  auto settle = [&folder] {
    // Polls up to 2000 times with a millisecond's sleep between, so it gives up after some two
    // seconds. A stamp that can't be read counts as not settled yet.
    zr::sys::ChangeStamp stamp;
    for (int i = 0; i < 2000; ++i) {
      if (zr::sys::FolderChangeStamp(folder, &stamp) && stamp.settled) return true;
      usleep(1000);
    }
    return false;
  };
  auto names = [](const ZRHttpWebMailList::Listing& listing) {
    std::vector<std::string> out;
    for (const ZRMailStore::Item& item : listing.messages) out.push_back(item.Name().str());
    return out;
  };
  ASSERT_TRUE(settle()) << "the folder's change time never settled";
  auto first = ZRHttpWebMailList::ListingOf(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(names(*first), (std::vector<std::string>{name(1), name(2), name(3)}));
  // Compares what the two calls return, not the names in it: a second read that found the same
  // three files would still fail here.
  EXPECT_EQ(ZRHttpWebMailList::ListingOf(folder), first) << "an unchanged folder was read again";

  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> messages;
    std::vector<std::string> folders;
  };
  // The changes build on one another, so each expected list includes the effects of the rows above
  // it. For example, 2 keeps its "_s" after 1 has been removed. Reordering the rows means
  // rewriting the lists.
  std::vector<Change> changes = {
      {"a file written beside the store", [&] { Put(folder, name(4), "Subject: new\r\n\r\nx\r\n"); },
       {name(1), name(2), name(3), name(4)}, {}},
      {"a flag change (a rename)",
       [&] { ASSERT_EQ(rename((folder + "/" + name(2)).c_str(), (folder + "/" + name(2) + "_s").c_str()), 0); },
       {name(1), name(2) + "_s", name(3), name(4)}, {}},
      {"a removal", [&] { ASSERT_EQ(unlink((folder + "/" + name(1)).c_str()), 0); },
       {name(2) + "_s", name(3), name(4)}, {}},
      {"a sub-folder made", [&] { zr::sys::MakeDirs(folder + "/Archive"); },
       {name(2) + "_s", name(3), name(4)}, {"Archive"}},
  };
  auto kept = first;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    // Looks straight after the change, before the folder's time has settled. This is the moment
    // when a listing kept too eagerly would still show the old content.
    auto now = ZRHttpWebMailList::ListingOf(folder);
    ASSERT_TRUE(now);
    EXPECT_EQ(names(*now), change.messages);
    EXPECT_EQ(now->folders, change.folders);
    // Once settled, two looks in a row must give the same listing again, which shows that keeping
    // resumes after a change and isn't given up for good.
    ASSERT_TRUE(settle());
    kept = ZRHttpWebMailList::ListingOf(folder);
    EXPECT_EQ(ZRHttpWebMailList::ListingOf(folder), kept);
    EXPECT_EQ(names(*kept), change.messages);
  }
  // The pages show what the folder holds now.
  Page page;
  ASSERT_TRUE(ZRHttpWebMailList::Write(page.Sink(), folder, 2, ""));
  // Of the four messages one was removed and one merely renamed, which leaves three.
  EXPECT_NE(page.text.find("Messages 1-3 of 3"), std::string::npos) << page.text;
  EXPECT_NE(page.text.find("Archive"), std::string::npos);
}

TEST_F(ZRHttpWebMailTest, FolderTableRowsAreEscapedAndSized) {
  std::string folder = zr::test::MakeTempDir("list");
  Page empty;
  ASSERT_TRUE(ZRHttpWebMailList::Write(empty.Sink(), folder, 0, ""));
  // An empty folder is no error: Write succeeds and sends a bare line end.
  EXPECT_EQ(empty.text, "\r\n");

  zr::sys::MakeDirs(folder + "/Sub \"x\"");
  zr::sys::MakeDirs(folder + "/.hidden");
  // The subject decodes to markup that would close an attribute and open a script. Its second line
  // is folded, so both decoding and unfolding must happen before the escaping for the expected
  // text to appear.
  std::string header = CrLf(
      "From: =?utf-8?Q?Eve?= <eve@evil.test>\n"
      "Subject: =?utf-8?Q?=22=3E=3Cscript=3Ealert(1)=3C/script=3E?=\n"
      " folded\n"
      "Date: Mon, 14 Dec 2026 09:05:00 +0000\n\n");
  // The three files fix how sizes are shown. This one has an 11-byte header and 88 bytes of text,
  // 99 in all, and shows as 1 Kb, not 0. The next has 2047 bytes and also shows 1, the third has
  // 2048 and shows 2. So sizes are rounded down, with 1 as the least.
  Put(folder, "20261214000000000000001.in", CrLf("From: a\n\n") + std::string(88, 'x'));
  Put(folder, "20261214000000000000002.in_s", header + std::string(2047 - header.size(), 'x'));
  Put(folder, "20261214000000000000003.in", header + std::string(2048 - header.size(), 'x'));
  Put(folder, "20261214000000000000003.rcpt", "not listed");
  // A link in a message's place: its target's header never shows.
  zr::sys::MakeDirs(folder + "-outside");
  Put(folder + "-outside", "secret.txt", "Subject: secret\r\n\r\nx\r\n");
  ASSERT_EQ(symlink((folder + "-outside/secret.txt").c_str(), (folder + "/20261214000000000000004.in").c_str()), 0);
  Page list;
  ASSERT_TRUE(ZRHttpWebMailList::Write(list.Sink(), folder, 2, ""));
  const std::string& t = list.text;
  EXPECT_NE(t.find("<a href=\"Sub%20%22x%22/\" target=\"_self\">"), std::string::npos) << t;
  EXPECT_EQ(t.find("hidden"), std::string::npos);
  EXPECT_EQ(t.find("secret"), std::string::npos);
  // Ticked reads these boxes back: the name has to start with QVNAME and the value has to be the
  // bare message name, flag suffix included.
  EXPECT_NE(t.find("<input type=\"checkbox\" name=\"QVNAME0002\" value=\"20261214000000000000002.in_s\">"),
            std::string::npos);
  EXPECT_NE(t.find(">Eve &lt;eve@evil.test&gt;</a>"), std::string::npos) << t;
  EXPECT_NE(t.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt; folded</a>"), std::string::npos) << t;
  EXPECT_EQ(t.find("<script"), std::string::npos);
  EXPECT_NE(t.find("<td>14/12/2026 09:05</td>"), std::string::npos) << t;
  EXPECT_EQ(Count(t, "<td>1&nbsp;Kb</td>"), 2u);
  EXPECT_EQ(Count(t, "<td>2&nbsp;Kb</td>"), 1u);
  // Fixes the number of rows, so a name that shouldn't be listed is noticed even where no check
  // above looks for its text.
  EXPECT_EQ(Count(t, "<TR>"), 4u);

  Page links;
  // Mode 0 gives links in place of tick boxes. The token is passed in because the delete form of
  // each row posts it.
  ASSERT_TRUE(ZRHttpWebMailList::Write(links.Sink(), folder, 0, "c0ffee"));
  // Every link opens in the reading frame; moving a message is a small
  // form that posts the token.
  EXPECT_NE(links.text.find("<form class=\"inline\" method=\"post\" action=\"20261214000000000000001.in?delete\" "
                            "target=\"mail\"><input type=\"hidden\" name=\"QVTOKEN\" value=\"c0ffee\"><input "
                            "type=\"image\" src=\"i.p.trash.gif\" alt=\"Delete\"></form>"),
            std::string::npos)
      << links.text;
  EXPECT_EQ(links.text.find("?delete?"), std::string::npos);
  EXPECT_NE(links.text.find("<a href=\"20261214000000000000001.in?text\" target=\"mail\">"), std::string::npos);
  EXPECT_NE(links.text.find("<a href=\"20261214000000000000001.in?reply\" target=\"_blank\">"), std::string::npos);
  EXPECT_EQ(links.text.find("checkbox"), std::string::npos);

  Page cut;
  // The first piece is taken and the second refused. Write must report that failure and not go on
  // as if the page had been sent.
  cut.limit = 1;
  EXPECT_FALSE(ZRHttpWebMailList::Write(cut.Sink(), folder, 2, ""));
  Page form;
  ASSERT_TRUE(ZRHttpWebMailList::WriteFormStart(form.Sink(), 2, "c0ffee") &&
              ZRHttpWebMailList::WriteMenuButtons(form.Sink(), 2) &&
              ZRHttpWebMailList::WriteFormEnd(form.Sink(), 2));
  // The form is written in three calls that share the mode. In mode 2 they give the buttons and
  // the token, while in mode 0 the start and the buttons write nothing, as there is nothing to
  // tick.
  EXPECT_EQ(Count(form.text, "<input type=\"image\""), 5u);
  EXPECT_NE(form.text.find("action=\"action.html\""), std::string::npos);
  EXPECT_NE(form.text.find("<input type=\"hidden\" name=\"QVTOKEN\" value=\"c0ffee\">"), std::string::npos);
  Page none;
  ASSERT_TRUE(ZRHttpWebMailList::WriteFormStart(none.Sink(), 0, "c0ffee") && ZRHttpWebMailList::WriteMenuButtons(none.Sink(), 0));
  EXPECT_EQ(none.text, "");
}

// Each part serves a check of its own: Latin-1 text with a soft line break, HTML with a script and
// an event handler, an image in base64, an attachment whose name holds a quote, and a message
// inside the message. The lines end in a bare LF, so the text goes through CrLf before it is
// stored.
const char* kMime =
    "From: \"Eve\" <eve@evil.test>\n"
    "To: alice@example.test\n"
    "Subject: =?utf-8?B?Ij48c2NyaXB0PmFsZXJ0KDEpPC9zY3JpcHQ+?=\n"
    "Date: Mon, 14 Dec 2026 09:05:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "preamble\n"
    "--outer\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "caf=E9 <b>not bold</b> and a soft=\n"
    " break\n"
    "--outer\n"
    "Content-Type: text/html; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<p>Hello<script>document.title=3D'pwned'</script><img src=3Dx onerror=3D\"alert(1)\"></p>\n"
    "--outer\n"
    "Content-Type: image/png; name=\"a.png\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"a.png\"\n"
    "\n"
    "iVBORw0KGgoAAAAN\n"
    "SUhEUg==\n"
    "--outer\n"
    "Content-Type: text/html; name=\"=?utf-8?Q?ev=22il?=.html\"\n"
    "\n"
    "<script>alert(2)</script>\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: inner@example.test\n"
    "Subject: inner subject\n"
    "\n"
    "inner body\n"
    "--outer--\n";

TEST_F(ZRHttpWebMailTest, MessageViewEscapesSanitisesAndLinksAttachments) {
  Put(inbox, "20261214000000000000010.in", CrLf(kMime));
  std::string file;
  ASSERT_TRUE(ZRHttpWebMailView::Load(box, "INBOX/20261214000000000000010.in", &file));
  Page view;
  ASSERT_TRUE(ZRHttpWebMailView::Write(view.Sink(), file, "INBOX/20261214000000000000010.in"));
  const std::string& t = view.text;
  EXPECT_EQ(t.find("<script"), std::string::npos) << t;
  EXPECT_EQ(t.find("onerror"), std::string::npos) << t;
  EXPECT_NE(t.find("From: &quot;Eve&quot; &lt;eve@evil.test&gt;<br />"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: &quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;<br />"), std::string::npos) << t;
  // =E9 is é in ISO-8859-1 and must come out as the two UTF-8 bytes c3 a9. The "=" at the line's
  // end joins "soft" and " break" without a <br />.
  EXPECT_NE(t.find("caf\xc3\xa9 &lt;b&gt;not bold&lt;/b&gt; and a soft break<br />"), std::string::npos) << t;
  // The script goes together with its content, and the img loses both src and onerror, so showing
  // the message loads nothing from this image.
  EXPECT_NE(t.find("<p>Hello<img></p>"), std::string::npos) << t;
  EXPECT_EQ(t.find("iVBOR"), std::string::npos);  // an image shows as its link only
  EXPECT_NE(t.find("Subject: inner subject<br />"), std::string::npos);
  EXPECT_NE(t.find("inner body<br />"), std::string::npos);
  // Links: the name URL-encoded in the href, escaped in the text.
  size_t png = t.find("image/png: <a href=\"/a.png?INBOX/20261214000000000000010.in?");
  ASSERT_NE(png, std::string::npos) << t;
  // The link reads /name?message?offset. atoll stops at the first character that isn't a digit, so
  // the rest of the page after the offset does no harm.
  int64_t offset = atoll(t.c_str() + png + strlen("image/png: <a href=\"/a.png?INBOX/20261214000000000000010.in?"));
  EXPECT_NE(t.find("<a href=\"/ev_il.html?INBOX/20261214000000000000010.in?"), std::string::npos) << t;
  EXPECT_NE(t.find(">ev_il.html</a>"), std::string::npos) << t;

  std::string bytes;
  // Name and offset must both fit the part. The name's case is ignored, but an offset one too high
  // or another name finds nothing.
  ASSERT_TRUE(ZRHttpWebMailView::Extract(file, "A.PNG", offset, &bytes));
  // The two base64 lines give 12 and 4 bytes. The data holds NULs, so the expected string needs
  // its length of 16 spelled out; without it the comparison would end at the first NUL.
  EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_FALSE(ZRHttpWebMailView::Extract(file, "a.png", offset + 1, &bytes));
  EXPECT_FALSE(ZRHttpWebMailView::Extract(file, "b.png", offset, &bytes));
  EXPECT_FALSE(ZRHttpWebMailView::Extract("", "a.png", offset, &bytes));
  size_t evil = t.find("<a href=\"/ev_il.html?INBOX/20261214000000000000010.in?");
  // Skips two question marks from the link's start, the one after the name and the one after the
  // message path, and reads the offset behind the second.
  int64_t evilOffset = atoll(t.c_str() + t.find('?', t.find('?', evil) + 1) + 1);
  ASSERT_TRUE(ZRHttpWebMailView::Extract(file, "ev_il.html", evilOffset, &bytes));
  EXPECT_EQ(bytes, "<script>alert(2)</script>");  // only this part: the next boundary ends it

  Page missing;
  // A message that couldn't be loaded arrives here as an empty string. The view still succeeds and
  // shows an empty line.
  ASSERT_TRUE(ZRHttpWebMailView::Write(missing.Sink(), "", "x"));
  EXPECT_EQ(missing.text, "<br />\r\n");
  // Loads go beneath the mailbox and never through a link.
  std::string outside = zr::test::MakeTempDir("outside");
  Put(outside, "20261214000000000000012.in", "secret");
  ASSERT_EQ(symlink((outside + "/20261214000000000000012.in").c_str(), (inbox + "/20261214000000000000012.in").c_str()), 0);
  EXPECT_FALSE(ZRHttpWebMailView::Load(box, "INBOX/20261214000000000000012.in", &file));
  // This path does lead to the message stored above, and is refused all the same for its "..".
  EXPECT_FALSE(ZRHttpWebMailView::Load(box, "../alicebox/INBOX/20261214000000000000010.in", &file));
}

// The link's name is made from the type the download looks the part up by,
// whatever case or stray characters the header's type holds.
TEST_F(ZRHttpWebMailTest, EveryAttachmentLinkFindsItsPart) {
  // A CR before a NUL stays in the parsed type.
  const std::string types[] = {"IMAGE/PNG", std::string("application/x-thing\r\0", 21), "text", " image/png"};
  for (const std::string& type : types) {
    // The part has no file name, so the link's name has to be made up from the type alone. That is
    // the case in which link and lookup could drift apart.
    std::string file = "Content-Disposition: attachment\r\nContent-Type: " + type + "\r\n\r\nxy\r\n";
    Page view;
    ASSERT_TRUE(ZRHttpWebMailView::Write(view.Sink(), file, "INBOX/m"));
    size_t at = view.text.find("<a href=\"/");
    ASSERT_NE(at, std::string::npos) << type << view.text;
    size_t q = view.text.find('?', at);
    // 10 is the length of <a href="/, so the name runs from the slash to the first question mark.
    // It is passed to Extract exactly as it stands in the link.
    std::string name = view.text.substr(at + 10, q - at - 10);
    int64_t offset = atoll(view.text.c_str() + view.text.find('?', q + 1) + 1);
    std::string bytes;
    EXPECT_TRUE(ZRHttpWebMailView::Extract(file, name, offset, &bytes)) << type << " " << name;
  }
}

TEST_F(ZRHttpWebMailTest, NestingBeyondTheLimitIsNotShown) {
  // Wraps 25 multiparts around one text, each the first part of the one before. Going past the
  // limit is not an error: Write must still succeed and just leave the innermost text out.
  std::string text;
  for (int i = 0; i < 25; ++i) text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                                       std::to_string(i) + "\n";
  text += "Content-Type: text/plain\n\ndeepest\n";
  std::string file = CrLf(text);
  Page view;
  ASSERT_TRUE(ZRHttpWebMailView::Write(view.Sink(), file, "INBOX/20261214000000000000011.in"));
  EXPECT_EQ(view.text.find("deepest"), std::string::npos);
}



TEST_F(ZRHttpWebMailTest, DeleteAndSpamMoveWithoutLoss) {
  ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  std::string a = Put(inbox, "20261214000000000000020.in", "a");
  std::string b = Put(inbox, "20261214000000000000021.in_s", "b");
  std::string c = Put(inbox, "20261214000000000000022.in", "c");
  // The setting decides the name in the done folder: with 0 the message gets ".read" added, with 1
  // it keeps its name. In both cases Delete moves the file and doesn't erase it.
  pop3.m_ArchiveMails = 0;
  std::string target;
  ASSERT_TRUE(ZRHttpWebMailActions::Delete(a, &target));
  EXPECT_EQ(target, pop3.m_Pop3DoneDirectory + "/20261214000000000000020.in.read");
  pop3.m_ArchiveMails = 1;
  ASSERT_TRUE(ZRHttpWebMailActions::Delete(b, &target));
  EXPECT_EQ(target, pop3.m_Pop3DoneDirectory + "/20261214000000000000021.in_s");
  EXPECT_EQ(zr::test::ReadFile(target), "b");
  // The same name again never replaces the first.
  std::string again = Put(inbox, "20261214000000000000021.in_s", "b2");
  // The done folder already holds this name from b. The second message must land under another
  // name, and the first must still read "b".
  ASSERT_TRUE(ZRHttpWebMailActions::Delete(again, &target));
  EXPECT_NE(target, pop3.m_Pop3DoneDirectory + "/20261214000000000000021.in_s");
  EXPECT_EQ(zr::test::ReadFile(pop3.m_Pop3DoneDirectory + "/20261214000000000000021.in_s"), "b");

  ASSERT_TRUE(ZRHttpWebMailActions::Spam(c, &target));
  // Checks the folder alone, since the name a message gets there isn't part of the rule. The
  // content check makes sure it is the right file.
  EXPECT_EQ(target.rfind(smtp.m_SpamDirectory + "/", 0), 0u);
  EXPECT_EQ(zr::test::ReadFile(target), "c");
  for (const std::string& gone : {a, b, again, c}) EXPECT_NE(access(gone.c_str(), F_OK), 0) << gone;
  // A move that cannot happen keeps nothing from happening to the message.
  EXPECT_FALSE(ZRHttpWebMailActions::Spam(inbox + "/20261214000000000000029.in"));
  EXPECT_FALSE(ZRHttpWebMailActions::Delete(inbox + "/20261214000000000000029.in"));
}

TEST_F(ZRHttpWebMailTest, SendQueuesAPairAndASentCopy) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  EXPECT_EQ(ZRHttpWebMailActions::OwnAddresses("alicebox"),
            (std::vector<std::string>{"alice@example.test", "al@example.test"}));
  // A sender is kept as typed, display name and case included, when its address is one of the
  // mailbox's own. Otherwise the first own address takes its place, and a mailbox without
  // addresses gets an empty sender, which Send turns into kNoSender.
  EXPECT_EQ(ZRHttpWebMailActions::SenderFor("alicebox", "Al <AL@example.test>"), "Al <AL@example.test>");
  EXPECT_EQ(ZRHttpWebMailActions::SenderFor("alicebox", "boss@bank.test"), "alice@example.test");
  EXPECT_EQ(ZRHttpWebMailActions::SenderFor("nobody", "alice@example.test"), "");

  using Result = ZRHttpWebMailActions::SendResult;
  // The sender is one the mailbox doesn't own, so it must be replaced. The text has a
  // 5000-character line that must not be wrapped, and "+ a%20b", which must arrive unchanged: form
  // decoding is not to be applied a second time here.
  ZRHttpWebMailActions::Mail mail{"boss@bank.test", "bob@remote.test; carol@remote.test", "dave@remote.test",
                                  "caf\xc3\xa9 + 100%", std::string(5000, 'm') + "\n+ a%20b\n"};
  std::string n;
  // n receives the name shared by the two queue files, the message as .in and its envelope as
  // .rcpt.
  ASSERT_EQ(ZRHttpWebMailActions::Send("alicebox", box, mail, "192.0.2.7", &n), Result::kQueued);
  std::string in = zr::test::ReadFile(smtp.m_ReceivedDirectory + "/" + n + ".in");
  std::string rcpt = zr::test::ReadFile(smtp.m_ReceivedDirectory + "/" + n + ".rcpt");
  EXPECT_NE(in.find("From: alice@example.test\r\n"), std::string::npos) << in;
  EXPECT_EQ(in.find("boss@bank.test"), std::string::npos);
  EXPECT_NE(in.find("Subject: =?utf-8?"), std::string::npos) << in;
  EXPECT_NE(in.find("\r\n\r\n" + std::string(5000, 'm') + "\r\n+ a%20b\r\n"), std::string::npos);
  // The envelope has one line for the sender, marked "<", and one for each recipient, marked ">".
  // The two addresses split at the semicolon come first, then the one from the next field. A line
  // break inside an address would thus add a recipient, which is why the table below has such a
  // row.
  EXPECT_EQ(rcpt, "<alice@example.test\r\n>bob@remote.test\r\n>carol@remote.test\r\n>dave@remote.test\r\n");
  std::vector<std::string> sent = Names(box + "/Sent Messages");
  ASSERT_EQ(sent.size(), 1u);
  // The copy in "Sent Messages" has to match the queued message byte for byte.
  EXPECT_EQ(zr::test::ReadFile(box + "/Sent Messages/" + sent[0]), in);

  // Fields that would add header lines or recipients queue nothing.
  size_t before = Names(smtp.m_ReceivedDirectory).size();
  // Each row is a sendable mail with one thing wrong: a line break in the subject, the sender or
  // the recipients, a NUL in the second recipient field, no recipient at all, a subject that is
  // too long, and a text one byte over the limit. The explicit length 3 keeps the NUL in the
  // string.
  const ZRHttpWebMailActions::Mail refused[] = {
      {"alice@example.test", "bob@remote.test", "", "hi\r\nBcc: eve@evil.test", "x"},
      {"alice@example.test\n", "bob@remote.test", "", "hi", "x"},
      {"alice@example.test", "bob@remote.test\r\n>eve@evil.test", "", "hi", "x"},
      {"alice@example.test", "bob@remote.test", std::string("a\0b", 3), "hi", "x"},
      {"alice@example.test", "", "", "hi", "x"},
      {"alice@example.test", "bob@remote.test", "", std::string(5000, 's'), "x"},
      {"alice@example.test", "bob@remote.test", "", "hi", std::string(size_t(smtp.m_MaximumMessageSize) + 1, 'x')},
  };
  for (const auto& m : refused) EXPECT_EQ(ZRHttpWebMailActions::Send("alicebox", box, m, "192.0.2.7"), Result::kBadField);
  EXPECT_EQ(ZRHttpWebMailActions::Send("nobody", box, mail, "192.0.2.7"), Result::kNoSender);
  EXPECT_EQ(Names(smtp.m_ReceivedDirectory).size(), before);

  // Staged parts that, with the text, are larger than the limit: refused
  // before anything is queued or kept in "Sent Messages"; within it, sent.
  const int32_t limit = smtp.m_MaximumMessageSize;
  // The numbers are chosen so that neither the parts nor the text are too large by themselves.
  // Each part file has 28 + 130000 + 2 = 130030 bytes, so two make 260060, still under 262144. The
  // text of 5009 bytes takes the sum to 265069 and over the limit. With one part it is 135039 and
  // fits.
  smtp.m_MaximumMessageSize = 262144;
  std::string staged = zr::test::MakeTempDir("staged");
  ZRHttpWebMailActions::Form withParts;
  withParts.attachments = staged;
  zr::test::WriteFile(staged + "/a.b64", "Content-Type: text/plain\r\n\r\n" + std::string(130000, 'A') + "\r\n");
  zr::test::WriteFile(staged + "/b.b64", "Content-Type: text/plain\r\n\r\n" + std::string(130000, 'B') + "\r\n");
  EXPECT_EQ(ZRHttpWebMailActions::Send("alicebox", box, mail, "192.0.2.7", nullptr, &withParts), Result::kTooLarge);
  EXPECT_EQ(Names(smtp.m_ReceivedDirectory).size(), before);
  // The one copy is that of the first mail, so the refused one left nothing behind here either.
  EXPECT_EQ(Names(box + "/Sent Messages").size(), 1u);
  unlink((staged + "/b.b64").c_str());
  EXPECT_EQ(ZRHttpWebMailActions::Send("alicebox", box, mail, "192.0.2.7", nullptr, &withParts), Result::kQueued);
  // The settings object is shared by the whole process, so the lowered limit must not outlive this
  // test.
  smtp.m_MaximumMessageSize = limit;
}

TEST_F(ZRHttpWebMailTest, PasswordChangeRules) {
  using Result = ZRHttpWebMailActions::PasswordResult;
  ZRGenericHandlerContext context;
  auto& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  // The login's turn is asked only where the old password is looked at;
  // a turn refused (the client left while it waited) checks nothing.
  int turns = 0;
  // Grants each turn and counts it, so the total at the end shows which of the calls asked.
  auto turn = [&turns] { return ++turns > 0; };
  // The old password given is right, yet the answer is the same as for a wrong one, because
  // without a turn it isn't compared.
  EXPECT_EQ(ZRHttpWebMailActions::ChangePassword("alice", "old secret", "n", "n", [] { return false; }),
            Result::kWrongOld);
  EXPECT_EQ(ZRHttpWebMailActions::ChangePassword("alice", "old secret", "a", "b", turn), Result::kMismatch);
  EXPECT_EQ(ZRHttpWebMailActions::ChangePassword("alice", "old secret", "", "", turn), Result::kEmpty);
  EXPECT_EQ(ZRHttpWebMailActions::ChangePassword("alice", "wrong", "n", "n", turn), Result::kWrongOld);
  EXPECT_EQ(ZRHttpWebMailActions::ChangePassword("", "old secret", "n", "n", turn), Result::kUnknownUser);
  // None of the refusals above may have touched the stored password.
  EXPECT_TRUE(users.CheckUserAndPassword(&context, "alice", "old secret"));
  // The login is matched without regard to case. The new password holds "@", a space and "+", and
  // must be stored as given, without form decoding.
  ASSERT_EQ(ZRHttpWebMailActions::ChangePassword("ALICE", "old secret", "p@ss w+rd", "p@ss w+rd", turn), Result::kChanged);
  EXPECT_TRUE(users.CheckUserAndPassword(&context, "alice", "p@ss w+rd"));
  EXPECT_FALSE(users.CheckUserAndPassword(&context, "alice", "old secret"));
  // Changes the password back, as the user row was added once for the whole suite.
  ASSERT_EQ(ZRHttpWebMailActions::ChangePassword("alice", "p@ss w+rd", "old secret", "old secret", turn), Result::kChanged);
  // The three are the wrong old password and the two successful changes. Mismatched, empty and
  // unknown-user calls are turned down before a turn is asked for.
  EXPECT_EQ(turns, 3);
}

}  // namespace
