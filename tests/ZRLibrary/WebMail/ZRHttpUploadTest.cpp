// The files of an uploaded form: the split by RFC 2046 delimiters (the
// closing one ends the last part, a missing one drops only the part it
// would end), types per part, client paths and refused names, and the
// stored file with its prepared attachment part.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "ZRAppendFile.h"
#include "ZRHttpUpload.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

std::string FilePart(const std::string& name, const std::string& type, const std::string& data) {
  std::string part = "Content-Disposition: form-data; name=\"QVFILE\"; filename=\"" + name + "\"\r\n";
  if (!type.empty()) part += "Content-Type: " + type + "\r\n";
  return part + "\r\n" + data;
}

std::string Body(const std::vector<std::string>& parts, bool closed = true) {
  std::string body;
  for (const std::string& part : parts) body += "--XyZ\r\n" + part + "\r\n";
  return body + (closed ? "--XyZ--\r\n" : "");
}

TEST(ZRHttpUpload, SplitsFileParts) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names, types, data;
  } cases[] = {
      {"one file", Body({FilePart("a.txt", "text/plain", "hello\r\nworld")}), {"a.txt"}, {"text/plain"},
       {"hello\r\nworld"}},
      {"a field is no file, types reset per part",
       Body({"Content-Disposition: form-data; name=\"x\"\r\n\r\nfield",
             FilePart("a.txt", "Text/Plain; charset=utf-8", "1"), FilePart("b.bin", "", "2")}),
       {"a.txt", "b.bin"}, {"text/plain", "application/octet-stream"}, {"1", "2"}},
      {"an empty file and binary bytes", Body({FilePart("e", "", ""), FilePart("z", "", std::string("\0\r\n--X", 6))}),
       {"e", "z"}, {"application/octet-stream", "application/octet-stream"}, {"", std::string("\0\r\n--X", 6)}},
      {"no closing delimiter: the cut part is dropped",
       Body({FilePart("a.txt", "", "kept"), FilePart("b.txt", "", "cut")}, false).substr(0, 200),
       {"a.txt"}, {"application/octet-stream"}, {"kept"}},
      {"a type header cannot carry a line", Body({FilePart("a", "text/plain\" x", "1")}), {"a"},
       {"application/octet-stream"}, {"1"}},
      {"a body not starting with the delimiter", "junk\r\n" + Body({FilePart("a.txt", "", "1")}), {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ZRHttpUploadPart> parts = ZRHttpUpload::Split(c.body);
    ASSERT_EQ(parts.size(), c.names.size()) << c.what;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].fileName, c.names[i]) << c.what;
      EXPECT_EQ(parts[i].contentType, c.types[i]) << c.what;
      EXPECT_EQ(parts[i].data, c.data[i]) << c.what;
    }
  }
}

TEST(ZRHttpUpload, FileNamesAreOneSafeComponent) {
  const struct {
    const char* client;
    const char* stored;
  } names[] = {
      {"a.txt", "a.txt"},  {"C:\\dir\\a.txt", "a.txt"}, {"/home/x/r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"..", ""},          {".", ""},                   {"../../x", "x"},
      {".profile", ""},    {"x.b64", ""},               {"X.B64", ""},
      {"a\r\nb", ""},      {"", ""},                    {"dir/", ""},
  };
  for (const auto& n : names) EXPECT_EQ(ZRHttpUpload::FileName(n.client), n.stored) << n.client;
}

TEST(ZRHttpUpload, StoresTheFileAndItsAttachmentPart) {
  std::string folder = zr::test::MakeTempDir("upload");
  std::string body = Body({FilePart("C:\\dir\\a.txt", "text/plain", "hi"), FilePart("a.txt", "text/plain", "again"),
                           FilePart("evil.b64", "", "Content-Type: text/html\r\n\r\n<script>"),
                           FilePart("..", "", "x")});
  EXPECT_EQ(ZRHttpUpload::Store(folder, body), 2);
  EXPECT_EQ(zr::test::ReadFile(folder + "/a.txt"), "again");
  EXPECT_EQ(zr::test::ReadFile(folder + "/a.txt.b64"),
            "Content-Type: text/plain;\r\n    name=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n    filename=\"a.txt\"\r\n\r\nYWdhaW4=\r\n");
  EXPECT_FALSE(zr::sys::FileExists(folder + "/evil.b64"));
  EXPECT_FALSE(zr::sys::FileExists(folder + "/evil.b64.b64"));
  // Both files are the suite's, whatever the process's mask.
  mode_t mask = umask(022);
  EXPECT_EQ(ZRHttpUpload::Store(folder, Body({FilePart("b.txt", "text/plain", "hi")})), 1);
  umask(mask);
  for (const char* name : {"/b.txt", "/b.txt.b64"}) {
    struct stat st {};
    ASSERT_EQ(stat((folder + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
  }
}

// The parts staged for one message stay within the bound: a file that
// would take them past it is refused, one that replaces an earlier file of
// its name counts once.
TEST(ZRHttpUpload, TheStagedPartsStayWithinTheBound) {
  std::string folder = zr::test::MakeTempDir("uploadbound");
  const uint64_t bound = 20000;
  std::string six(6000, 'x');
  EXPECT_EQ(ZRHttpUpload::Store(folder, Body({FilePart("a", "", six), FilePart("b", "", six)}), bound), 2);
  uint64_t staged = ZRHttpUpload::Staged(folder);
  EXPECT_GT(staged, 2 * 8000u);
  EXPECT_LE(staged, bound);
  EXPECT_EQ(ZRHttpUpload::Store(folder, Body({FilePart("c", "", six)}), bound), 0);
  EXPECT_FALSE(zr::sys::FileExists(folder + "/c"));
  EXPECT_EQ(ZRHttpUpload::Staged(folder), staged);
  EXPECT_EQ(ZRHttpUpload::Store(folder, Body({FilePart("b", "", six)}), bound), 1) << "a replaced file counts once";
  EXPECT_EQ(ZRHttpUpload::Store(folder, Body({FilePart("d", "", six)}), 0), 1) << "no bound";
}

}  // namespace
