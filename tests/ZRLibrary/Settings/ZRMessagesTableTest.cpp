// Numbered reply texts: the administrator's file, the checks on its texts,
// growth, the catalogue and concurrent first use.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZRGlobalData.h"
#include "ZRMessagesTable.h"
#include "ZRTestSupport.h"

namespace {

std::vector<std::string> g_lines;
void Catch(const char* line) { g_lines.push_back(line); }

// A table reading the given administrator file.
struct Fixture {
  std::string dir = zr::test::MakeTempDir("texts");
  ZRMessagesTable table;
  explicit Fixture(const std::string& admin) {
    zr::test::WriteFile(dir + "/MessagesText.txt", admin);
    table.SetFileName(dir + "/MessagesText.txt");
    g_lines.clear();
    ZRGlobalData::SetLogSink(Catch);
    EXPECT_TRUE(table.ReadEntries("", true));
  }
  ~Fixture() { ZRGlobalData::SetLogSink(nullptr); }
  std::string Catalogue() {
    EXPECT_TRUE(table.SaveEntries(".smtp"));
    return zr::test::ReadFile(dir + "/MessagesText.smtp.txt");
  }
};

TEST(ZRMessagesTable, AdministratorTexts) {
  Fixture f(
      "27,250\\tHello\\r\\n\n"
      "28,first %s\n"
      "28,second %s\n"
      "31,\n"
      "32;  \t421 Busy %s\r\n"   // any one separator, then blanks
      "40,421 %s %s\n"          // one value too many
      "41,421 %d\n"             // a number where a text goes
      "42,250 %n\n"             // writes memory
      "43,250 %-20s.\n"         // a width is harmless
      "70000,too large\n"
      "not a text line\n"
      "44,last line without line end");
  struct Case {
    int number;
    const char* builtin;
    const char* expect;
  } cases[] = {
      {27, "250 OK\r\n", "250\tHello\r\n"},
      {28, "%s", "first %s"},
      {31, "250 Built-in\r\n", "250 Built-in\r\n"},
      {32, "421 %s\r\n", "421 Busy %s"},
      {40, "421 %s\r\n", "421 %s\r\n"},
      {41, "421 %s\r\n", "421 %s\r\n"},
      {42, "250 OK\r\n", "250 OK\r\n"},
      {43, "250 %s\r\n", "250 %-20s."},
      {44, "x", "last line without line end"},
  };
  for (const Case& c : cases) EXPECT_STREQ(f.table.GetMessage(c.number, c.builtin), c.expect) << c.number;
  // The refused texts are logged once each, however often they are asked for.
  f.table.GetMessage(40, "421 %s\r\n");
  int refused = 0, tooLarge = 0;
  for (const auto& l : g_lines) {
    refused += l.find("Does Not Match") != std::string::npos;
    tooLarge += l.find("Too Large") != std::string::npos;
  }
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(tooLarge, 1);
  EXPECT_EQ(f.table.Size(), 4000u);
  EXPECT_EQ(f.table.FormatReply(32, "421 %s\r\n", "later"), "421 Busy later");
  EXPECT_EQ(f.table.FormatReply(41, "421 %s\r\n", "text"), "421 text\r\n");
}

TEST(ZRMessagesTable, GrowthAndTheEdgeOfTheTable) {
  Fixture small("");
  EXPECT_STREQ(small.table.GetMessage(4000, "builtin"), "builtin");
  EXPECT_STREQ(small.table.GetMessage(-1, "builtin"), "builtin");
  EXPECT_EQ(small.Catalogue(), "");  // nothing recorded
  Fixture grown("5000,big\n");
  EXPECT_EQ(grown.table.Size(), 13000u);
  EXPECT_STREQ(grown.table.GetMessage(5000, "x"), "big");
}

TEST(ZRMessagesTable, CatalogueListsTheBuiltInTextsUsed) {
  Fixture f("27,250 Mine\n");
  std::string longText(300, 'a');
  f.table.GetMessage(27, "250 OK\r\n");          // administrator's: not listed
  f.table.GetMessage(520, "* Tunnel Protocol - Version %s\r\n");
  f.table.GetMessage(4, "421 Unsuffisant Resource\r\n");
  f.table.GetMessage(5, "tab\there");
  EXPECT_EQ(f.table.GetMessage(6, longText.c_str()), longText.c_str());  // whole in use
  f.table.GetMessage(4, "another text");         // the first recorded stays
  EXPECT_EQ(f.Catalogue(),
            "4,421 Unsuffisant Resource\\r\\n\n"
            "5,tab\\there\n"
            "6," + std::string(255, 'a') + "\n"
            "520,* Tunnel Protocol - Version %s\\r\\n\n");

  // Read back as a catalogue, the texts are the same, and the
  // administrator's text still wins over a catalogue line.
  zr::test::WriteFile(f.dir + "/MessagesText.smtp.txt", "27,250 Catalogued\n4,421 Unsuffisant Resource\\r\\n\n");
  ZRMessagesTable again;
  again.SetFileName(f.dir + "/MessagesText.txt");
  again.ReadEntries("", true);
  again.ReadEntries(".smtp", false);
  EXPECT_STREQ(again.GetMessage(27, "250 OK\r\n"), "250 Mine");
  EXPECT_STREQ(again.GetMessage(4, "421 now\r\n"), "421 now\r\n");
  EXPECT_TRUE(again.SaveEntries(".smtp"));
  EXPECT_NE(zr::test::ReadFile(f.dir + "/MessagesText.smtp.txt").find("4,421 Unsuffisant Resource\\r\\n\n"),
            std::string::npos);
}

TEST(ZRMessagesTable, MissingFilesAreCreatedEmpty) {
  std::string dir = zr::test::MakeTempDir("empty");
  ZRMessagesTable table;
  table.SetFileName(dir + "/Texts.txt");
  EXPECT_TRUE(table.ReadEntries(".pop3", false));
  EXPECT_TRUE(zr::test::ReadFile(dir + "/Texts.pop3.txt").empty());
  table.SetFileName(dir + "/missing/Texts.txt");
  EXPECT_FALSE(table.ReadEntries("", true));
  EXPECT_FALSE(table.SaveEntries(".smtp"));
}

TEST(ZRMessagesTable, ConcurrentFirstUseKeepsOneEntry) {
  Fixture f("");
  std::vector<std::thread> threads;
  std::vector<const char*> results(16);
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) texts.push_back("text " + std::to_string(i));
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] { results[i] = f.table.GetMessage(100, texts[i].c_str()); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(results[i], texts[i].c_str());
  std::string catalogue = f.Catalogue();
  EXPECT_EQ(catalogue.rfind("100,text ", 0), 0u);
  EXPECT_EQ(std::count(catalogue.begin(), catalogue.end(), '\n'), 1);
}

TEST(ZRMessagesTable, ConversionSignatures) {
  struct Case {
    const char* builtin;
    const char* text;
    bool same;
  } cases[] = {
      {"%s %d", "%-5s, %3d", true},   {"%d", "%i", true},          {"%s %d", "%d %s", false},
      {"%ld", "%d", false},           {"%s", "%s %%", true},       {"%*d", "%d", false},
      {"100%%", "50%% off", true},    {"%s", "%n", false},         {"%s", "%y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRMessagesTable::SameConversions(c.builtin, c.text), c.same) << c.text;
}

}  // namespace
