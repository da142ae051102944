// The encoding tool: its work as pure functions (a table of cases), and the
// page that appends the results and counts the input's lines.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "CZREdit.h"
#include "CZRPage09.h"
#include "ZREncodingTool.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kAbcDump = "0000 - 61 62 63 " + std::string(13 * 3, ' ') + "- abc\r\n\r\n";

TEST(EncodingTool, ResultsByButton) {
  const struct {
    const char* name;
    std::string (*work)(const Lines&);
    Lines input;
    std::string expected;
  } cases[] = {
      {"text", ZREncodingTool::Base64Text, {"YWJj"}, "abc\r\n"},
      {"text stops at a zero byte", ZREncodingTool::Base64Text, {"YQBi"}, "a\r\n"},
      {"dump", ZREncodingTool::Base64Dump, {"YWJj"}, kAbcDump + "\r\n"},
      {"dump of nothing", ZREncodingTool::Base64Dump, {""}, "\r\n\r\n"},
      {"plain of three lines", ZREncodingTool::Plain, {"a", "b", "c"}, "YQBiAGM="},
      {"plain of an empty first line", ZREncodingTool::Plain, {"", "user", "pass"}, "AHVzZXIAcGFzcw=="},
      {"plain of one empty line", ZREncodingTool::Plain, {""}, ""},
      {"plain takes three lines at most", ZREncodingTool::Plain, {"a", "b", "c", "d"}, "YQBiAGM="},
  };
  for (const auto& c : cases) EXPECT_EQ(c.work(c.input), c.expected) << c.name;
}

TEST(EncodingTool, DumpsShowOnlyPrintableAsciiAndWrapAtSixteen) {
  const unsigned char bytes[] = {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
  std::string dump = ZREncodingTool::HexDump(bytes, sizeof bytes);
  EXPECT_EQ(dump,
            "0000 - 1f 20 7e 7f 80 ff 41 42 43 44 45 46 47 48 49 4a - . ~...ABCDEFGHIJ\r\n"
            "0010 - 4b " + std::string(15 * 3, ' ') + "- K\r\n\r\n");
}

TEST(EncodingTool, DigestsShowTwiceAndLinesJoinWithoutSeparators) {
  std::string joined = ZREncodingTool::Md5({"ab", "c"});
  EXPECT_EQ(joined, ZREncodingTool::Md5({"abc"}));
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
  EXPECT_EQ(joined.substr(0, 55), "0000 - 90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72 ");
  EXPECT_NE(joined.find("- 900150983cd24fb0\r\n0010 - "), std::string::npos) << joined;
  // RFC 2195's example: key "tanstaaftanstaaf", the challenge, digest b913a602c7eda7a495b4e6e7334d3890.
  std::string cram =
      ZREncodingTool::Cram({"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"});
  EXPECT_NE(cram.find("- b913a602c7eda7a4\r\n"), std::string::npos) << cram;
}

TEST(EncodingTool, ThePageAppendsAtTheEndAndCountsLines) {
  zr::test::MailApp();
  CZRPage09 page;
  page.show();
  ASSERT_TRUE(page.IsPageReady());
  EXPECT_EQ(page.LineCount()->text(), "1");
  page.Input()->setPlainText("YWJj\nZGVm");
  EXPECT_EQ(page.LineCount()->text(), "2");
  ZRFindControl<QPushButton>(&page, 1059)->click();
  ZRFindControl<QPushButton>(&page, 1059)->click();
  EXPECT_EQ(page.Output()->toPlainText(), "abc\ndef\nabc\ndef\n");
  ZRFindControl<QPushButton>(&page, 1057)->click();
  EXPECT_TRUE(page.Output()->toPlainText().isEmpty());
  page.Input()->setPlainText(QString(40000, 'x'));
  EXPECT_EQ(page.Input()->toPlainText().size(), CZRPage09::kMaxCharacters);
  EXPECT_FALSE(page.IsPageModified()) << "the tool stores nothing";
}

}  // namespace
