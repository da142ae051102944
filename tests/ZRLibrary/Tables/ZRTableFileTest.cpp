#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "ZREvent.h"
#include "ZRFileSys.h"
#include "ZRGenericHandler.h"
#include "ZRTableTestSupport.h"

using zr::test::Contains;
using zr::test::DailyLog;
using zr::test::Exists;
using zr::test::ModeOf;
using zr::test::ReadFile;
using zr::test::TestTable;
using zr::test::WriteFile;

namespace {

TestTable Accounts() {
  return TestTable("File Accounts", {{"Key", 64, nullptr, 0x20000},
                                     {"Password", 64, nullptr, 2},
                                     {"Number", 32, nullptr, 0x10},
                                     {"Free", 64, nullptr, 1}});
}

// The scrambled form of a text, made by a table of its own.
std::string Scrambled(const std::string& plain) {
  TestTable table = Accounts();
  ZRGenericHandlerContext context;
  table->Add(&context, {"k", plain.c_str()}, false);
  std::string text;
  EXPECT_TRUE(table->FormatText(&context, text));
  size_t start = text.find("\r\nk|") + 4;
  return text.substr(start, text.find('|', start) - start);
}

// A saved file with every scrambled cell (second column) written "*".
std::string Masked(const std::string& text) {
  return std::regex_replace(text, std::regex("\r\n([^|\r\n]*)\\|[0-9a-f]{10,}\\|"), "\r\n$1|*|");
}

class ZRTableFileTest : public ::testing::Test {
 protected:
  std::string dir = zr::test::MakeTempDir("tables");
  std::string Path(const char* name) { return dir + "/" + name; }
  ZRGenericHandlerContext context;
};

}  // namespace

TEST_F(ZRTableFileTest, TheEdgeCasesOfTheFormatRoundTrip) {
  std::string longCell(10000, 'x');
  std::string fixture =
      "; a comment\r\n"
      "! Key|Password|Number|Free|\r\n"
      "  ;x|\r\n"                              // blanks go first: not a comment
      "Abc||7|first|\r\n"
      "abc||8|second|\r\n"
      "ABC||9|third|\r\n"
      "b;typed in clear;12;semi\r\n"           // no '|': split at ';'
      "pipe|" + Scrambled("secret") + "|x|has;semicolon|\r\n"
      "\r\n"                                   // a blank line gives no row
      "   \t \r\n"
      "extra|||a|b|c|d|\r\n"                   // cells beyond the columns
      "short\r\n"                              // missing cells are empty
      "long||1|" + longCell + "|\r\n"
      "trailing  |\r\n";                       // trailing blanks stay
  for (bool lfOnly : {false, true}) {
    std::string file = Path(lfOnly ? "lf.txt" : "crlf.txt");
    WriteFile(file, lfOnly ? std::regex_replace(fixture, std::regex("\r\n"), "\n") : fixture);
    TestTable table = Accounts();
    ASSERT_TRUE(table->LoadFromFile(&context, file.c_str(), "test"));
    EXPECT_EQ(table->GetCount(), 10);
    EXPECT_FALSE(table->IsModified());
    EXPECT_TRUE(table->LoadedOnce());
    int32_t row = table->FindI(&context, 0, ";x");
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->Get(&context, row, 1), "");
    row = table->FindI(&context, 0, "pipe");
    EXPECT_EQ(table->Get(&context, row, 1), "secret") << "unscrambled in memory";
    EXPECT_EQ(table->Get(&context, row, 2), "x");
    row = table->FindI(&context, 0, "b");
    EXPECT_EQ(table->Get(&context, row, 1), "typed in clear") << "a clear password is kept";
    EXPECT_EQ(table->Get(&context, row, 3), "semi");
    row = table->FindI(&context, 0, "long");
    EXPECT_EQ(table->Get(&context, row, 3), longCell) << "a long line is one row";
    EXPECT_EQ(table->FindI(&context, 0, "xxxxxxxx"), -1);
    row = table->FindI(&context, 0, "trailing  ");
    EXPECT_GE(row, 0);

    ASSERT_TRUE(table->Save(&context));
    std::string saved = ReadFile(file);
    EXPECT_EQ(Masked(saved),
              "! Key|Password|Number|Free|\r\n"
              " ;x|*|0||\r\n"      // a blank keeps it from reading as a comment
              "Abc|*|7|first|\r\n"   // of Abc, abc and ABC the first in file order
              "b|*|12|semi|\r\n"
              "extra|*|0|a|\r\n"
              "long|*|1|" + longCell + "|\r\n"
              "pipe|*|0|has;semicolon|\r\n"   // an int cell holding text is written 0
              "short|*|0||\r\n"
              "trailing  |*|0||\r\n")
        << (lfOnly ? "LF only" : "CR LF");
    EXPECT_FALSE(Contains(saved, "typed in clear")) << "scrambled at the save";
    EXPECT_EQ(table->GetCount(), 10) << "skipped rows stay in memory until the next load";

    // What was saved reads back the same.
    TestTable again = Accounts();
    ASSERT_TRUE(again->LoadFromFile(&context, file.c_str(), "test"));
    EXPECT_EQ(again->GetCount(), 8);
    EXPECT_GE(again->FindI(&context, 0, ";x"), 0);
    EXPECT_EQ(again->Get(&context, again->FindI(&context, 0, "b"), 1), "typed in clear");
    EXPECT_EQ(again->Get(&context, again->FindI(&context, 0, "pipe"), 1), "secret");
  }
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "GHD: Enciphered cell 1 of row 4 of File Accounts does not unscramble"));
  EXPECT_FALSE(Contains(log, "typed in clear")) << "a password never reaches the log";
  EXPECT_FALSE(Contains(log, "secret"));
  EXPECT_TRUE(Contains(log, "GHD: Loading from File crlf.txt"));
  EXPECT_TRUE(Contains(log, "GHD:   10 Record(s) Loaded from File crlf.txt"));
  EXPECT_TRUE(Contains(log, "GHD:   10 Record(s) Written to File lf.txt"));
}

