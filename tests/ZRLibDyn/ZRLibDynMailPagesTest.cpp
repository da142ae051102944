// The web mail and log-file pages as written into a response: the list in
// both modes (folders, sizes, what is no message; what acts only as a form
// with the token), the log files, one log file, the message view with its
// links, its levels and its richest alternative, and the download of
// exactly one attachment; every text from a mail or a file escaped.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibDynTestSupport.h"
#include "ZRMailStore.h"
#include "ZRSys.h"

namespace {

using zr::test::StringResponse;
using zr::test::WriteFile;

std::string Box(const std::string& name) {
  return ZRMailStore::MakeFolder(ZRGlobalPop3::GetInstance()->m_MailDirectory, name);
}

void Put(const std::string& folder, const std::string& name, const std::string& text) {
  zr::sys::MakeDirs(folder);
  WriteFile(folder + "/" + name, text);
}

struct ModeReset {
  ~ModeReset() { ZRGlobalPop3::GetInstance()->m_HtmlMessageMode = 0; }
};

class ZRLibDynMailPages : public ::testing::Test {
 protected:
  void SetUp() override { zr::test::StartWebLibrary(); }
};

TEST_F(ZRLibDynMailPages, TheListInBothModes) {
  ModeReset reset;
  std::string box = Box("listbox");
  Put(box + "/INBOX", "20261214000000000000201.in",
      "From: =?iso-8859-1?Q?Andr=E9?= <a@b.test>\r\nDate: Mon, 14 Dec 2026 10:20:00 +0000\r\n"
      "Subject: =?iso-8859-1?Q?caf=E9?= <b>\r\n\r\n" + std::string(1500, 'x'));
  Put(box + "/INBOX", "20261214000000000000202.in_s", "Subject: two\r\n\r\n" + std::string(2048 - 16, 'y'));
  Put(box + "/INBOX", "12.read", "not a message");
  Put(box + "/INBOX", "20261214000000000000203.in", "");
  zr::sys::MakeDirs(box + "/INBOX/.hidden");
  zr::sys::MakeDirs(box + "/INBOX/Sub <1>");
  Put(ZRGlobalPop3::GetInstance()->m_MailDirectory + "/listuser-box", "x", "");
  // Nothing in the users' file: the rows live in memory. The file goes back
  // as it was afterwards, for the tests that sign in.
  const std::string users = zr::test::Home() + "/Config/LocalPop3Users.txt";
  struct FileBack {
    std::string path, text;
    ~FileBack() { WriteFile(path, text); }
  } usersBack{users, zr::test::ReadFile(users)};
  WriteFile(users, "");

  // The user "listbox" has no row: its mailbox is named like the user.
  ZRGlobalPop3::GetInstance()->m_HtmlMessageMode = 2;
  StringResponse form;
  ASSERT_EQ(ListMailFiles(&form, "listbox", "INBOX", nullptr), 1);
  const char* kFormRows[] = {
      "<TR><td><a href=\"listofmessages.srf?QVFOLDER=INBOX/Sub%20%3C1%3E\"><img",
      "<a href=\"listofmessages.srf?QVFOLDER=INBOX/Sub%20%3C1%3E\">Sub &lt;1&gt;</a>",
      // Newest first.
      "<input type=\"checkbox\" name=\"QVNAME0003\" value=\"INBOX/20261214000000000000201.in\" />",
      "<input type=\"checkbox\" name=\"QVNAME0002\" value=\"INBOX/20261214000000000000202.in_s\" />",
      "<input type=\"checkbox\" name=\"QVNAME0001\" value=\"INBOX/20261214000000000000203.in\" />",
      "<tr class=\"pages\"><td colspan=\"5\">Messages 1-3 of 3</td></tr>",
      "<td>14/12/2026 10:20</td>",
      ">Andr\xC3\xA9 &lt;a@b.test&gt;</a>",
      ">caf\xC3\xA9 &lt;b&gt;</a>",
  };
  for (const char* row : kFormRows) EXPECT_NE(form.body.find(row), std::string::npos) << row << "\n" << form.body;
  EXPECT_EQ(form.body.find(".hidden"), std::string::npos);
  EXPECT_EQ(form.body.find("12.read"), std::string::npos);
  // Sizes: 1500 bytes and an empty file show 1, 2048 bytes 2.
  EXPECT_EQ(zr::test::CountOf(form.body, "<td>1&nbsp;Kb</td>"), 2u);
  EXPECT_EQ(zr::test::CountOf(form.body, "<td>2&nbsp;Kb</td>"), 1u);

  StringResponse start, buttons, end;
  start.token = "t0k&";
  FormActionStart(&start);
  MenuButtons(&buttons);
  FormActionEnd(&end);
  EXPECT_EQ(start.body, "<form method=\"POST\" action=\"action.srf\" name=\"ACTION\" target=\"_self\">\r\n"
                        "<input type=\"hidden\" name=\"QVTOKEN\" value=\"t0k&amp;\">\r\n");
  EXPECT_NE(buttons.body.find("name=\"DELETEMAIL\""), std::string::npos);
  EXPECT_EQ(end.body, "</form>\r\n");

  // Link mode: what only shows is a link, what acts a form with the token;
  // everything opens in the page's own window.
  ZRGlobalPop3::GetInstance()->m_HtmlMessageMode = 0;
  StringResponse links, none;
  links.token = "t0k";
  ASSERT_EQ(ListMailFiles(&links, "listbox", "inbox", nullptr), 1);
  for (const char* action : {"DELETETHISMAIL", "SPAMTHISMAIL"}) {
    EXPECT_NE(links.body.find(std::string("<form method=\"post\" action=\"action.srf\" class=\"act\">"
                                          "<input type=\"hidden\" name=\"QVFOLDER\" value=\"INBOX\">"
                                          "<input type=\"hidden\" name=\"QVMESSAGE\" "
                                          "value=\"20261214000000000000202.in_s\">"
                                          "<input type=\"hidden\" name=\"QVACTION\" value=\"") +
                              action + "\"><input type=\"hidden\" name=\"QVTOKEN\" value=\"t0k\">"),
              std::string::npos)
        << action << "\n" << links.body;
    EXPECT_EQ(links.body.find(std::string("QVACTION=") + action), std::string::npos) << "no link acts";
  }
  EXPECT_NE(links.body.find("<td><a href=\"message.srf?QVFOLDER=INBOX&amp;QVMESSAGE=20261214000000000000201.in\">"
                            "caf\xC3\xA9 &lt;b&gt;</a></td>"),
            std::string::npos)
      << "the subject opens the message\n" << links.body;
  EXPECT_NE(links.body.find("<a href=\"newmessage.srf?QVFOLDER=INBOX&amp;QVMESSAGE=20261214000000000000201.in"),
            std::string::npos);
  EXPECT_EQ(links.body.find("target="), std::string::npos);
  EXPECT_EQ(links.body.find("checkbox"), std::string::npos);
  FormActionStart(&none);
  MenuButtons(&none);
  FormActionEnd(&none);
  EXPECT_EQ(none.body, "");

  // The mailbox root lists its folders; names that leave it list nothing.
  StringResponse root;
  ASSERT_EQ(ListMailFiles(&root, "listbox", "", nullptr), 1);
  EXPECT_NE(root.body.find("QVFOLDER=INBOX\""), std::string::npos);
  for (const char* folder : {"..", "../listuser-box", "C:", "INBOX/../..", "nosuch"}) {
    StringResponse refused;
    EXPECT_EQ(ListMailFiles(&refused, "listbox", folder, nullptr), 0) << folder;
    EXPECT_EQ(refused.body, "") << folder;
  }
  StringResponse badUser;
  EXPECT_EQ(ListMailFiles(&badUser, "../listbox", "", nullptr), 0);
}

TEST_F(ZRLibDynMailPages, LogFilesAreListedAndShownEscaped) {
  const std::string& logs = ZRGlobalSmtp::GetInstance()->m_GeneralLogDirectory;
  zr::sys::MakeDirs(logs + "/a");
  WriteFile(logs + "/x<y>.log", "");
  WriteFile(logs + "/a/b.log", "inner\n");
  WriteFile(logs + "/show.log", "HELO <script>alert(1)</script>\r\nsecond\r\nlast without end");
  WriteFile(logs + "/.hidden.log", "");
  StringResponse list;
  ASSERT_EQ(ListLogFiles(&list), 1);
  EXPECT_EQ(list.body.find("<tr><th>Filename</th></tr>\r\n"), 0u);
  EXPECT_NE(list.body.find("<a href=\"admin_showlogfile.srf?QVLOGFILE=x%3Cy%3E.log\">x&lt;y&gt;.log</a>"),
            std::string::npos)
      << list.body;
  EXPECT_EQ(list.body.find("hidden"), std::string::npos);

  StringResponse shown;
  ASSERT_EQ(ShowLogFile(&shown, "show.log"), 1);
  EXPECT_EQ(shown.body,
            "HELO &lt;script&gt;alert(1)&lt;/script&gt;<br/>\r\nsecond<br/>\r\nlast without end<br/>\r\n");
  for (const char* name : {"../show.log", "a/b.log", "a\\b.log", ".hidden.log", "show.txt", "", "nosuch.log"}) {
    StringResponse refused;
    EXPECT_EQ(ShowLogFile(&refused, name), 0) << name;
    EXPECT_EQ(refused.body, "") << name;
  }
}

// A message with a text part, an HTML part, a picture, a part named by
// both name= and filename=, two parts of one name and an evil page.
const char kMixed[] =
    "From: Bob <bob@remote.test>\r\nTo: gina@example.test\r\nSubject: <b>parts</b>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "--XX\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "caf=E9 <i>soft=\r\n break\r\n"
    "--XX\r\nContent-Type: text/html\r\n\r\n<p onclick=\"x()\">hi<script>document.title='pwned'</script>"
    "<img src=x onerror=alert(1)></p>\r\n"
    "--XX\r\nContent-Type: image/png; name=\"p.png\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"p.png\"\r\n\r\niVBORw0KGgo=\r\n"
    "--XX\r\nContent-Type: application/octet-stream; name=\"same.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AQID\r\n"
    "--XX\r\nContent-Type: application/octet-stream; name=\"same.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "BAUG\r\n"
    "--XX\r\nContent-Type: text/html; name=\"evil.html\"\r\nContent-Disposition: attachment\r\n\r\n"
    "<script>alert(1)</script>\r\n"
    "--XX--\r\n";

// The offsets the view links give for a name, in order.
std::vector<int64_t> Offsets(const std::string& html, const std::string& name) {
  std::vector<int64_t> offsets;
  std::string key = "QVATTACH=" + name + "&amp;QVOFFSET=";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1))
    offsets.push_back(atoll(html.c_str() + at + key.size()));
  return offsets;
}

