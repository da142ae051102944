// The files of an uploaded form: the split by RFC 2046 delimiters (the
// closing one ends the last part, a missing one drops only the part it
// would end), types per part, client paths and refused names, and the
// stored file with its prepared attachment part.
#include <gtest/gtest.h>

#include <string>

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
}

}  // namespace