// A cell holding the separator or a line break would come back as other
// cells or rows: it is refused, never written as another text; a ';' is
// kept, also in a one-column table (its lines end in '|').
TEST_F(ZRTableFileTest, SeparatorsAndLineBreaksInCellsAreRefusedAndSemicolonsKept) {
  TestTable one("File One", {{"Word", 64, nullptr, 0x20000}});
  EXPECT_NE(one->Add(&context, "a;b", true), 0u);
  EXPECT_EQ(one->Add(&context, "c|d", true), 0u);
  std::string text;
  ASSERT_TRUE(one->FormatText(&context, text));
  EXPECT_EQ(text, "! Word|\r\na;b|\r\n");
  EXPECT_EQ(one->LoadText(&context, text), 1);
  EXPECT_EQ(one->Get(&context, 0, 0), "a;b");

  TestTable two("File Two", {{"A", 64, nullptr, 1}, {"B", 64, nullptr, 1}});
  EXPECT_EQ(two->Add(&context, {"x|y", "a;b"}, true), 0u);
  EXPECT_EQ(two->Add(&context, {"z", "line\r\nbreak"}, true), 0u);
  uint32_t z = two->Add(&context, {"z", "a;b"}, true);
  ASSERT_NE(z, 0u);
  EXPECT_FALSE(two->SetByKey(&context, z, 1, "c|d", true));
  EXPECT_FALSE(two->SetByKey(&context, z, 1, "two\nlines", true));
  ASSERT_TRUE(two->FormatText(&context, text));
  EXPECT_EQ(text, "! A|B|\r\nz|a;b|\r\n");

  // Each line reads back as the row it was.
  EXPECT_EQ(two->LoadText(&context, "a;b;c\r\na;b|c\r\n"), 2);
  EXPECT_EQ(two->Get(&context, 0, 1), "b");
  EXPECT_EQ(two->Get(&context, 1, 0), "a;b");
  EXPECT_EQ(two->Get(&context, 1, 1), "c");
}