TEST_F(ZRLibDynMailPages, TheMessageViewEscapesSanitisesAndLinksEachPart) {
  Put(Box("ginabox") + "/INBOX", "20261214000000000000301.in", kMixed);
  StringResponse view;
  ASSERT_EQ(ShowMessage(&view, "gina", "INBOX/20261214000000000000301.in"), 1);
  EXPECT_EQ(view.headers["Content-Security-Policy"],
            "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'self'");
  const std::string& html = view.body;
  EXPECT_NE(html.find("Subject: &lt;b&gt;parts&lt;/b&gt;<br />"), std::string::npos) << html;
  EXPECT_NE(html.find("caf\xC3\xA9 &lt;i&gt;soft break<br />"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("onerror"), std::string::npos);
  EXPECT_EQ(html.find("onclick"), std::string::npos);
  EXPECT_NE(html.find("attachment.srf?QVFOLDER=INBOX&amp;QVMESSAGE=20261214000000000000301.in&amp;QVATTACH=p.png"),
            std::string::npos);
  ASSERT_EQ(Offsets(html, "p.png").size(), 1u);
  std::vector<int64_t> same = Offsets(html, "same.bin");
  ASSERT_EQ(same.size(), 2u);

  // Each link extracts its own part's bytes, and nothing after them.
  const struct {
    const char* name;
    int64_t offset;
    std::string bytes;
  } parts[] = {
      {"p.png", Offsets(html, "p.png")[0], std::string("\x89PNG\r\n\x1a\n", 8)},
      {"same.bin", same[0], std::string("\x01\x02\x03", 3)},
      {"SAME.BIN", same[1], std::string("\x04\x05\x06", 3)},
      {"evil.html", Offsets(html, "evil.html")[0], "<script>alert(1)</script>"},
  };
  for (const auto& part : parts) {
    StringResponse download;
    EXPECT_EQ(ExtractMessageAttachment(&download, nullptr, "gina", "INBOX/20261214000000000000301.in", part.name,
                                       part.offset),
              1)
        << part.name;
    EXPECT_EQ(download.body, part.bytes) << part.name;
  }
  // A name and offset the view never linked find nothing.
  StringResponse none;
  EXPECT_EQ(ExtractMessageAttachment(&none, nullptr, "gina", "INBOX/20261214000000000000301.in", "p.png", same[0]), 0);
  EXPECT_EQ(ExtractMessageAttachment(&none, nullptr, "gina", "../ginabox/INBOX/20261214000000000000301.in", "p.png",
                                     Offsets(html, "p.png")[0]),
            0);
  EXPECT_EQ(none.body, "");

  // The raw text, labelled by what its bytes are.
  StringResponse text;
  ASSERT_EQ(TextMessage(&text, "gina", "INBOX\\20261214000000000000301.in"), 1);
  EXPECT_EQ(text.contentType, "text/plain; charset=utf-8");
  EXPECT_NE(text.body.find("caf=E9 <i>soft=\r\n"), std::string::npos);
}

// Three levels: mixed { text, alternative { plain, html }, mixed { png } }.
const char kLevels[] =
    "From: bob@remote.test\r\nSubject: levels\r\nContent-Type: multipart/mixed; boundary=\"M0\"\r\n\r\n"
    "--M0\r\nContent-Type: text/plain\r\n\r\nfirst level\r\n"
    "--M0\r\nContent-Type: multipart/alternative; boundary=\"M1\"\r\n\r\n"
    "--M1\r\nContent-Type: text/plain\r\n\r\nthe plain one\r\n"
    "--M1\r\nContent-Type: text/html\r\n\r\n<p>the rich one</p>\r\n"
    "--M1--\r\n"
    "--M0\r\nContent-Type: multipart/mixed; boundary=\"M2\"\r\n\r\n"
    "--M2\r\nContent-Type: image/png; name=\"deep.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
    "--M2--\r\n"
    "--M0--\r\n";

// One level per call, from the position of a part's header with the
// boundary lines of the level above it; 0 when the limit was hit below.
TEST_F(ZRLibDynMailPages, EachCallOfTheWalksIsOneLevel) {
  std::string box = Box("ginabox") + "/INBOX";
  Put(box, "20261214000000000000303.in", kLevels);
  ZRFile file;
  ASSERT_TRUE(file.FileOpen((box + "/20261214000000000000303.in").c_str(), "rb", false));
  const char* message = "INBOX/20261214000000000000303.in";
  struct Case {
    int depth;
    int result;
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {0, 1, {"Subject: levels", "first level", "the rich one", ">deep.png</a>"}, {"the plain one"}},
      {18, 1, {"first level", "the rich one", ">deep.png</a>"}, {}},
      {19, 0, {"Subject: levels", "first level"}, {"the rich one", "deep.png"}},
      {20, 0, {"Subject: levels"}, {"first level"}},
      {21, 0, {}, {"Subject: levels"}},
  };
  for (const Case& c : cases) {
    StringResponse view;
    int64_t position = 0;
    EXPECT_EQ(ShowMessageComplex(&view, &file, "", "", message, &position, c.depth), c.result) << c.depth;
    for (const char* text : c.shown) EXPECT_NE(view.body.find(text), std::string::npos) << c.depth << text;
    for (const char* text : c.hidden) EXPECT_EQ(view.body.find(text), std::string::npos) << c.depth << text;
  }
  // The alternative's own level: its richest part and nothing of its
  // siblings; the position moves past it. Under other boundary lines the
  // same position names no part of that level.
  std::string text = kLevels;
  int64_t alternative = int64_t(text.find("--M0\r\nContent-Type: multipart/alternative") + 6);
  StringResponse level;
  int64_t position = alternative;
  EXPECT_EQ(ShowMessageComplex(&level, &file, "--M0", "--M0--", message, &position, 1), 1);
  EXPECT_NE(level.body.find("the rich one"), std::string::npos) << level.body;
  EXPECT_EQ(level.body.find("first level"), std::string::npos) << level.body;
  EXPECT_EQ(level.body.find("Subject: levels"), std::string::npos) << level.body;
  EXPECT_GT(position, alternative);
  EXPECT_LE(position, int64_t(text.find("--M0\r\nContent-Type: multipart/mixed")));
  StringResponse stranger;
  position = alternative;
  EXPECT_EQ(ShowMessageComplex(&stranger, &file, "--XX", "--XX--", message, &position, 1), 1);
  EXPECT_EQ(stranger.body, "");

  // The extraction walks down the same levels to its part.
  int64_t png = int64_t(text.find("--M2\r\n") + 6);
  StringResponse bytes;
  position = 0;
  EXPECT_EQ(ExtractMessageComplex(&bytes, nullptr, &file, "", "", message, "deep.png", png, &position, 0), 1);
  EXPECT_EQ(bytes.body, std::string("\x89PNG\r\n\x1a\n", 8));
  StringResponse tooDeep;
  position = 0;
  EXPECT_EQ(ExtractMessageComplex(&tooDeep, nullptr, &file, "", "", message, "deep.png", png, &position, 19), 0);
  EXPECT_EQ(tooDeep.body, "");
}

TEST_F(ZRLibDynMailPages, NestingBeyondTwentyLevelsEndsTheWalk) {
  std::string message = "Subject: deep\r\n";
  for (int level = 0; level < 22; ++level)
    message += "Content-Type: multipart/mixed; boundary=\"B" + std::to_string(level) + "\"\r\n\r\n--B" +
               std::to_string(level) + "\r\n";
  message += "Content-Type: text/plain\r\n\r\nbottom text\r\n";
  Put(Box("ginabox") + "/INBOX", "20261214000000000000302.in", message);
  StringResponse view;
  ASSERT_EQ(ShowMessage(&view, "gina", "INBOX/20261214000000000000302.in"), 1);
  EXPECT_EQ(view.body.find("bottom text"), std::string::npos);
  EXPECT_NE(view.body.find("Subject: deep"), std::string::npos);
}

}  // namespace
