// The attachments a reader is offered: names by RFC 2231 (split and with
// charset), RFC 2047 and plain parameters, parts without any name, names
// that would leave a folder or carry line ends, the bodies decoded, and
// the parts that are shown rather than offered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRMailAttachments.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRMessagesTestSupport.h"

namespace {

using zr::test::CrLf;

const std::string kMessage = CrLf(
    "From: a@example.test\n"
    "Subject: files\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Hello\n"
    "--b1\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0=\n"
    "--b1\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment;\n"
    " filename*0*=iso-8859-1''Gr%FC;\n"
    " filename*1*=%DFe.pdf\n"
    "\n"
    "raw\n"
    "--b1\n"
    "Content-Type: application/zip\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "UEsDBA==\n"
    "--b1\n"
    "Content-Type: text/plain; name=\"=?UTF-8?Q?notes_=C3=BC.txt?=\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "a=3Db=\n"
    "c\n"
    "--b1\n"
    "Content-Type: application/octet-stream; name=\"../../etc/passwd\"\n"
    "\n"
    "x\n"
    "--b1\n"
    "Content-Type: image/png; name*=UTF-8''%0D%0A\n"
    "\n"
    "png\n"
    "--b1\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>shown</p>\n"
    "--b1--\n");

std::vector<ZRMailAttachment> List(const std::string& bytes, ZRMailParser& parser) {
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(bytes.data(), bytes.size());
  return ZRMailAttachments::List(parser);
}

TEST(ZRMailAttachments, EveryPartThatIsNotShownIsOfferedUnderASafeName) {
  ZRMailParser parser;
  auto list = List(kMessage, parser);
  struct Expected {
    const char* section;
    const char* fileName;
    const char* body;
  } expected[] = {
      {"2", "Rechnung M\xC3\xA4rz.pdf", "%PDF-"},
      {"3", "Gr\xC3\xBC\xC3\x9F" "e.pdf", "raw"},
      {"4", "part-4.zip", "PK\x03\x04"},
      {"5", "notes \xC3\xBC.txt", "a=bc"},
      {"6", "passwd", "x"},
      {"7", "part-7.png", "png"},
  };
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].section);
    EXPECT_EQ(list[i].section, expected[i].section);
    EXPECT_EQ(list[i].fileName, expected[i].fileName);
    EXPECT_EQ(ZRMailAttachments::Body(parser.GetData(), list[i].part), expected[i].body);
    ZRMailAttachment again;
    ASSERT_TRUE(ZRMailAttachments::At(parser, list[i].offset, &again));
    EXPECT_EQ(again.part, list[i].part);
  }
  EXPECT_EQ(list[4].name, "../../etc/passwd");
  EXPECT_EQ(list[5].name, "\r\n");
  EXPECT_EQ(list[2].contentType, "application/zip");
  ZRMailAttachment none;
  EXPECT_FALSE(ZRMailAttachments::At(parser, 1, &none));
}

TEST(ZRMailAttachments, AWholeMessageOfOneFileIsOfferedAndPlainTextIsNot) {
  ZRMailParser pdf;
  auto list = List(CrLf("Subject: x\nContent-Type: application/pdf\n\n%PDF\n"), pdf);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].fileName, "part-1.pdf");
  ZRMailParser text;
  EXPECT_TRUE(List(CrLf("Subject: x\n\nhello\n"), text).empty());
  ZRMailParser attached;
  list = List(CrLf("Subject: x\nContent-Type: text/plain\nContent-Disposition: attachment\n\nhello\n"), attached);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].fileName, "part-1.txt");
}

TEST(ZRMailAttachments, ADownloadIsLabelledWithItsOwnTypeUnlessABrowserCouldRunIt) {
  const struct {
    const char* type;
    const char* label;
  } table[] = {
      {"image/gif", "image/gif"},
      {"IMAGE/PNG", "image/png"},
      {"application/pdf", "application/pdf"},
      {"text/plain", "text/plain"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"message/rfc822", "message/rfc822"},
      {"text/html", "application/octet-stream"},
      {"application/xhtml+xml", "application/octet-stream"},
      {"image/svg+xml", "application/octet-stream"},
      {"text/javascript", "application/octet-stream"},
      {"application/json", "application/octet-stream"},
      {"text/css", "application/octet-stream"},
      {"text/xsl", "application/octet-stream"},
      {"application/xml", "application/octet-stream"},
      {"application/rss+xml", "application/octet-stream"},
      {"application/x-javascript", "application/octet-stream"},
      {"image/gif\r\nSet-Cookie: x", "application/octet-stream"},
      {"image/gif; x", "application/octet-stream"},
      {"image", "application/octet-stream"},
      {"image/", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& row : table) EXPECT_EQ(ZRMailAttachments::DownloadType(row.type), row.label) << row.type;
}

TEST(ZRMailAttachments, FileNamesAreOneCleanComponent) {
  struct Row {
    const char* name;
    const char* type;
    const char* fileName;
  } table[] = {
      {"report.pdf", "application/pdf", "report.pdf"},
      {"C:\\Users\\eve\\evil.exe", "application/x-msdownload", "evil.exe"},
      {"a/b/", "application/pdf", "part-2.pdf"},
      {"..", "application/pdf", "part-2.pdf"},
      {" .hidden. ", "text/plain", "hidden"},
      {"a\"b*c:d<e>f?g|h.txt", "text/plain", "a_b_c_d_e_f_g_h.txt"},
      {"new\r\nline\t.txt", "text/plain", "newline.txt"},
      {"bad\xFF\xC0utf8.txt", "text/plain", "bad__utf8.txt"},
      {"", "application/x-unheard-of", "part-2.bin"},
      {"", "image/webp", "part-2.webp"},
      {"", "message/rfc822", "part-2.eml"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ZRMailAttachments::FileName(row.name, "2", row.type), row.fileName);
  }
  // A long name is cut on a character boundary and keeps its extension.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA4";
  std::string cut = ZRMailAttachments::FileName(longName + ".pdf", "2", "application/pdf");
  EXPECT_LE(cut.size(), ZRMailAttachments::kMaxFileName);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ((cut.size() - 4) % 2, 0u);
}

TEST(ZRMailAttachments, DecodersTable) {
  EXPECT_EQ(ZRMailAttachments::DecodeBase64("aGVs\r\nbG8=\r\n"), "hello");
  EXPECT_EQ(ZRMailAttachments::DecodeBase64("aGVsbG8=garbage"), "hello");
  EXPECT_EQ(ZRMailAttachments::DecodeBase64("aGVsb"), "hel");
  EXPECT_EQ(ZRMailAttachments::DecodeBase64(""), "");
  EXPECT_EQ(ZRMailAttachments::DecodeQuotedPrintable("a=3Db=\r\nc=20 \r\n=ZZ="), "a=bc  \r\n=ZZ");
}

}  // namespace