TEST_F(ZRTableFileTest, AMissingFileIsCreatedEmpty) {
  TestTable table = Accounts();
  table->Add(&context, "stale", true);
  std::string file = Path("Missing.txt");
  EXPECT_TRUE(table->LoadFromFile(&context, file.c_str(), "test"));
  EXPECT_EQ(table->GetCount(), 0);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(ModeOf(file), 0640u) << "a table with a password column";
  TestTable plain("File Plain", {{"A", 64, nullptr, 1}});
  EXPECT_TRUE(plain->LoadFromFile(&context, Path("Plain.txt").c_str(), "test"));
  EXPECT_EQ(ModeOf(Path("Plain.txt")), 0660u);
  EXPECT_TRUE(Contains(DailyLog(), "GHD:    0 Record(s) Loaded from File Missing.txt"));

  // A path that cannot be created: logged, the table empty.
  WriteFile(Path("afile"), "x");
  EXPECT_FALSE(table->LoadFromFile(&context, Path("afile/T.txt").c_str(), "test"));
  EXPECT_TRUE(Contains(DailyLog(), "GHD: Error Opening Input File " + Path("afile/T.txt")));
}

TEST_F(ZRTableFileTest, SaveReplacesTheFileKeepingTheOldOneAndItsMode) {
  TestTable table = Accounts();
  std::string file = Path("Accounts.txt");
  table->Add(&context, {"one", "pw"}, true);
  ASSERT_TRUE(table->Save(&context, file.c_str()));
  EXPECT_EQ(ModeOf(file), 0640u) << "new, with a password column";
  EXPECT_EQ(zr::test::ReadFile(file).find("pw"), std::string::npos);
  EXPECT_FALSE(Exists(file + ".old")) << "nothing to keep the first time";
  chmod(file.c_str(), 0600);
  std::string first = ReadFile(file);
  table->Add(&context, {"two", "pw"}, true);
  ASSERT_TRUE(table->Save(&context));
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(ReadFile(file + ".old"), first);
  EXPECT_FALSE(Exists(file + ".new"));
  EXPECT_EQ(ModeOf(file), 0600u) << "a replaced file keeps its mode";
  EXPECT_FALSE(table->IsModified());

  TestTable plain("File Plain", {{"A", 64, nullptr, 1}});
  plain->Add(&context, "a", true);
  ASSERT_TRUE(plain->Save(&context, Path("Plain.txt").c_str()));
  EXPECT_EQ(ModeOf(Path("Plain.txt")), 0660u);
  struct stat st;
  ASSERT_EQ(stat(Path("Plain.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, zr::sys::SuiteGroup());
  chmod(Path("Plain.txt").c_str(), 0640);
  plain->Add(&context, "b", true);
  ASSERT_TRUE(plain->Save(&context));
  EXPECT_EQ(ModeOf(Path("Plain.txt")), 0640u) << "0640 stays 0640";
}

TEST_F(ZRTableFileTest, AReaderNeverFindsTheFileMissingWhileItIsSaved) {
  std::string file = Path("Polled.txt");
  std::string stop = Path("stop"), result = Path("result");
  TestTable table("File Polled", {{"A", 64, nullptr, 1}});
  table->Add(&context, "first", true);
  ASSERT_TRUE(table->Save(&context, file.c_str()));
  pid_t poller = zr::test::Spawn({zr::test::HelperPath("zrtable_desktop"), "poll", file, stop, result});
  ASSERT_GT(poller, 0);
  for (int i = 0; i < 1000; ++i) {
    table->Set(&context, 0, 0, std::to_string(i).c_str());
    ASSERT_TRUE(table->Save(&context));
  }
  WriteFile(stop, "");
  int status = zr::test::WaitChild(poller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string counts = ReadFile(result);
  long checks = 0, missing = -1;
  ASSERT_EQ(sscanf(counts.c_str(), "%ld %ld", &checks, &missing), 2);
  EXPECT_GT(checks, 0);
  EXPECT_EQ(missing, 0) << "the file vanished during a save";
  EXPECT_EQ(ReadFile(file), "! A|\r\n999|\r\n");
}

TEST_F(ZRTableFileTest, AFailedSaveIsLoggedKeepsTheChangeAndSignalsNobody) {
  WriteFile(Path("afile"), "a regular file");
  std::string file = Path("afile/Table.txt");
  TestTable table("File Failing", {{"A", 64, nullptr, 1}});
  table->SetFilePath(file);
  ZREvent smtp, pop3;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", file.c_str(), false, false));
  ASSERT_TRUE(pop3.OpenCreateForOwner("ZRPop3Server", file.c_str(), false, false));
  table->Add(&context, "change", true);
  EXPECT_FALSE(table->SaveIfModified(&context, true, __FILE__, __LINE__));
  EXPECT_TRUE(table->IsModified());
  EXPECT_FALSE(smtp.IsSet());
  EXPECT_FALSE(pop3.IsSet());
  EXPECT_TRUE(Contains(DailyLog(), "GHD: Error Opening Output File " + file));

  // The same table to a good place: saved, and both services told.
  std::string good = Path("Table.txt");
  ZREvent smtpGood, pop3Good;
  ASSERT_TRUE(smtpGood.OpenCreateForOwner("ZRSmtpServer", good.c_str(), false, false));
  ASSERT_TRUE(pop3Good.OpenCreateForOwner("ZRPop3Server", good.c_str(), false, false));
  table->SetFilePath(good);
  EXPECT_TRUE(table->SaveIfModified(&context, true, __FILE__, __LINE__));
  EXPECT_FALSE(table->IsModified());
  EXPECT_TRUE(smtpGood.IsSet());
  EXPECT_TRUE(pop3Good.IsSet());
}

TEST_F(ZRTableFileTest, ASaveThatCannotScrambleFails) {
  // A program whose key file can be neither read nor made (its Config
  // folder is a file): the passwords cannot be scrambled.
  std::string home = zr::test::MakeTempDir("keyless");
  WriteFile(home + "/Config", "not a folder");
  std::string file = Path("Keyless.txt");
  int code = zr::test::Run({zr::test::HelperPath("zrtable_desktop"), "keyless", file}, {"ZR_HOME=" + home});
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Contains(DailyLog(home), "GHD: Unable to Encipher the Passwords of Local Pop3 Users"));
}

// A save of several tables is whole or nothing: when the second table's
// temporary file cannot be made, the first file is not replaced either;
// when the third's file cannot be replaced (a folder stands under its
// name), the two replaced before it are put back. Every table stays
// modified and no temporary file stays; with nothing in the way all three
// are written.
TEST_F(ZRTableFileTest, TablesSavedTogetherAreAllWrittenOrNone) {
  TestTable a("File Together A", {{"A", 64, nullptr, 1}});
  TestTable b("File Together B", {{"A", 64, nullptr, 1}});
  TestTable c("File Together C", {{"A", 64, nullptr, 1}});
  std::vector<ZRGenericHandler*> tables = {a.get(), b.get(), c.get()};
  const std::string old = "! A|\r\nold|\r\n";
  std::string files[3];
  for (size_t i = 0; i < 3; ++i) {
    files[i] = Path(("Together" + std::to_string(i) + ".txt").c_str());
    WriteFile(files[i], old);
    tables[i]->SetFilePath(files[i]);
    ASSERT_TRUE(tables[i]->Load(&context));
    tables[i]->Add(&context, "new", true);
  }
  std::string failed;
  std::vector<std::string> notPutBack;
  for (size_t index : {1u, 2u}) {
    std::string planted = index == 1 ? files[1] + ".new" : files[2];
    SCOPED_TRACE(planted);
    if (index == 2) {
      ASSERT_EQ(unlink(files[2].c_str()), 0);
    }
    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    EXPECT_FALSE(ZRGenericHandler::SaveTogether(tables, &context, &failed, &notPutBack));
    ASSERT_EQ(rmdir(planted.c_str()), 0);
    EXPECT_EQ(failed, files[index]);
    EXPECT_TRUE(notPutBack.empty());
    for (size_t i = 0; i < 3; ++i) {
      if (i != 2 || index != 2) {
        EXPECT_EQ(ReadFile(files[i]), old) << files[i];
      }
      EXPECT_TRUE(tables[i]->IsModified()) << files[i];
      EXPECT_FALSE(Exists(files[i] + ".new")) << files[i];
    }
  }
  EXPECT_TRUE(ZRGenericHandler::SaveTogether(tables, &context, &failed, &notPutBack));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Contains(ReadFile(files[i]), "new|")) << files[i];
    EXPECT_FALSE(tables[i]->IsModified()) << files[i];
  }
  EXPECT_TRUE(failed.empty());
}

// An editor's copy loaded long ago must not overwrite rows another program
// saved since: its save refuses while the file is not the one it read or
// wrote last, whether the other writer replaced the file or wrote in place.
TEST_F(ZRTableFileTest, AnEditorsSaveRefusesAFileChangedSinceItsLoad) {
  std::string file = Path("Edited.txt");
  WriteFile(file, "! A|\r\nfirst|\r\n");
  TestTable editor("File Editor", {{"A", 64, nullptr, 1}});
  TestTable service("File Service", {{"A", 64, nullptr, 1}});
  editor->SetFilePath(file);
  service->SetFilePath(file);
  ASSERT_TRUE(editor->Load(&context));
  ASSERT_TRUE(service->Load(&context));
  EXPECT_FALSE(editor->FileChangedSinceLoad());

  // Its own saves move its stamp: a second save goes through too.
  bool changed = true;
  editor->Add(&context, "mine", true);
  EXPECT_TRUE(editor->SaveUnlessChanged(&context, &changed));
  EXPECT_FALSE(changed);
  editor->Add(&context, "mine again", true);
  EXPECT_TRUE(editor->SaveUnlessChanged(&context, &changed));

  // Another program replaces the file (as every table save does).
  service->Add(&context, "theirs", true);
  ASSERT_TRUE(service->Save(&context));
  std::string theirs = ReadFile(file);
  editor->Add(&context, "lost?", true);
  EXPECT_TRUE(editor->FileChangedSinceLoad());
  EXPECT_FALSE(editor->SaveUnlessChanged(&context, &changed));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(editor->IsModified());
  EXPECT_EQ(ReadFile(file), theirs);
  EXPECT_TRUE(Contains(DailyLog(), "GHD: File " + file + " Changed Since It Was Loaded, Not Written"));

  // After a Load the editor may save again; a plain Save never asks.
  ASSERT_TRUE(editor->Load(&context));
  editor->Add(&context, "after load", true);
  EXPECT_TRUE(editor->SaveUnlessChanged(&context, &changed));
  EXPECT_TRUE(Contains(ReadFile(file), "theirs|"));

  // A file rewritten in place (same inode, another size) counts as changed.
  std::string text = ReadFile(file) + "appended|\r\n";
  FILE* in = fopen(file.c_str(), "r+");
  ASSERT_NE(in, nullptr);
  fwrite(text.data(), 1, text.size(), in);
  fclose(in);
  EXPECT_TRUE(editor->FileChangedSinceLoad());
  EXPECT_FALSE(editor->SaveUnlessChanged(&context, &changed));
  EXPECT_TRUE(editor->Save(&context));
}
