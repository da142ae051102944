/*
 * Checks Base64, uuencode and yEnc conversion, from single groups of three bytes up to lines,
 * strings, files, sockets and a complete attachment part, and the form of session ids. Many line
 * functions share one length variable for both directions: it brings the input size in and carries
 * the output size back, so the tests set it anew before encoding again. Expected results come from
 * published vectors, hand-made literals, round trips and Python's binascii.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRRtlEncode.h"
#include "ZRTestSupport.h"
#include "ZRPythonOracle.h"

namespace {

// Encodes a byte string as one line. The largest input used here, 256 bytes, becomes 344
// characters, which fit the 512-byte buffer with the terminator.
std::string Encode64(const std::string& bytes) {
  char out[512];
  size_t len = bytes.size();
  EXPECT_TRUE(ZREncodeBase64Line(bytes.data(), out, sizeof(out), &len));
  EXPECT_EQ(len, strlen(out));
  return out;
}

// Keeps the bytes next to the result flag because a failed decode can still deliver the groups
// before the fault.
struct Decoded {
  bool ok;
  std::string bytes;
};

Decoded Decode64(const char* text, size_t capacity = 256) {
  // The filler is not zero, so a byte the decoder did not write cannot pass for a decoded NUL.
  std::string buf(capacity, '\x7f');
  // The decoder has to set the length on failure too; if 99 stayed, filler bytes would show up in
  // the result.
  size_t len = 99;
  bool ok = ZRDecodeBase64Line(text, buf.data(), capacity, &len);
  return {ok, buf.substr(0, len)};
}

std::string Hex(const std::string& s) { return zr::test::ToHex(s); }

}  // namespace

TEST(ZRRtlEncode, Base64Rfc4648Vectors) {
  const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    // Length 0 on input means the input is a text.
    char out[32];
    size_t zero = 0;
    ZREncodeBase64Line(c[0], out, sizeof(out), &zero);
    EXPECT_STREQ(out, c[1]);
    Decoded d = Decode64(c[1]);
    EXPECT_TRUE(d.ok) << c[1];
    EXPECT_EQ(d.bytes, c[0]);
  }
  // Every byte value survives a round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Lengths 1, 2 and 3 end in "==", "=" and no padding; 100 and 256 repeat the one-byte remainder
  // after many full groups.
  for (size_t n : {1u, 2u, 3u, 100u, 256u}) {
    std::string in = all.substr(0, n);
    std::string text = Encode64(in);
    // The decoder wants 4 bytes of room per group. With a capacity of 256 it would stop after 255
    // bytes, with 1 left, and lose the last byte without an error.
    Decoded d = Decode64(text.c_str(), 400);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, in);
  }
}

TEST(ZRRtlEncode, Base64DecodeStopsAtForeignCharacters) {
  // The blank sits inside the first group, so no complete group exists and nothing is delivered.
  Decoded blank = Decode64("YW J");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.bytes, "");
  // The groups before the line end stay decoded.
  Decoded crlf = Decode64("YWJj\r\n");
  EXPECT_FALSE(crlf.ok);
  EXPECT_EQ(crlf.bytes, "abc");
  Decoded shortGroup = Decode64("YWJjYW");
  EXPECT_FALSE(shortGroup.ok);
  EXPECT_EQ(shortGroup.bytes, "abc");
  // Fewer than 4 bytes of room end the decoding without an error.
  Decoded room = Decode64("YWJjZGVm", 6);
  // After "abc" 3 of the 6 bytes are left, so "def" is not decoded although it would just fit.
  EXPECT_TRUE(room.ok);
  EXPECT_EQ(room.bytes, "abc");
}

TEST(ZRRtlEncode, Base64EncodeLeavesRoomForTheTerminator) {
  char out[9];
  size_t len = 6;
  ZREncodeBase64Line("abcdef", out, sizeof(out), &len);
  EXPECT_STREQ(out, "YWJjZGVm");
  char small[8];
  // The call before overwrote len with the length of its output, so the input size is set again.
  len = 6;
  ZREncodeBase64Line("abcdef", small, sizeof(small), &len);
  EXPECT_STREQ(small, "YWJj");  // a group is written only with 5 bytes of room
  EXPECT_EQ(len, 4u);
}

TEST(ZRRtlEncode, GroupsInBothAlphabets) {
  // Zeroed so that the fifth byte ends the four characters as a string.
  char out[5] = {};
  EXPECT_TRUE(ZREncode3Bytes('a', 'b', 'c', out, true));
  EXPECT_STREQ(out, "YWJj");
  EXPECT_TRUE(ZREncode3BytesString(reinterpret_cast<const unsigned char*>("abc"), out, false));
  // The bytes of "abc" split into the six-bit values 24, 22, 9 and 35; adding 32 to each gives
  // '8', '6', ')' and 'C'.
  EXPECT_STREQ(out, "86)C");
  unsigned char bytes[3] = {1, 2, 3};
  EXPECT_TRUE(ZRDecodeString("86)C", bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
  // '`' (0x60) is value 0, as in uuencode; 0x61 and control bytes are refused.
  EXPECT_TRUE(ZRDecodeString("````", bytes));
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
  // A marker value: the bad character comes last in the group, so the whole group must be checked
  // before the first byte is stored.
  bytes[0] = 7;
  EXPECT_FALSE(ZRDecodeString("86)a", bytes));
  EXPECT_FALSE(ZRDecodeString("86)\x1f", bytes));
  EXPECT_EQ(bytes[0], 7);  // nothing written
}

TEST(ZRRtlEncode, UuLinesAgreeWithPythonBinascii) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::string script = "import binascii,sys\n";
  std::vector<std::string> inputs;
  // 63 is the longest line because one six-bit character carries the length.
  for (size_t n = 0; n <= 63; ++n) {
    std::string in;
    for (size_t i = 0; i < n; ++i) in += char(rng());
    inputs.push_back(in);
    // binascii writes lines of at most 45 bytes, the usual uuencode line.
    if (n <= 45)
      script += "sys.stdout.write(binascii.b2a_uu(bytes.fromhex('" + Hex(in) +
                "'), backtick=False).decode())\n";
  }
  // One Python run produces the lines for the inputs up to 45 bytes; they are read back in the
  // order in which the inputs were stored.
  std::istringstream python(zr::test::Python(script));
  for (const std::string& in : inputs) {
    char line[100];
    size_t len = in.size();
    ASSERT_TRUE(ZREncodeMimeLine(in.data(), line, sizeof(line), &len));
    std::string ours(line);
    // The length returned leaves out the length character at the start of the line.
    EXPECT_EQ(len, ours.size() - 1);
    if (in.size() <= 45) {
      std::string expected;
      std::getline(python, expected);
      // We write '=' for the characters of missing bytes where binascii
      // writes the zero character; everything else must be equal.
      for (size_t pad = (3 - in.size() % 3) % 3; pad > 0; --pad) ours[ours.size() - pad] = ' ';
      // For 4 bytes the last group lacks 2, so two '=' are turned into blanks; the outer % 3 keeps
      // full groups unchanged.
      EXPECT_EQ(ours, expected) << in.size();
    }
    // And the line decodes back to the input.
    std::string back(100, '\0');
    size_t backLen = 0;
    ASSERT_TRUE(ZRDecodeMimeLine(line, back.data(), back.size(), &backLen));
    EXPECT_EQ(back.substr(0, backLen), in);
  }
  char line[100];
  // Length 0 again means a text, so "abc" counts as 3 bytes and the line starts with '#', which is
  // 32 + 3.
  size_t len = 0;
  EXPECT_TRUE(ZREncodeMimeLine("abc", line, sizeof(line), &len));
  EXPECT_STREQ(line, "#86)C");
  len = 64;
  EXPECT_FALSE(ZREncodeMimeLine(std::string(64, 'x').c_str(), line, sizeof(line), &len));
}

TEST(ZRRtlEncode, UuDecodeTreatsMissingCharactersAsBlanks) {
  // Python writes trailing blanks that mail transports like to strip.
  unsigned char out[16];
  size_t len = 0;
  // '!' announces one byte, and '8' and '0' carry 24 and 16: 24 * 4 + 1 is 97, 'a'. The two
  // stripped characters count as zero.
  EXPECT_TRUE(ZRDecodeMimeLine("!80", out, sizeof(out), &len));
  EXPECT_EQ(out[0], 'a');
  EXPECT_FALSE(ZRDecodeMimeLine("#8\x7f)C", out, sizeof(out), &len));

  // '=' is a data character in this alphabet (value 29): the length
  // character, not the count of '=', says how many bytes the line holds.
  const unsigned char bytes[] = {0x01, 0xD0, 0x40};
  char line[16];
  len = 3;
  ZREncodeMimeLine(bytes, line, sizeof(line), &len);
  // The bits of 01 D0 40 regroup to 0, 29, 1 and 0, written as blank, '=', '!' and blank.
  EXPECT_STREQ(line, "# =! ");
  EXPECT_TRUE(ZRDecodeMimeLine(line, out, sizeof(out), &len));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(memcmp(out, bytes, 3), 0);
}

TEST(ZRRtlEncode, YencLine) {
  // A character stands for its code minus 42, modulo 256, and one after '=' for 64 less again: 'J'
  // is 74, so "=J" gives 74 - 64 - 42 = -32, which is 0xE0.
  const struct {
    const char* line;
    std::string bytes;
  } cases[] = {
      {"*+", std::string("\x00\x01", 2)},
      {"=J", "\xe0"},
      {"=@", std::string(1, char(0xd6))},
      {"ab=", std::string("\x37\x38", 2)},  // a lone '=' at the end is dropped
  };
  for (const auto& c : cases) {
    unsigned char out[8];
    size_t len = 0;
    EXPECT_TRUE(ZRDecodeYencLine(c.line, out, sizeof(out), &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), c.bytes) << c.line;
  }
  unsigned char two[2];
  size_t len = 0;
  ZRDecodeYencLine("abcdef", two, sizeof(two), &len);
  // Decoding ends quietly when the buffer is full, and no terminator is added.
  EXPECT_EQ(len, 2u);
}

TEST(ZRRtlEncode, FilesOfBase64Lines) {
  std::string dir = zr::test::MakeTempDir("enc");
  std::string data;
  // The conversion to char wraps, so the data holds bytes outside plain text, including a NUL at
  // the start.
  for (int i = 0; i < 100; ++i) data += char(i * 7);
  zr::test::WriteFile(dir + "/in", data);
  ASSERT_TRUE(ZREncodeBase64Filename((dir + "/in").c_str(), (dir + "/out").c_str()));
  std::string text = zr::test::ReadFile(dir + "/out");
  std::vector<size_t> lengths;
  // Walks from line end to line end; the last line must have its CRLF too, or find fails the
  // assertion.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lengths.push_back(end - at);
    at = end + 2;
  }
  // 48 bytes fill a line of 64 characters: 100 bytes make two such lines and 4 bytes more, which
  // need two groups.
  EXPECT_EQ(lengths, (std::vector<size_t>{64, 64, 8}));

  ASSERT_TRUE(ZRDecodeBase64File((dir + "/out").c_str(), (dir + "/back").c_str()));
  EXPECT_EQ(zr::test::ReadFile(dir + "/back"), data);

  // A line that does not decode is left out; the others are kept.
  zr::test::WriteFile(dir + "/mixed", "YWJj\n!!!!\nZGVm\r\n\n");
  ASSERT_TRUE(ZRDecodeBase64File((dir + "/mixed").c_str(), (dir + "/mixed.out").c_str()));
  EXPECT_EQ(zr::test::ReadFile(dir + "/mixed.out"), "abcdef");

  EXPECT_FALSE(ZREncodeBase64Filename((dir + "/missing").c_str(), (dir + "/x").c_str()));
  EXPECT_FALSE(ZRDecodeBase64File((dir + "/missing").c_str(), (dir + "/x").c_str()));
  EXPECT_FALSE(ZREncodeBase64File(nullptr, stdout));
}

TEST(ZRRtlEncode, AttachmentPart) {
  std::string dir = zr::test::MakeTempDir("part");
  zr::test::WriteFile(dir + "/in", "abc");
  ASSERT_TRUE(ZREncodeMessageFilename((dir + "/in").c_str(), (dir + "/out").c_str(),
                                      "application/octet-stream", "a.bin"));
  EXPECT_EQ(zr::test::ReadFile(dir + "/out"),
            "Content-Type: application/octet-stream;\r\n"
            "    name=\"a.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n"
            "    filename=\"a.bin\"\r\n"
            "\r\n"
            "YWJj\r\n");
  // A name a quoted string cannot carry goes out in the RFC 2231 form.
  ASSERT_TRUE(ZREncodeMessageFilename((dir + "/in").c_str(), (dir + "/out").c_str(), "application/pdf",
                                      "Rechnung M\xc3\xa4rz \"1\".pdf"));
  // The encoded name stands without quotes, and each byte outside the permitted set becomes %XX:
  // the two UTF-8 bytes of the umlaut, the blanks and the inner quotes.
  EXPECT_EQ(zr::test::ReadFile(dir + "/out"),
            "Content-Type: application/pdf;\r\n"
            "    name*=UTF-8''Rechnung%20M%C3%A4rz%20%221%22.pdf\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n"
            "    filename*=UTF-8''Rechnung%20M%C3%A4rz%20%221%22.pdf\r\n"
            "\r\n"
            "YWJj\r\n");
}

TEST(ZRRtlEncode, SocketLines) {
  int sv[2];
  // The 72 bytes written fit the socket's buffer, so one thread can write them all before it
  // reads.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string data(50, 'z');
  FILE* in = fmemopen(data.data(), data.size(), "rb");
  ASSERT_TRUE(ZREncodeBase64Socket(in, sv[0]));
  fclose(in);
  // The writing end must be closed first, otherwise the read loop below would wait for more data
  // instead of seeing the end.
  close(sv[0]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(sv[1], buf, sizeof(buf))) > 0) got.append(buf, size_t(n));
  close(sv[1]);
  EXPECT_EQ(got, "enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6\r\neno=\r\n");
  EXPECT_FALSE(ZREncodeBase64Socket(nullptr, 5));
}

TEST(ZRRtlEncode, Base64StringOfSeveralLines) {
  char out[32];
  EXPECT_TRUE(ZRDecodeBase64String("YWJj\r\nZGVm\nZ2g=", out, sizeof(out)));
  EXPECT_STREQ(out, "abcdefgh");
  // Decoding stops at the first line that fails.
  EXPECT_TRUE(ZRDecodeBase64String("YWJj\r\n!!\r\nZGVm", out, sizeof(out)));
  // The result is still true, and the good third line is not reached. ZRDecodeBase64File differs:
  // it skips a bad line and goes on.
  EXPECT_STREQ(out, "abc");
  EXPECT_FALSE(ZRDecodeBase64String(nullptr, out, sizeof(out)));
}

TEST(ZRRtlEncode, SessionIdsAreRandomHex) {
  // A set drops duplicates, so its final size equals the number of calls only if no id came twice.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    char id[64];
    ZRCreateSessionID(id, sizeof(id));
    ASSERT_EQ(strlen(id), 16u);
    ASSERT_EQ(strspn(id, "0123456789abcdef"), 16u) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);  // all within the same millisecond or so
}
