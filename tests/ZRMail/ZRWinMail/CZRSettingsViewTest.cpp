// The console's settings view on a catalogue of the test's own: the tree
// and the rows it builds (hidden subtrees and comments out, files routed
// by name, missing GUI keys shown but not written), editing in place and through the
// dialog by type (passwords only through the dialog and enciphered,
// durations), the tree and list following each other, the row limit; and on
// the catalogue the build ships: values outside a keyword's type or range
// refused (once, also while the box waits), the GUI keys shown and written,
// every key the console keeps in the GUI settings file listed, and every
// list of the console opening from a missing GUI file with columns as wide
// as their headings.
#include <filesystem>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <set>
#include <sstream>
#include <vector>

#include "CZREdit.h"
#include "CZRListCtrl.h"
#include "CZRListView.h"
#include "ZRGenericHandler.h"
#include "CZRSettingsDialog.h"
#include "CZRSettingsView.h"
#include "CZRTreeCtrl.h"
#include "ZRCrypt.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRModalWatch.h"
#include "ZRSettingsCatalogue.h"
#include "ZRWinMailTestSupport.h"
#include "ZRWinMailViews.h"

namespace {

constexpr const char* kCatalogue = R"(<?xml version="1.0"?>
<OvaConfigHelper>
  <General display="General">
    <Delta config="ZRSmtpServer" label="Test Delta Seconds" type="delta" help="how long" values="0.."/>
    <Secret config="zrsmtpserver" label="Test Secret" type="password"/>
    <Name config="ZRSmtpServer" label="Test Name" type="text"/>
  </General>
  <!-- a comment -->
  <Gui display="Desktop">
    <Colour config="ZRMailGUI" label="Test Colour Never Written" type="int"/>
    <Elsewhere config="NoSuchFile" label="Test Elsewhere" type="text"/>
  </Gui>
  <Secrets type="hidden">
    <Inner config="ZRSmtpServer" label="Test Hidden" type="text"/>
  </Secrets>
</OvaConfigHelper>
)";

// The catalogue the SMTP settings name, written with the given text.
void UseCatalogue(const std::string& text) {
  zr::test::WinMailApp();
  std::string path = zr::test::MakeTempDir("catalogue") + "/OvaConfigHelper.xml";
  std::ofstream(path) << text;
  ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper = path;
}

// The SMTP settings object outlives the test: the catalogue it named when
// the test began is named again at its end.
class SettingsView : public ::testing::Test {
 protected:
  void SetUp() override { m_Catalogue = ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper; }
  void TearDown() override { ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper = m_Catalogue; }
  std::string m_Catalogue;
};

std::string SmtpValue(const char* key) {
  char buffer[8192] = "";
  ZRGlobalSmtp::GetInstance()->ReadValue(key, buffer, sizeof buffer);
  return buffer;
}

