// Message file: the three loads as a table over CR LF fixtures, the base64
// decoders against bytes this test encoded, the header tests, searches and
// the Received: scan against an allowed-hosts table file; a file that
// cannot be opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZRMessage.h"
#include "ZRMessagesTestSupport.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"

namespace {

using zr::test::CrLf;

// Base64 of the bytes in lines of 76 characters, each ended by CR LF.
std::string Base64(const std::string& bytes) {
  // Written here rather than taken from the library, so a fault shared by encoder and decoder
  // can't hide. Empty input gives an empty string.
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four groups of six. The cast to unsigned char keeps bytes
    // from 0x80 up from being sign-extended over the other bits. The single byte "a" gives 24 and
    // 16, then two pads: "YQ==".
    unsigned v = unsigned((unsigned char)bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= unsigned((unsigned char)bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= unsigned((unsigned char)bytes[i + 2]);
    line += abc[(v >> 18) & 63];
    line += abc[(v >> 12) & 63];
    line += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? abc[v & 63] : '=';
    // 76 characters are 19 groups, or 57 input bytes.
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  // Skipped when the input filled its last line exactly, so no blank line follows the data.
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// The same seed gives the same bytes on each run. They come from bits 16 to 23, as the low bits of
// such a generator repeat after few steps. Zero bytes can occur, so results are compared by
// length, not as C strings.
std::string Bytes(size_t n, unsigned seed) {
  std::string b;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b += char((seed >> 16) & 0xff);
  }
  return b;
}

TEST(ZRMessage, Loads) {
  const std::string twoHeaders = CrLf("Subject: one\nFrom: a@b.c\n\nBody text\n");
  const std::string noBlank = CrLf("Subject: one\nline\n");
  // A binary load keeps the text whole. A partial load ends the text before the blank line, at 27,
  // while the body pointer stays at 29 behind that end. Without a blank line in the loaded bytes
  // the body is the start of the text. A header load turns CR LF into LF, gives no body pointer
  // and reads long lines in pieces: "X: " and 507 letters, then the other 93.
  struct Case {
    const char* what;
    std::string file;
    int load;  // 0 binary, 1 partial, 2 header
    size_t n;
    std::string text;
    long body;  // offset of the body pointer in the text, -1 for null
  } cases[] = {
      {"partial of a whole file", twoHeaders, 1, 1000, CrLf("Subject: one\nFrom: a@b.c\n"), 29},
      {"binary of a whole file", twoHeaders, 0, 1000, twoHeaders, 29},
      {"no blank line", noBlank, 0, 1000, noBlank, 0},
      {"no blank line, partial", noBlank, 1, 1000, noBlank, 0},
      {"n smaller than the header", twoHeaders, 1, 10, "Subject: o", 0},
      {"LF only", "A: 1\nB: 2\n\nbody\n", 1, 100, "A: 1\nB: 2\n", 11},
      {"header ending at the end of file", CrLf("A: 1\nB: 2"), 2, 0, "A: 1\nB: 2\n", -1},
      {"header only", twoHeaders, 2, 0, "Subject: one\nFrom: a@b.c\n", -1},
      {"a long header line in pieces", CrLf("X: " + std::string(600, 'a') + "\n\nbody\n"), 2, 0,
       "X: " + std::string(507, 'a') + "\n" + std::string(93, 'a') + "\n", -1},
  };
  for (const Case& c : cases) {
    std::string path = zr::test::MessageFile(c.file);
    ZRMessage m;
    bool ok = c.load == 0 ? m.LoadBinary(path.c_str(), c.n)
                          : c.load == 1 ? m.LoadPartial(path.c_str(), c.n) : m.LoadHeader(path.c_str());
    EXPECT_TRUE(ok) << c.what;
    EXPECT_TRUE(m.GetLoaded());
    // The string is built up to the first zero byte, which is how the cut made by a partial load
    // shows.
    EXPECT_EQ(std::string(m.GetText()), c.text) << c.what;
    if (c.body < 0)
      EXPECT_EQ(m.GetBody(), nullptr) << c.what;
    else
      EXPECT_EQ(m.GetBody() - m.GetText(), c.body) << c.what;
  }
}

TEST(ZRMessage, MissingFileGivesFalse) {
  // The folder exists and the file doesn't, so only the open can fail.
  std::string path = zr::test::MakeTempDir("none") + "/missing.in";
  ZRMessage m;
  EXPECT_FALSE(m.LoadBinary(path.c_str(), 100));
  EXPECT_STREQ(m.GetText(), "");
  EXPECT_FALSE(m.LoadPartial(path.c_str(), 100));
  EXPECT_FALSE(m.LoadHeader(path.c_str()));
  EXPECT_STREQ(m.GetText(), "");
  // GetLoaded is true after failed loads too; success is told only by the return value of the
  // load.
  EXPECT_TRUE(m.GetLoaded());
  // After a failed load the text is empty, not null, and a search simply finds nothing.
  EXPECT_EQ(m.SearchString("x", nullptr, false), nullptr);
}

TEST(ZRMessage, Base64Decoders) {
  std::string first = Bytes(300, 7), second = Bytes(100, 9);
  // One plain part and two base64 parts, of which only the first has a disposition. The plain part
  // must never reach the decoded bytes.
  std::string file = CrLf(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain text\n--b\n"
      "Content-Type: application/octet-stream\nContent-Disposition: attachment\n"
      "Content-Transfer-Encoding: base64\n\n") + Base64(first) + CrLf("\n--b\nContent-Type: application/x\n"
      "Content-Transfer-Encoding: base64\n\n") + Base64(second) + CrLf("--b--\n");
  std::string path = zr::test::MessageFile(file);
  ZRMessage m;
  ASSERT_TRUE(m.LoadBinary(path.c_str(), file.size() + 1));
  ASSERT_TRUE(m.DecodeBinary(true, true));
  EXPECT_EQ(std::string(m.GetDecoded(), m.GetDecodedLength()), first);
  // A second decode of the same load starts over: the result is 400 bytes, not added to the 300
  // from before.
  ASSERT_TRUE(m.DecodeBinary(true, false));
  EXPECT_EQ(std::string(m.GetDecoded(), m.GetDecodedLength()), first + second);

  std::string text = CrLf("Subject: t\n\n") + Base64("hello <b>world</b>");
  path = zr::test::MessageFile(text);
  // Loading again into the same object replaces the text of the multipart message.
  ASSERT_TRUE(m.LoadBinary(path.c_str(), text.size() + 1));
  ASSERT_TRUE(m.DecodeText(false, false));
  EXPECT_STREQ(m.GetDecoded(), "hello <b>world</b>");
  EXPECT_EQ(m.GetDecodedLength(), 18u);
  // The loaded text holds only the base64 form, so this match can come only from the decoded text.
  EXPECT_NE(m.SearchString("WORLD", nullptr, true), nullptr);
  ASSERT_TRUE(m.DecodeNonHtml());
  EXPECT_NE(strstr(m.GetNonHtml(), "hello world"), nullptr);
  EXPECT_EQ(strchr(m.GetNonHtml(), '<'), nullptr);

  // A decoded buffer that is full stops the decode quietly.
  ASSERT_TRUE(m.LoadBinary(path.c_str(), 20));
  // The limit of 20 leaves 14 bytes of header and 6 base64 characters, which break off inside a
  // group. The call still returns true.
  ASSERT_TRUE(m.DecodeBinary(false, false));
  EXPECT_LT(m.GetDecodedLength(), 20u);
}

TEST(ZRMessage, HeaderFieldsAndSearches) {
  std::string file = CrLf("Subject: Hello World\nFrom: a@b.c\n\nX-Later: y\nbuy cheap pills now\n");
  std::string path = zr::test::MessageFile(file);
  ZRMessage m;
  ASSERT_TRUE(m.LoadBinary(path.c_str(), 1000));
  // Field name and value both match in any letter case.
  EXPECT_TRUE(m.CheckHeaderField("subject:", "WORLD"));
  EXPECT_FALSE(m.CheckHeaderField("X-Later:", "y"));  // past the blank line
  char value[64];
  // Unlike CheckHeaderField, this search goes on past the blank line and finds the field in the
  // body. The blank in the name given keeps it out of the value.
  EXPECT_TRUE(m.FindHeaderField("X-Later: ", value, sizeof value));
  EXPECT_STREQ(value, "y");
  EXPECT_TRUE(m.FindHeaderField("From: ", value, sizeof value));
  EXPECT_STREQ(value, "a@b.c");
  EXPECT_FALSE(m.FindHeaderField("Cc: ", value, sizeof value));
  EXPECT_NE(m.SearchBodyString("PILLS", nullptr), nullptr);
  // "Subject" occurs only in the header, which a body search must leave out.
  EXPECT_EQ(m.SearchBodyString("Subject", nullptr), nullptr);
  EXPECT_NE(m.SearchWildcards("buy*now", nullptr, false), nullptr);
  EXPECT_NE(m.SearchBodyWildcards("cheap*now", nullptr), nullptr);
  // The pieces around the star must occur in the order given.
  EXPECT_EQ(m.SearchBodyWildcards("now*cheap", nullptr), nullptr);
}

// Takes the place of the table lookup and allows no host, so no address is skipped on its account.
bool AllowsNothing(const char*) { return false; }

// The Received: scan skips private addresses and those the allowed-hosts
// table names, read from a table file as the services read it.
TEST(ZRMessage, ReceivedAddress) {
  std::string hosts =
      zr::test::MessageFile(CrLf("! Hosts Allowed|\n192.0.2.9|\n198.51.100.*|\n"), "HostsAllowed.txt");
  ZRHostsAllowed& table = ZRTableRegistry::Get<ZRHostsAllowed>();
  ASSERT_TRUE(table.LoadFromFile(nullptr, hosts.c_str(), "test"));
  // Three lines but two rows: the one starting with "!" is not counted.
  ASSERT_EQ(table.GetCount(), 2);

  // Besides the table rows, the cases fix the limits of the scan: an address of three numbers is
  // no address, continuation lines and other fields are not read, and a Received line without a
  // usable address passes the scan on to the next one.
  struct Case {
    const char* header;
    const char* found;  // null: none
  } cases[] = {
      {"Received: from a ([10.1.2.3]) by b ([203.0.113.9])\n", "203.0.113.9"},
      {"Received: from x (203.0.113.7) by y\n", "203.0.113.7"},
      {"Received: from x [203.0.113] by y\n", nullptr},
      {"Received: from x by y\n\t[203.0.113.8]\n", nullptr},
      {"X-Other: [203.0.113.5]\nReceived: from [127.0.0.1]\n", nullptr},
      // An exact row and a wildcard row are both skipped.
      {"Received: [192.0.2.9] [198.51.100.4] [203.0.113.4]\n", "203.0.113.4"},
      {"Received: from q [198.51.100.6]\n", nullptr},
      // A row must match the whole address, not its start.
      {"Received: [192.0.2.90]\n", "192.0.2.90"},
      {"received: by z\nReceived: from q [198.51.100.6] [203.0.113.6]\n", "203.0.113.6"},
  };
  // Each header gets its own file and message. The result is copied into a string before target
  // goes out of scope, and null becomes "(none)" so that failures print readably.
  auto scan = [](const char* header) -> std::string {
    std::string path = zr::test::MessageFile(CrLf(std::string(header) + "\nbody\n"));
    ZRMessage m;
    EXPECT_TRUE(m.LoadPartial(path.c_str(), 4096));
    char target[32];
    char* r = m.SearchReceivedIP(target, sizeof target);
    return r ? r : "(none)";
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.header), c.found ? c.found : "(none)") << c.header;

  // Another check takes the table's place; null puts the table back.
  ZRMessage::SetAllowedHostCheck(AllowsNothing);
  // The host is still a row of the table, so finding it shows that the check replaces the lookup
  // instead of adding to it.
  EXPECT_EQ(scan("Received: [192.0.2.9]\n"), "192.0.2.9");
  ZRMessage::SetAllowedHostCheck(nullptr);
  EXPECT_EQ(scan("Received: [192.0.2.9]\n"), "(none)");
  // The table is shared by all users of the registry. Emptying it keeps these rows from affecting
  // other tests, and the next line shows that the scan reads the table as it is now.
  table.InitRows(nullptr, 0);
  EXPECT_EQ(scan("Received: [192.0.2.9]\n"), "192.0.2.9");
}

}  // namespace
