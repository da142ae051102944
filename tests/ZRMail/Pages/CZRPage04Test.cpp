// The rules editor: the file round-trips byte for byte, Compile checks the
// file on disk and shows the compiler's texts, Save and the sheet's Apply
// never lose the text silently.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "CZRMessageBox.h"
#include "CZRPage04.h"
#include "ZRGuiText.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRMailTestSupport.h"

namespace {

using zr::test::MailApp;

struct Fixture {
  zr::test::ZRGuiFakeSeams seams;
  std::string file;
  std::string saved;
  std::unique_ptr<CZRPage04> page;
  explicit Fixture(const std::string& text) {
    MailApp();
    file = CZRPage04::RulesFile();
    saved = zr::test::ReadFile(file);
    EXPECT_TRUE(zr::test::WriteFile(file, text));
    page = std::make_unique<CZRPage04>();
    page->show();
  }
  ~Fixture() {
    page.reset();
    zr::test::WriteFile(file, saved);
  }
  // A change typed and taken back: the page is modified, the text the same.
  void TouchText() {
    QTest::keyClick(page->RuleText(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(page->RuleText(), "x");
    QTest::keyClick(page->RuleText(), Qt::Key_Backspace);
  }
};

TEST(RulesPage, AFileWithoutAFinalLineEndRoundTripsByteForByte) {
  const std::string text = "bool R()\r\n{\r\n  return true;\r\n}";
  Fixture f(text);
  f.TouchText();
  ASSERT_TRUE(f.page->IsPageModified());
  EXPECT_TRUE(f.page->OnSave());
  EXPECT_FALSE(f.page->IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(f.file), text);

  Fixture lf("bool R(){\n return true;\n}\n");
  lf.TouchText();
  EXPECT_TRUE(lf.page->OnSave());
  EXPECT_EQ(zr::test::ReadFile(lf.file), "bool R(){\n return true;\n}\n") << "LF files stay LF";
}

TEST(RulesPage, CompileChecksTheFileOnDiskAndShowsTheCompilersTexts) {
  Fixture f("bool R(){return true;}\r\n");
  f.page->RuleText()->appendPlainText("garbage");
  ASSERT_TRUE(f.page->IsPageModified());
  f.seams.responder.answers = {7};
  f.page->OnCompile();
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_EQ(f.seams.responder.questions[0].text, "Save the Modified File ?");
  EXPECT_EQ(f.seams.responder.questions[0].defaultButton, 6);
  EXPECT_EQ(f.page->Status()->text(), "Successfully Compiled") << "the old file was checked";
  EXPECT_EQ(f.page->SyntaxLine()->toPlainText(), "Successfully Compiled");
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_TRUE(f.page->RuleText()->toPlainText().endsWith("garbage"));
  EXPECT_EQ(ZRGlobalSmtp::GetInstance()->m_pRuleProgram != nullptr, true);

  // A text that does not compile is never saved: the box names the
  // message and its line, the file stays as the service runs it.
  f.page->RuleText()->setPlainText("bool R()\n{\n  retur true;\n}");
  f.seams.responder.questions.clear();
  f.seams.responder.answers = {6};
  f.page->OnCompile();
  ASSERT_EQ(f.seams.responder.questions.size(), 2u) << f.seams.responder.Texts();
  EXPECT_TRUE(f.seams.responder.questions[1].text.startsWith("The Rules Were Not Saved: "))
      << f.seams.responder.Texts();
  EXPECT_TRUE(f.seams.responder.questions[1].text.contains("1110 - Function name is unknown at line 3, column 3"))
      << f.seams.responder.Texts();
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return true;}\r\n");

  f.page->RuleText()->setPlainText("int R(){return true;}");
  f.seams.responder.questions.clear();
  f.seams.responder.answers = {6};
  f.page->OnCompile();
  EXPECT_EQ(f.page->Status()->text(), "0100 - Rule must begin by 'bool' at line 1, column 1");
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return true;}\r\n");
  ASSERT_EQ(f.seams.responder.questions.size(), 2u);
  EXPECT_EQ(f.seams.responder.questions[1].text,
            "The Rules Were Not Saved: 0100 - Rule must begin by 'bool' at line 1, column 1");
}

TEST(RulesPage, TheSheetsApplyAsksAndSavesOnYesAndASaveThatFailsIsShown) {
  Fixture f("bool R(){return true;}");
  f.page->RuleText()->setPlainText("bool R(){return false;}");
  f.seams.responder.answers = {7};
  EXPECT_TRUE(f.page->OnApply());
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return true;}") << "No leaves the file";
  EXPECT_FALSE(f.page->IsPageModified());