struct View {
  zr::test::ZRGuiFakeSeams seams;
  std::unique_ptr<CZRSettingsView> view;
  View() {
    view = std::make_unique<CZRSettingsView>();
    view->resize(900, 700);
    view->show();
    view->OnUpdate();
  }
  CZRListCtrl* List() { return view->List(); }
  int RowOf(const char* key) {
    for (int row = 0; row < List()->GetItemCount(); ++row)
      if (List()->GetItemText(row, CZRSettingsView::kKeywordColumn) == key) return row;
    return -1;
  }
  QString Value(const char* key) { return List()->GetItemText(RowOf(key), CZRSettingsView::kValueColumn); }
  void Select(int row) {
    List()->UnselectAll();
    List()->selectionModel()->select(List()->Model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

CZREdit* ValueEdit(QDialog* dialog) { return ZRFindControl<CZREdit>(dialog, CZRSettingsDialog::kValue); }

// Types into the row's Value cell and presses Enter.
void TypeInPlace(View& v, int row, const char* text) {
  v.Select(row);
  v.view->OnListClick(v.List(), row, CZRSettingsView::kValueColumn);
  QWidget* editor = v.List()->GetEditWindow();
  ASSERT_NE(editor, nullptr);
  static_cast<QLineEdit*>(editor)->selectAll();
  QTest::keyClicks(editor, text);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
}

// The keys of the GUI settings file in force.
std::set<std::string> GuiKeys() {
  std::istringstream lines(zr::test::ReadFile(zr::test::WinMailApp().m_szGuiIniFile));
  std::set<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (!line.empty() && line[0] != '[' && equals != std::string::npos) keys.insert(line.substr(0, equals));
  }
  return keys;
}

TEST_F(SettingsView, BuildsTheTreeAndOneRowPerKeywordOfAKnownFile) {
  UseCatalogue(kCatalogue);
  ASSERT_TRUE(ZRGlobalSmtp::GetInstance()->WriteValue("Test Name", "first"));
  View v;
  QStandardItemModel* tree = v.view->TreeModel();
  ASSERT_EQ(tree->rowCount(), 2) << "the hidden subtree and the comment stay out";
  EXPECT_EQ(tree->item(0)->text(), "General");
  EXPECT_EQ(tree->item(0)->rowCount(), 3);
  EXPECT_EQ(tree->item(1)->text(), "Desktop");
  EXPECT_EQ(CZRSettingsView::ItemRow(tree->item(0)), -1);
  EXPECT_EQ(CZRSettingsView::ItemRow(tree->item(1)->child(1)), -1) << "a file of no settings: no row";
  ASSERT_EQ(v.List()->GetItemCount(), 4);
  EXPECT_EQ(v.RowOf("Test Hidden"), -1);
  EXPECT_EQ(v.Value("Test Name"), "first");
  EXPECT_EQ(v.Value("Test Secret"), CZRSettingsView::kHidden);
  // A GUI key the file lacks shows empty and stays missing: the view
  // writes only what the person changes.
  std::string gui = zr::test::ReadFile(zr::test::WinMailApp().m_szGuiIniFile);
  EXPECT_EQ(gui.find("Test Colour Never Written"), std::string::npos);
  EXPECT_EQ(v.Value("Test Colour Never Written"), "");
  EXPECT_EQ(CZRSettingsView::ReadKeyword("NoSuchFile", "x", std::vector<char>(8).data(), 8), -1);
}

TEST_F(SettingsView, AMissingCatalogueLeavesTheViewEmpty) {
  UseCatalogue("<OvaConfigHelper><unclosed></OvaConfigHelper>");
  View v;
  EXPECT_EQ(v.view->TreeModel()->rowCount(), 0);
  EXPECT_EQ(v.List()->GetItemCount(), 0);
}

TEST_F(SettingsView, InPlaceEditingWritesTheTextAsTypedButNeverForAPassword) {
  UseCatalogue(kCatalogue);
  View v;
  int name = v.RowOf("Test Name");
  v.Select(name);
  v.view->OnListClick(v.List(), name, CZRSettingsView::kValueColumn);
  auto* editor = qobject_cast<QLineEdit*>(v.List()->GetEditWindow());
  ASSERT_NE(editor, nullptr);
  editor->setText("typed value");
  v.List()->PostEndEdit(editor);
  QApplication::processEvents();
  EXPECT_EQ(SmtpValue("Test Name"), "typed value");
  EXPECT_EQ(v.Value("Test Name"), "typed value");
  // A value as long as the view reads back is written whole; a longer one
  // is refused naming the limit, never cut.
  for (size_t length : {size_t(4095), size_t(4096)}) {
    v.seams.responder.questions.clear();
    v.Select(name);
    v.view->OnListClick(v.List(), name, CZRSettingsView::kValueColumn);
    auto* typed = qobject_cast<QLineEdit*>(v.List()->GetEditWindow());
    ASSERT_NE(typed, nullptr);
    typed->setText(QString(int(length), 'v'));
    QTest::keyClick(typed, Qt::Key_Return);
    QApplication::processEvents();
    bool whole = length <= 4095;
    EXPECT_EQ(SmtpValue("Test Name"), whole ? std::string(length, 'v') : std::string(4095, 'v')) << length;
    ASSERT_EQ(v.seams.responder.questions.size(), whole ? 0u : 1u) << length;
    if (!whole) {
      EXPECT_TRUE(v.seams.responder.questions[0].text.contains("4095")) << v.seams.responder.Texts();
    }
  }

  // The password's value opens the dialog, which stores it enciphered.
  int secret = v.RowOf("Test Secret");
  v.Select(secret);
  bool opened = false;
  {
    zr::test::ModalWatch watch([&](QDialog* dialog) {
      opened = true;
      CZREdit* edit = ValueEdit(dialog);
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      edit->setText("s3cret pass");
      dialog->accept();
    });
    v.view->OnListClick(v.List(), secret, CZRSettingsView::kValueColumn);
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(v.List()->GetEditWindow(), nullptr) << "no editor in the list for a password";
  std::string stored = SmtpValue("Test Secret");
  EXPECT_NE(stored, "s3cret pass");
  ZRCrypt crypt;
  EXPECT_STREQ(crypt.DeCryptText(stored.c_str()), "s3cret pass");
  EXPECT_EQ(v.Value("Test Secret"), CZRSettingsView::kHidden);

  // Opened again, it shows the password deciphered.
  QString shown;
  {
    zr::test::ModalWatch watch([&](QDialog* dialog) { shown = ValueEdit(dialog)->text(); });
    v.view->OnCommand(CZRSettingsView::kCmdEditThroughDialog);
  }
  EXPECT_EQ(shown, "s3cret pass");
}

TEST_F(SettingsView, ADurationShowsAsDaysAndTimeAndDefaultRestoresTheOpeningValue) {
  UseCatalogue(kCatalogue);
  ASSERT_TRUE(ZRGlobalSmtp::GetInstance()->WriteValue("Test Delta Seconds", "90"));
  View v;
  int delta = v.RowOf("Test Delta Seconds");
  v.Select(delta);
  QString shown;
  {
    zr::test::ModalWatch watch([&](QDialog* dialog) {
      shown = ValueEdit(dialog)->text();
      EXPECT_FALSE(ZRFindControl<QPushButton>(dialog, CZRSettingsDialog::kFile)->isEnabled());
      dialog->accept();
    });
    EXPECT_TRUE(v.view->EditThroughDialog(delta));
  }
  EXPECT_EQ(shown, "0000 00:01:30");
  EXPECT_EQ(SmtpValue("Test Delta Seconds"), "90");
  EXPECT_EQ(v.Value("Test Delta Seconds"), "90");

  {
    zr::test::ModalWatch watch([&](QDialog* dialog) {
      ValueEdit(dialog)->setText("0001 00:00:00");
      ZRFindControl<QPushButton>(dialog, CZRSettingsDialog::kDefault)->click();
      shown = ValueEdit(dialog)->text();
      dialog->accept();
    });
    v.view->EditThroughDialog(delta);
  }
  EXPECT_EQ(shown, "0000 00:01:30");
  EXPECT_EQ(SmtpValue("Test Delta Seconds"), "90");

  // Cancel writes nothing.
  {
    zr::test::ModalWatch watch([&](QDialog* dialog) { ValueEdit(dialog)->setText("0001 00:00:00"); });
    EXPECT_FALSE(v.view->EditThroughDialog(delta));
  }
  EXPECT_EQ(SmtpValue("Test Delta Seconds"), "90");
}

// "abc" or a value below the floor for an integer keyword is refused with a
// box saying why, in place and through the dialog; the file stays as it was.
TEST_F(SettingsView, AValueOutsideTheKeywordsTypeOrRangeIsRefusedAndNothingIsWritten) {
  UseCatalogue(ZRSettingsCatalogue::Generate());
  ASSERT_TRUE(ZRGlobalSmtp::GetInstance()->WriteValue("Clean Log File After", "604800"));
  const std::string file = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string before = zr::test::ReadFile(file);
  View v;
  int row = v.RowOf("Clean Log File After");
  ASSERT_GE(row, 0);
  EXPECT_EQ(v.List()->GetItemText(row, CZRSettingsView::kTypeColumn), "int");
  const struct {
    const char* typed;
    const char* why;
  } refusals[] = {{"abc", "is not a whole number"}, {"5", "is below 86400"}};
  for (const auto& refused : refusals) {
    v.seams.responder.questions.clear();
    TypeInPlace(v, row, refused.typed);
    ASSERT_EQ(v.seams.responder.questions.size(), 1u) << refused.typed;
    const ZRMessageQuestion& box = v.seams.responder.questions[0];
    EXPECT_TRUE(box.text.contains(refused.why)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("Clean Log File After")) << box.text.toStdString();
    EXPECT_EQ(box.icon, ZRMessageIcon::Error);
    EXPECT_EQ(v.Value("Clean Log File After"), "604800") << "the list keeps the value in force";
    EXPECT_EQ(zr::test::ReadFile(file), before) << refused.typed;
  }
  // The dialog refuses the same way.
  v.seams.responder.questions.clear();
  v.Select(row);
  {
    zr::test::ModalWatch watch([](QDialog* dialog) {
      ValueEdit(dialog)->setText("abc");
      dialog->accept();
    });
    EXPECT_FALSE(v.view->EditThroughDialog(row));
  }
  EXPECT_EQ(v.seams.responder.questions.size(), 1u);
  EXPECT_EQ(zr::test::ReadFile(file), before);

  TypeInPlace(v, row, "172800");
  EXPECT_EQ(SmtpValue("Clean Log File After"), "172800");
}

// Every number kind of the catalogue, typed in place: stored whole, or
// refused naming the key and its range (its own, else its type's) with
// the file as it was.
TEST_F(SettingsView, EveryNumberIsStoredAsTypedOrRefusedNamingTheKeyAndItsRange) {
  UseCatalogue(ZRSettingsCatalogue::Generate());
  const std::string file = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string before = zr::test::ReadFile(file);
  View v;
  const char* common[] = {"2147483648", "4294967296", "99999999999999999999", "-1", "12abc", " 2 5", "1,5"};
  const struct {
    const char* key;
    const char* range;
    std::vector<const char*> refused;  // besides the common ones that are out of range
    std::vector<const char*> stored;
  } keys[] = {
      {"Smtp TimeOut Acc Recv", "-2147483648 to 2147483647", {"-2147483649"}, {"-1", "-2147483648", "2147483647"}},
      {"Clean Log File After", "86400", {"86399"}, {"86400", "2147483647"}},
      {"Thread Mailer Count", "1 to 96", {"0", "97"}, {"1", "96"}},
      {"port", "1 to 65535", {"0", "65536"}, {"1", "65535"}},
      {"Banned Validity", "0 to 8639999999 seconds", {"8640000000", "99999999999"}, {"0", "2147483648", "4294967296", "8639999999"}},
  };
  for (const auto& k : keys) {
    int row = v.RowOf(k.key);
    ASSERT_GE(row, 0) << k.key;
    std::vector<const char*> refused(k.refused);
    for (const char* typed : common)
      if (std::none_of(k.stored.begin(), k.stored.end(), [&](const char* kept) { return strcmp(kept, typed) == 0; }))
        refused.push_back(typed);
    for (const char* typed : refused) {
      SCOPED_TRACE(std::string(k.key) + " '" + typed + "'");
      const std::string now = zr::test::ReadFile(file);
      v.seams.responder.questions.clear();
      TypeInPlace(v, row, typed);
      ASSERT_EQ(v.seams.responder.questions.size(), 1u) << v.seams.responder.Texts();
      QString box = v.seams.responder.questions[0].text;
      EXPECT_TRUE(box.contains(QStringLiteral("Setting '%1': '%2'").arg(k.key, typed)) && box.contains(k.range))
          << box.toStdString();
      EXPECT_EQ(zr::test::ReadFile(file), now);
    }
    for (const char* typed : k.stored) {
      SCOPED_TRACE(std::string(k.key) + " " + typed);
      v.seams.responder.questions.clear();
      TypeInPlace(v, row, typed);
      EXPECT_TRUE(v.seams.responder.questions.empty()) << v.seams.responder.Texts();
      EXPECT_EQ(SmtpValue(k.key), typed);
    }
  }
  zr::test::WriteFile(file, before);
}

// A write that fails (a folder where the settings file was) says so,
// naming the file; the row shows the value the file holds, never the one
// typed, and no file changes.
TEST_F(SettingsView, AWriteThatFailsSaysSoAndTheRowKeepsTheFilesValue) {
  UseCatalogue(kCatalogue);
  ASSERT_TRUE(ZRGlobalSmtp::GetInstance()->WriteValue("Test Name", "in the file"));
  const std::string file = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string before = zr::test::ReadFile(file);
  View v;
  int row = v.RowOf("Test Name");
  ASSERT_GE(row, 0);
  ASSERT_EQ(rename(file.c_str(), (file + ".kept").c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  v.seams.responder.questions.clear();
  TypeInPlace(v, row, "typed");
  rmdir(file.c_str());
  rename((file + ".kept").c_str(), file.c_str());
  ASSERT_EQ(v.seams.responder.questions.size(), 1u) << v.seams.responder.Texts();
  EXPECT_EQ(v.seams.responder.questions[0].text,
            QStringLiteral("Cannot Write \"%1\": \"Test Name\" Keeps the File's Value").arg(ZRQ(file)));
  EXPECT_EQ(v.Value("Test Name"), "in the file");
  EXPECT_EQ(zr::test::ReadFile(file), before);
  // Once the file can be written, the same edit writes.
  TypeInPlace(v, row, "typed");
  EXPECT_EQ(SmtpValue("Test Name"), "typed");
  EXPECT_EQ(v.Value("Test Name"), "typed");
}

// The view asks the one rule of every writer: a count past 32 bits.
TEST_F(SettingsView, ACountPastItsBitsIsRefusedAsEveryWriterRefusesIt) {
  UseCatalogue(ZRSettingsCatalogue::Generate());
  const std::string file = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string before = zr::test::ReadFile(file);
  View v;
  int row = v.RowOf("Thread Mailer Count");
  ASSERT_GE(row, 0);
  TypeInPlace(v, row, "4294967301");
  ASSERT_EQ(v.seams.responder.questions.size(), 1u);
  EXPECT_TRUE(v.seams.responder.questions[0].text.contains("Setting 'Thread Mailer Count': '4294967301' is outside 1 to 96"))
      << v.seams.responder.questions[0].text.toStdString();
  EXPECT_EQ(zr::test::ReadFile(file), before);
}

// The shipped catalogue shows the GUI settings file's keys, and the view
// writes them there, checked against their range like any other.
TEST_F(SettingsView, TheGuiKeysAreShownAndWrittenIntoTheGuiSettingsFile) {
  UseCatalogue(ZRSettingsCatalogue::Generate());
  CZRApplication& app = zr::test::WinMailApp();
  app.WriteGuiInt("Apply Restart Services", 1);
  View v;
  int row = v.RowOf("Apply Restart Services");
  ASSERT_GE(row, 0);
  EXPECT_EQ(v.List()->GetItemText(row, CZRSettingsView::kFileColumn), "ZRMailGUI");
  EXPECT_EQ(v.Value("Apply Restart Services"), "1");
  TypeInPlace(v, row, "2");
  EXPECT_EQ(app.ReadGuiInt("Apply Restart Services", -1), 1) << "2 is not 0 or 1";
  TypeInPlace(v, row, "0");
  EXPECT_EQ(app.ReadGuiInt("Apply Restart Services", -1), 0);
  EXPECT_NE(zr::test::ReadFile(app.m_szGuiIniFile).find("Apply Restart Services=0"), std::string::npos);
  EXPECT_GE(v.RowOf("ZRWinMail - Settings View - Column Order 5"), 0);
  app.WriteGuiInt("Apply Restart Services", app.m_iApplyRestartServices);
}

// The console opened on every one of its views, then closed: every key it
// left in a fresh GUI settings file is a keyword of the shipped catalogue.
TEST_F(SettingsView, TheShippedCatalogueListsEveryKeyTheConsoleKeeps) {
  zr::test::ZRGuiFakeSeams seams;
  CZRApplication& app = zr::test::WinMailApp();
  const std::string own = app.m_szGuiIniFile;
  const std::string fresh = zr::test::MakeTempDir("gui");
  app.LoadGuiSettings(fresh, ZRGuiProgramDirectory());
  ASSERT_EQ(std::string(app.m_szGuiIniFile), fresh + "/ZRMailGui.ini");
  {
    zr::test::Frame frame;
    for (int command = 1; command < 40000; ++command)
      if (ZRIsViewCommand(command)) frame->OnCommand(command);
    frame->close();
  }
  std::vector<ZRSettingsCatalogue::Entry> entries;
  ASSERT_TRUE(ZRSettingsCatalogue::LoadText(ZRSettingsCatalogue::Generate(), &entries));
  std::set<std::string> keys = GuiKeys();
  EXPECT_GT(keys.size(), 300u) << "the start-up keys and every table's layout";
  for (const std::string& key : keys)
    EXPECT_NE(ZRSettingsCatalogue::FindKeyword(entries, "ZRMailGui", key), nullptr) << key;
  app.LoadGuiSettings(std::filesystem::path(own).parent_path().string(), ZRGuiProgramDirectory());
  EXPECT_EQ(std::string(app.m_szGuiIniFile), own);
}

// The columns of a list narrower than their headings' text (with the
// style's margins), one line each.
std::vector<std::string> NarrowColumns(const std::string& list, QHeaderView* header) {
  std::vector<std::string> narrow;
  int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int column = 0; column < header->count(); ++column) {
    QString heading = header->model()->headerData(column, Qt::Horizontal).toString();
    int needed = header->fontMetrics().horizontalAdvance(heading) + margins;
    if (header->sectionSize(column) < needed)
      narrow.push_back(list + " column " + std::to_string(column) + " \"" + heading.toStdString() + "\": " +
                       std::to_string(header->sectionSize(column)) + " < " + std::to_string(needed));
  }
  return narrow;
}

// From a GUI settings file that was not there, View > Settings, then every
// table and statistics view: the settings view writes nothing, and every
// column of every list opens at least as wide as its heading.
TEST_F(SettingsView, FromAMissingGuiFileEveryListOpensWithReadableColumns) {
  zr::test::ZRGuiFakeSeams seams;
  UseCatalogue(ZRSettingsCatalogue::Generate());
  CZRApplication& app = zr::test::WinMailApp();
  const std::string own = app.m_szGuiIniFile;
  app.LoadGuiSettings(zr::test::MakeTempDir("gui"), ZRGuiProgramDirectory());
  {
    zr::test::Frame frame;
    const std::string started = zr::test::ReadFile(app.m_szGuiIniFile);
    frame->OnCommand(32842);
    auto* settings = qobject_cast<CZRSettingsView*>(frame->ActiveView());
    ASSERT_NE(settings, nullptr);
    EXPECT_GT(settings->List()->GetItemCount(), 400);
    EXPECT_EQ(zr::test::ReadFile(app.m_szGuiIniFile), started) << "opening the view wrote into the GUI settings";
    for (const std::string& narrow : NarrowColumns("Settings", settings->List()->horizontalHeader()))
      ADD_FAILURE() << narrow;
    int views = 0;
    for (int command = 1; command < 40000; ++command) {
      if (!CZRListView::TableCommand(command)) continue;
      frame->OnCommand(command);
      auto* view = qobject_cast<CZRListView*>(frame->ActiveView());
      ASSERT_NE(view, nullptr) << command;
      ++views;
      for (const std::string& narrow : NarrowColumns(view->Table()->GetName(), view->List()->horizontalHeader()))
        ADD_FAILURE() << narrow;
    }
    EXPECT_EQ(views, 38);
    // Nothing the views read back is an empty value.
    for (const std::string& key : GuiKeys()) {
      std::string value;
      if (key.find(" - Column") != std::string::npos && app.PeekGuiString(key.c_str(), value)) {
        EXPECT_FALSE(value.empty()) << key;
      }
    }
    frame->close();
  }
  app.LoadGuiSettings(std::filesystem::path(own).parent_path().string(), ZRGuiProgramDirectory());
  EXPECT_EQ(std::string(app.m_szGuiIniFile), own);
}

// A box the person answers runs its own event loop, in which the editor's
// loss of focus arrives: the refusal is still said once.
TEST_F(SettingsView, ARefusedValueIsSaidOnceWhileTheBoxWaitsForThePerson) {
  UseCatalogue(ZRSettingsCatalogue::Generate());
  View v;
  struct Waiting : zr::test::FakeResponder {
    int Answer(const ZRMessageQuestion& question) override {
      QTest::qWait(50);  // a real box serves events until it is answered
      return FakeResponder::Answer(question);
    }
  } responder;
  ZRGuiSeams::SetResponder(&responder);
  QApplication::setActiveWindow(v.view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.view.get()));
  int row = v.RowOf("Clean Log File After");
  ASSERT_GE(row, 0);
  TypeInPlace(v, row, "abc");
  QTest::qWait(50);
  EXPECT_EQ(responder.questions.size(), 1u);
  ZRGuiSeams::SetResponder(&v.seams.responder);
}

TEST_F(SettingsView, TheTreeAndTheListFollowEachOther) {
  UseCatalogue(kCatalogue);
  View v;
  QStandardItemModel* tree = v.view->TreeModel();
  // A click on the Keyword column shows the item bold, its heading expanded.
  int name = v.RowOf("Test Name");
  v.Select(name);
  v.view->OnListClick(v.List(), name, CZRSettingsView::kKeywordColumn);
  EXPECT_EQ(v.List()->GetEditWindow(), nullptr);
  QStandardItem* item = v.view->RowItem(name);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Test Name") << "the label when there is no display name";
  EXPECT_TRUE(item->font().bold());
  EXPECT_TRUE(v.view->Tree()->isExpanded(tree->item(0)->index()));
  // Selecting another keyword in the tree selects its row.
  QStandardItem* delta = tree->item(0)->child(0);
  v.view->Tree()->setCurrentIndex(delta->index());
  int row = CZRSettingsView::ItemRow(delta);
  EXPECT_TRUE(v.List()->IsRowSelected(row));
  EXPECT_EQ(v.List()->GetSelectedCount(), 1);
  // A double click on a heading opens nothing (the watch would see a dialog).
  bool opened = false;
  zr::test::ModalWatch watch([&](QDialog*) { opened = true; });
  Q_EMIT v.view->Tree()->doubleClicked(tree->item(0)->index());
  QTest::qWait(50);
  EXPECT_FALSE(opened);
}

TEST_F(SettingsView, TheWalkStopsAtTheRowLimit) {
  std::string text = "<OvaConfigHelper>";
  for (int i = 0; i <= CZRSettingsView::kMaxRows; ++i)
    text += "<K config=\"ZRSmtpServer\" label=\"Limit Key " + std::to_string(i) + "\"/>";
  text += "</OvaConfigHelper>";
  UseCatalogue(text);
  View v;
  EXPECT_EQ(v.List()->GetItemCount(), CZRSettingsView::kMaxRows);
  EXPECT_EQ(v.view->TreeModel()->rowCount(), CZRSettingsView::kMaxRows);
}

}  // namespace
