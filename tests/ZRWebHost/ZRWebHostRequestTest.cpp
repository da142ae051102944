// What the host decides before the extension sees a request: the page
// file, the method, the body's length, the header block the extension
// sends back, and the command line.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWebHostOptions.h"
#include "ZRWebHostRequest.h"

namespace {

// The folder holds one example of each trap: a directory with a page's name, a hidden file, and
// two links, one leading out of the folder and one staying inside. PageFile has to look at the
// file system as well as the spelling of the URL.
TEST(ZRWebHostRequest, OnlyPageFilesInsideThePageFolder) {
  std::string root = zr::test::MakeTempDir("host");
  std::string pages = root + "/pages";
  zr::sys::MakeDirs(pages);
  zr::sys::MakeDirs(pages + "/dir.srf");
  zr::test::WriteFile(pages + "/index.srf", "{{handler ZRWeb/Default}}");
  zr::test::WriteFile(pages + "/.hidden.srf", "x");
  zr::test::WriteFile(pages + "/a-b_c.2.srf", "x");
  zr::test::WriteFile(root + "/secret.srf", "x");
  // This link has an acceptable name and an existing target, so it can be refused only for where
  // it leads. The link on the next line has a relative target, which resolves from the page folder
  // itself.
  ASSERT_EQ(symlink((root + "/secret.srf").c_str(), (pages + "/out.srf").c_str()), 0);
  ASSERT_EQ(symlink("index.srf", (pages + "/in.srf").c_str()), 0);
  // Resolved after the files are made, because the temporary folder may itself lie behind a link
  // and the answers are compared as text.
  pages = zr::sys::ResolvePath(pages);

  struct Case {
    std::string url;
    std::string file;  // "" refused
  } cases[] = {
      {"/zrweb/index.srf", "index.srf"},
      {"index.srf", "index.srf"},
      {"/zrweb/a-b_c.2.srf", "a-b_c.2.srf"},
      {"/zrweb/in.srf", "in.srf"},
      {"/zrweb/../index.srf", "index.srf"},  // only the base name counts
      {"/zrweb/nosuch.srf", ""},
      {"/zrweb/out.srf", ""},
      {"/zrweb/dir.srf", ""},
      {"/zrweb/.hidden.srf", ""},
      {"/zrweb/index.SRF", ""},
      {"/zrweb/index.srf.bak", ""},
      {"/zrweb/%2e%2e.srf", ""},
      {"/zrweb/in%20dex.srf", ""},
      {"/zrweb/index.srf/", ""},
      {"/zrweb/.srf", ""},
      {"/zrweb/" + std::string(300, 'a') + ".srf", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // For an accepted link the expected path keeps the link's own name: in.srf gives pages/in.srf,
    // not pages/index.srf.
    std::string expected = c.file.empty() ? "" : pages + "/" + c.file;
    EXPECT_EQ(ZRWebHostRequest::PageFile(pages, c.url), expected) << c.url;
  }
}

TEST(ZRWebHostRequest, ContentLengthAndHeaderBlocks) {
  // A missing or empty length counts as 0, while signs, blanks and exponents are refused. Nineteen
  // nines are above the signed 64-bit limit but below 18446744073709551615, so they must parse;
  // twenty nines would overflow and must be refused, not wrapped.
  struct Length {
    const char* text;
    bool ok;
    uint64_t value;
  } lengths[] = {
      {nullptr, true, 0},      {"", true, 0},     {"0", true, 0},          {"1073741824", true, 1073741824},
      {"-1", false, 0},        {"1e3", false, 0}, {" 12", false, 0},       {"12 ", false, 0},
      {"9999999999999999999", true, 9999999999999999999ull}, {"99999999999999999999", false, 0},
  };
  for (const Length& l : lengths) {
    // Starting from 77 shows that null and empty texts really store 0. After a refusal the value
    // is not checked, so callers should not rely on it.
    uint64_t value = 77;
    EXPECT_EQ(ZRWebHostRequest::ParseLength(l.text, &value), l.ok) << (l.text ? l.text : "null");
    if (l.ok) {
      EXPECT_EQ(value, l.value);
    }
  }
  // A block passes when it is empty or ends in CR LF and has no CR or LF standing alone. A lone LF
  // in the middle is refused even though the block ends properly.
  struct Block {
    const char* text;
    bool ok;
  } blocks[] = {
      {"", true},
      {"Content-Type: text/html\r\nX-A: b\r\n", true},
      {"Content-Type: text/html", false},
      {"X-A: b\nSet-Cookie: evil=1\r\n", false},
      {"X-A: b\rSet-Cookie: evil=1\r\n", false},
      {"\r\n", true},
  };
  for (const Block& b : blocks) EXPECT_EQ(ZRWebHostRequest::HeaderBlockOk(b.text), b.ok) << b.text;
  // The length of 10 is given because a plain literal would stop at the null byte. The text would
  // then be "X-A: b", refused for its missing line end, and the null check would go untested.
  EXPECT_FALSE(ZRWebHostRequest::HeaderBlockOk(std::string("X-A: b\0c\r\n", 10)));
}

// The class library's table of methods, as the host takes it: in capitals
// only, and PROPFIND, which the mail-access service serves, not at all.
TEST(ZRWebHostRequest, Methods) {
  using Use = ZRWebHostRequest::MethodUse;
  // DELETE and SEARCH are known methods that the host turns down, which is a different answer from
  // FOO, a word it does not know.
  const struct {
    const char* method;
    Use use;
  } cases[] = {
      {"GET", Use::kServed},        {"HEAD", Use::kServed},         {"POST", Use::kServed},
      {"OPTIONS", Use::kOptions},   {"PROPFIND", Use::kNotAllowed}, {"DELETE", Use::kNotAllowed},
      {"SEARCH", Use::kNotAllowed}, {"get", Use::kUnknown},         {"Put", Use::kUnknown},
      {"FOO", Use::kUnknown},       {"", Use::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRWebHostRequest::UseOf(c.method), c.use) << c.method;
}

TEST(ZRWebHostOptions, CommandLine) {
  // In the rows that fail, the last four values are not compared, since the loop moves on once an
  // error text is found. The second row shows that a slash works like a dash and that case does
  // not matter in an option's name. The thread count must be a whole number: 0, 257 and 4x are
  // refused.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string socket, pages, user;
    int threads;
  } cases[] = {
      {{}, true, "", "", "quillmere-web", 8},
      {{"-socket", "127.0.0.1:0", "/Threads", "2", "-pages", "/p", "-user", "nobody"}, true, "127.0.0.1:0", "/p",
       "nobody", 2},
      {{"-threads", "0"}, false, "", "", "quillmere-web", 8},
      {{"-threads", "257"}, false, "", "", "quillmere-web", 8},
      {{"-threads", "4x"}, false, "", "", "quillmere-web", 8},
      {{"-socket"}, false, "", "", "quillmere-web", 8},
      {{"stray"}, false, "", "", "quillmere-web", 8},
      {{"-color", "red"}, false, "", "", "quillmere-web", 8},
  };
  for (const Case& c : cases) {
    // Parse gets pointers into the strings of the case, which outlive the call. The array has no
    // null entry after the last argument, so Parse must go by the count.
    std::vector<char*> argv{const_cast<char*>("ZRWebHost")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    ZRWebHostOptions options;
    std::string error;
    EXPECT_EQ(options.Parse(int(argv.size()), argv.data(), &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.socket, c.socket);
    EXPECT_EQ(options.pages, c.pages);
    EXPECT_EQ(options.user, c.user);
    EXPECT_EQ(options.threads, c.threads);
  }
}

}  // namespace