  f.page->RuleText()->setPlainText("bool R(){return false;}");
  f.seams.responder.answers = {6};
  EXPECT_TRUE(f.page->OnApply());
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return false;}");

  // The rule file's name taken by a folder: the save fails, and says so.
  std::string kept = f.file + ".kept";
  ASSERT_EQ(rename(f.file.c_str(), kept.c_str()), 0);
  ASSERT_EQ(mkdir(f.file.c_str(), 0700), 0);
  f.page->RuleText()->setPlainText("bool R(){return true;}");
  f.seams.responder.answers = {6};
  EXPECT_FALSE(f.page->OnApply());
  rmdir(f.file.c_str());
  rename(kept.c_str(), f.file.c_str());
  EXPECT_TRUE(f.page->IsPageModified());
  ASSERT_EQ(f.seams.responder.questions.size(), 4u) << "three questions and one failure";
  EXPECT_TRUE(f.seams.responder.questions[3].text.contains(QString::fromStdString(f.file)));
}

// A rule with text after its closing '}' (a second rule, the rest of one
// cut short) is refused whole, naming the place: Save writes nothing, and
// Compile of such a file on disk (written by another program) says so.
TEST(RulesPage, TextAfterTheRulesClosingBraceIsRefusedNamingItsPlace) {
  const std::string second = "bool R(){WriteLog(\"first\");}\r\n bool S(){return true;";
  Fixture f("bool R(){return true;}\r\n");
  f.page->RuleText()->setPlainText(ZRQ(second).replace("\r\n", "\n"));
  EXPECT_FALSE(f.page->OnSave());
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_EQ(f.seams.responder.questions[0].text,
            "The Rules Were Not Saved: 0230 - Text after the rule's closing '}' at line 2, column 2");
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return true;}\r\n");

  ASSERT_TRUE(zr::test::WriteFile(f.file, second));
  Fixture other(second);
  other.page->OnCompile();
  EXPECT_EQ(other.page->Status()->text(), "0230 - Text after the rule's closing '}' at line 2, column 2");
  EXPECT_TRUE(other.page->SyntaxLine()->toPlainText().startsWith("bool S()"))
      << other.page->SyntaxLine()->toPlainText().toStdString();
}

// Another program writes the rule file while the page shows it: Save asks
// before it writes over that (No by default); No writes nothing and keeps
// the page's text, Yes writes it.
TEST(RulesPage, ASaveAsksBeforeItWritesOverAnotherProgramsRules) {
  Fixture f("bool R(){return true;}\r\n");
  f.page->RuleText()->setPlainText("bool R(){return false;}");
  const std::string theirs = "bool Theirs(){WriteLog(\"x\"); return true;}\r\n";
  ASSERT_TRUE(zr::test::WriteFile(f.file + ".tmp", theirs));
  ASSERT_EQ(rename((f.file + ".tmp").c_str(), f.file.c_str()), 0);
  f.seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_FALSE(f.page->OnSave());
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  const ZRMessageQuestion& asked = f.seams.responder.questions[0];
  EXPECT_TRUE(asked.text.contains(ZRQ(f.file)) && asked.text.contains("Changed by Another Program"))
      << asked.text.toStdString();
  EXPECT_EQ(asked.defaultButton, CZRMessageBox::kIdNo);
  EXPECT_EQ(zr::test::ReadFile(f.file), theirs);
  EXPECT_TRUE(f.page->IsPageModified());

  f.seams.responder.answers = {CZRMessageBox::kIdYes};
  EXPECT_TRUE(f.page->OnSave());
  EXPECT_EQ(zr::test::ReadFile(f.file), "bool R(){return false;}");
  // The page's own write is no other program's: the next save asks nothing.
  f.page->RuleText()->setPlainText("bool R(){return true;}");
  f.seams.responder.questions.clear();
  EXPECT_TRUE(f.page->OnSave());
  EXPECT_TRUE(f.seams.responder.questions.empty()) << f.seams.responder.Texts();
}

// A rule file written in Latin-1 (é and © as single bytes, which are not
// UTF-8): a save after an edit writes those bytes back as they were, and a
// character Latin-1 cannot hold refuses the save, saying why.
TEST(RulesPage, ALatin1FileKeepsItsBytesAndACharacterItCannotHoldIsRefused) {
  const std::string text = "bool R(){WriteLog(\"caf\xE9 \xA9\"); return true;}\r\n";
  Fixture f(text);
  EXPECT_TRUE(f.page->RuleText()->toPlainText().contains(QString::fromUtf8("caf\u00e9 \u00a9")))
      << f.page->RuleText()->toPlainText().toStdString();
  QTest::keyClick(f.page->RuleText(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(f.page->RuleText(), " ");
  ASSERT_TRUE(f.page->IsPageModified());
  EXPECT_TRUE(f.page->OnSave()) << f.seams.responder.Texts();
  EXPECT_EQ(zr::test::ReadFile(f.file), text + " ");

  f.page->RuleText()->insertPlainText(QString::fromUtf8("\u20ac"));
  EXPECT_FALSE(f.page->OnSave());
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_TRUE(f.seams.responder.questions[0].text.contains("Latin-1")) << f.seams.responder.Texts();
  EXPECT_EQ(zr::test::ReadFile(f.file), text + " ");
  EXPECT_TRUE(f.page->IsPageModified());
}

}  // namespace
