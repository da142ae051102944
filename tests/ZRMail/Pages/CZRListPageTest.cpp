// The table list page over a table of its own (a text, an enciphered and a
// duration column) in a folder of the test: display, sorting, editing in
// place, adding, Apply's save and signals, and a save that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "CZRListCtrl.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "CZRTablePage.h"
#include "CZREdit.h"
#include "ZRAbstractHandler.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZRDataServerOn.h"
#include "ZRDistList.h"
#include "ZREvent.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"
#include "ZRTableRegistry.h"
#include "ZRWindowWatch.h"

namespace {

using zr::test::MailApp;

const ZRColumnDef kColumns[] = {
    {"Name", 120, "who", 0x1},
    {"Secret", 80, "the password", 0x2},
    {"Keep", 110, "how long", 0x4000},
};
// The same with the name as the table's key.
const ZRColumnDef kKeyedColumns[] = {
    {"Name", 120, "who", 0x20000},
    {"Secret", 80, "the password", 0x2},
    {"Keep", 110, "how long", 0x4000},
};

ZRAbstractHandler* g_pTable = nullptr;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Fixture {
  zr::test::ZRGuiFakeSeams seams;
  std::string dir = zr::test::MakeTempDir("list");
  std::string file = dir + "/tables/Fixture.txt";
  bool keyed;
  ZRTableDef def{"List Fixture", 8192, 3, keyed ? kKeyedColumns : kColumns, -1};
  ZRAbstractHandler table{def};
  ZRTablePageDescriptor descriptor{900, "Fixture", [] { return static_cast<ZRGenericHandler*>(g_pTable); },
                                   {1029, 1031, 1035, 1002}, {{1003, 0}, {1004, 1}, {1005, 2}}};
  std::unique_ptr<CZRTablePage> page;

  explicit Fixture(int32_t limit = 0, bool keyedByName = false) : keyed(keyedByName) {
    MailApp();
    g_pTable = &table;
    mkdir((dir + "/tables").c_str(), 0770);
    table.SetFilePath(file);
    if (limit) table.SetLimit(limit);
    ZRGenericHandlerContext context;
    table.Add(&context, {"carol", "c-pass", "300"}, true);
    table.Add(&context, {"alice", "a-pass", "100"}, true);
    table.Add(&context, {"bob", "b-pass", "200"}, true);
    EXPECT_TRUE(table.Save(&context));
    page = std::make_unique<CZRTablePage>(descriptor);
    page->resize(700, 400);
    page->show();
    EXPECT_TRUE(page->IsPageReady());
  }
  ~Fixture() {
    page.reset();
    g_pTable = nullptr;
  }
  CZRListCtrl* List() { return page->List(); }
  QStringList Column(int column) {
    QStringList texts;
    for (int row = 0; row < List()->GetItemCount(); ++row) texts << List()->GetItemText(row, column);
    return texts;
  }
  std::vector<int> Images() {
    std::vector<int> images;
    for (int i = 0; i < 3; ++i) images.push_back(List()->Model()->GetHeaderImage(i));
    return images;
  }
  // Types into the cell's editor (when typed) and ends the edit.
  void EditCell(int row, int column, const QString& typed) {
    ASSERT_TRUE(List()->EditSubItem(row, column, 0));
    auto* editor = qobject_cast<QLineEdit*>(List()->GetEditWindow());
    ASSERT_NE(editor, nullptr);
    if (!typed.isNull()) {
      editor->selectAll();
      QTest::keyClicks(editor, typed);
    }
    List()->PostEndEdit(editor);
    QApplication::processEvents();
  }
};

TEST(ListPage, ShowsTheTableByColumnTypeAndSortsByHeaderClicks) {
  Fixture f;
  EXPECT_EQ(f.Column(0), (QStringList{"alice", "bob", "carol"})) << "the file's order";
  EXPECT_EQ(f.Column(1), (QStringList{"*****", "*****", "*****"}));
  EXPECT_EQ(f.Column(2), (QStringList{"0000 00:01:40", "0000 00:03:20", "0000 00:05:00"}));

  const struct {
    int column;
    std::vector<int> images;
    int direction;
    QStringList names;
  } clicks[] = {
      {0, {2, 0, 0}, 1, {"alice", "bob", "carol"}},
      {0, {1, 0, 0}, -1, {"carol", "bob", "alice"}},
      {0, {2, 0, 0}, 1, {"alice", "bob", "carol"}},
      {2, {0, 0, 2}, 1, {"alice", "bob", "carol"}},
      {2, {0, 0, 1}, -1, {"carol", "bob", "alice"}},
  };
  for (const auto& c : clicks) {
    f.List()->OnColumnClick(c.column);
    EXPECT_EQ(f.Images(), c.images) << c.column;
    EXPECT_EQ(f.page->SortDirection(), c.direction);
    EXPECT_EQ(f.Column(0), c.names);
  }
  EXPECT_FALSE(f.page->IsPageModified()) << "sorting changes nothing to save";
}

// F2 is a key: it edits the cell the keyboard stands on, wherever the
// mouse pointer is (here over another row).
TEST(ListPage, F2EditsTheCellOfTheKeyboardNotTheOneUnderTheMouse) {
  Fixture f;
  QCursor::setPos(f.List()->viewport()->mapToGlobal(f.List()->visualRect(f.List()->Model()->index(0, 0)).center()));
  f.List()->selectionModel()->setCurrentIndex(f.List()->Model()->index(2, 2),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  f.page->OnCommand(CZRListPage::kCmdEditAtCursor);
  ASSERT_NE(f.List()->GetEditWindow(), nullptr);
  EXPECT_EQ(f.List()->GetEditRow(), 2);
  EXPECT_EQ(f.List()->GetEditColumn(), 2);
  f.List()->CancelEdit();
  f.List()->UnselectAll();
  f.page->OnCommand(CZRListPage::kCmdEditAtCursor);
  EXPECT_EQ(f.List()->GetEditWindow(), nullptr) << "no selected row, no editor";
}

TEST(ListPage, EditsInPlaceStoreTimeValuesAndOnlyRealEditsMarkThePage) {
  Fixture f;
  f.EditCell(1, 2, QString());
  EXPECT_FALSE(f.page->IsPageModified()) << "an edit without a change";

  f.EditCell(1, 2, "0001 00:00:00");
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_EQ(f.List()->GetItemText(1, 2), "0001 00:00:00");

  f.page->OnCommand(CZRListPage::kCmdAddEmpty);
  ASSERT_EQ(f.List()->GetItemCount(), 4);
  EXPECT_EQ(f.List()->GetItemText(3, 1), "*****") << "a fresh row hides its secret too";

  ZREvent smtp, pop3;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", f.file.c_str(), false, false));
  ASSERT_TRUE(pop3.OpenCreateForOwner("ZRPop3Server", f.file.c_str(), false, false));
  EXPECT_TRUE(f.page->OnApply());
  EXPECT_FALSE(f.page->IsPageModified());
  std::string text = zr::test::ReadFile(f.file);
  EXPECT_NE(text.find("alice|"), std::string::npos);
  EXPECT_NE(text.find("|86400|"), std::string::npos) << text;
  EXPECT_EQ(text.find("a-pass"), std::string::npos) << "secrets are stored scrambled";
  EXPECT_TRUE(Exists(f.file + ".old")) << "the file was replaced through .new";
  EXPECT_FALSE(Exists(f.file + ".new"));
  EXPECT_TRUE(smtp.IsSet());
  EXPECT_TRUE(pop3.IsSet());
  EXPECT_EQ(f.List()->GetItemCount(), 3) << "the list shows the file: the empty row was not saved";
}

TEST(ListPage, ASaveThatFailsKeepsRowsAndPageAndSignalsNobody) {
  Fixture f;
  f.page->OnCommand(CZRListPage::kCmdAddEmpty);
  f.EditCell(3, 0, "dave");
  ASSERT_TRUE(f.page->IsPageModified());
  ASSERT_EQ(zr::test::Run({"/bin/rm", "-rf", f.dir + "/tables"}), 0);
  ASSERT_TRUE(zr::test::WriteFile(f.dir + "/tables", "a file where the folder was"));

  ZREvent smtp;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", f.file.c_str(), false, false));
  EXPECT_FALSE(f.page->OnApply());
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_EQ(f.Column(0), (QStringList{"alice", "bob", "carol", "dave"}));
  EXPECT_FALSE(smtp.IsSet());
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_TRUE(f.seams.responder.questions[0].text.contains(ZRQ(f.file))) << f.seams.responder.questions[0].text.toStdString();
}

TEST(ListPage, ApplyNeverOverwritesRowsAnotherProgramSavedAndOffersLoad) {
  Fixture f;
  f.EditCell(0, 0, "alicia");
  ASSERT_TRUE(f.page->IsPageModified());
  // A service (another copy of the table) saves a row meanwhile.
  ZRAbstractHandler other{f.def};
  other.SetFilePath(f.file);
  ZRGenericHandlerContext context;
  ASSERT_TRUE(other.Load(&context));
  other.Add(&context, {"dave", "d-pass", "400"}, true);
  ASSERT_TRUE(other.Save(&context));
  std::string theirs = zr::test::ReadFile(f.file);

  ZREvent smtp;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", f.file.c_str(), false, false));
  f.seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_FALSE(f.page->OnApply());
  EXPECT_EQ(zr::test::ReadFile(f.file), theirs);
  EXPECT_TRUE(f.page->IsPageModified());
  EXPECT_FALSE(smtp.IsSet());
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  const ZRMessageQuestion& asked = f.seams.responder.questions[0];
  EXPECT_TRUE(asked.text.contains(ZRQ(f.file)) && asked.text.contains("Load")) << asked.text.toStdString();
  EXPECT_EQ(asked.buttons, CZRMessageBox::kYesNo);

  // Yes: the other program's file is loaded, the page's edit dropped.
  f.seams.responder.answers = {CZRMessageBox::kIdYes};
  EXPECT_TRUE(f.page->OnApply());
  EXPECT_FALSE(f.page->IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(f.file), theirs);
  EXPECT_EQ(f.Column(0), (QStringList{"alice", "bob", "carol", "dave"}));
}

// A list of 60 addresses (1,319 bytes) in one cell, as a distribution list
// holds it.
std::string SixtyAddresses(int first = 0) {
  std::string list;
  for (int n = first; n < first + 60; ++n) {
    char address[32];
    snprintf(address, sizeof address, "%smember%03d@example.org", list.empty() ? "" : ",", n);
    list += address;
  }
  return list;
}

// A long cell is kept whole by every path of the page: the record dialog
// that changes another field, the in-place editor that appends to it, and
// a delete that puts the last deleted record into the field edits for an
// Add. The file holds every byte.
TEST(ListPage, ALongCellIsKeptWholeByEveryEditPath) {
  const std::string list = SixtyAddresses();
  ASSERT_EQ(list.size(), 1319u);
  Fixture f;
  ZRGenericHandlerContext context;
  ASSERT_TRUE(f.table.SetByKey(&context, f.table.GetKey(&context, 2, true), 0, list.c_str(), true));
  ASSERT_TRUE(f.table.Save(&context));
  f.page->Reload();
  auto row = [&](const std::string& name) {
    for (int i = 0; i < f.List()->GetItemCount(); ++i)
      if (ZRU8(f.List()->GetItemText(i, 0)) == name) return i;
    return -1;
  };
  ASSERT_GE(row(list), 0) << "the list shows the whole cell";

  // The record dialog: only the duration changes.
  {
    zr::test::ModalWatch keep([](QDialog* dialog) {
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 4)->setText("0003 00:00:00");
      static_cast<CZRRecordDetail*>(dialog)->OnOK();
    });
    f.List()->selectRow(row(list));
    f.page->OnCommand(CZRListPage::kCmdEditThroughDialog);
  }
  ASSERT_TRUE(f.page->OnApply());
  std::string text = zr::test::ReadFile(f.file);
  EXPECT_NE(text.find(list + "|"), std::string::npos) << text;
  EXPECT_NE(text.find("|259200|"), std::string::npos);

  // In place: an address appended at the end of the text.
  const std::string longer = list + ",member060@example.org";
  ASSERT_TRUE(f.List()->EditSubItem(row(list), 0, 0));
  auto* editor = qobject_cast<QLineEdit*>(f.List()->GetEditWindow());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(ZRU8(editor->text()), list) << "the editor starts from the whole cell";
  editor->end(false);
  QTest::keyClicks(editor, ",member060@example.org");
  f.List()->PostEndEdit(editor);
  QApplication::processEvents();
  ASSERT_TRUE(f.page->OnApply());
  EXPECT_NE(zr::test::ReadFile(f.file).find(longer + "|"), std::string::npos);

  // Deleted, then added again from the field edits.
  f.List()->UnselectAll();
  f.List()->selectRow(row(longer));
  f.page->OnDelete();
  EXPECT_EQ(ZRU8(f.page->Field(1003)->text()), longer);
  f.page->OnAdd();
  ASSERT_TRUE(f.page->OnApply());
  EXPECT_NE(zr::test::ReadFile(f.file).find(longer + "|"), std::string::npos);
  EXPECT_TRUE(f.seams.responder.questions.empty()) << f.seams.responder.Texts();
}

// A duration that is no duration is refused as such, in place and in the
// record dialog, naming the column; the cell keeps its time.
TEST(ListPage, ADurationThatIsNoDurationIsRefusedWhereItIsTyped) {
  Fixture f;
  f.EditCell(1, 2, "abc");
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_EQ(f.seams.responder.questions[0].text,
            "Column 'Keep': 'abc' is not a duration (a number of days up to 99999, or days hh:mm:ss with hours below "
            "24, minutes and seconds below 60) in List Fixture: the record was not changed");
  EXPECT_EQ(f.List()->GetItemText(1, 2), "0000 00:03:20");
  EXPECT_FALSE(f.page->IsPageModified());
  bool stayed = false;
  {
    zr::test::ModalWatch typeAbc([&](QDialog* dialog) {
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 4)->setText("1 day");
      static_cast<CZRRecordDetail*>(dialog)->OnOK();
      stayed = dialog->isVisible();
    });
    f.List()->selectRow(1);
    f.page->OnCommand(CZRListPage::kCmdEditThroughDialog);
  }
  EXPECT_TRUE(stayed) << "the dialog stays for a correction";
  ASSERT_EQ(f.seams.responder.questions.size(), 2u);
  EXPECT_TRUE(f.seams.responder.questions[1].text.contains("'1 day'") ||
              f.seams.responder.questions[1].text.contains("\"1 day\" is not a duration"))
      << f.seams.responder.Texts();
  EXPECT_EQ(f.List()->GetItemText(1, 2), "0000 00:03:20");
}

// A test that made the data server silent leaves the client answered
// again (it looks once a second while the server is silent), so the
// tests after it in the same process meet a client as a program starts.
void AwaitAnswered(ZRGenericHandler& table) {
  ZRGenericHandlerContext context;
  EXPECT_TRUE(zr::test::Eventually([&] { return !table.GetFilename(&context).empty(); }, 20000))
      << "the data server did not answer again";
  EXPECT_FALSE(ZRDataClient::Instance().Silent());
}

// With the tables in the data server, a save the server cannot write (a
// folder where its temporary file goes) takes back what the page added:
// the box says so, the list shows the table as the server holds it (no
// blank row) and the page holds nothing more to write, so no restart is
// offered. Once the file can be written, the row typed again is saved.
TEST(ListPage, AFailedSaveInTheDataServerIsSaidTakenBackAndThePageAgrees) {
  MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  ASSERT_TRUE(lists.RunsRemotely());
  std::string file = lists.GetFilename(&context);
  ASSERT_FALSE(file.empty());
  const ZRTablePageDescriptor* descriptor = ZRTablePageDescriptorFor(144);
  ASSERT_NE(descriptor, nullptr);
  CZRTablePage page(*descriptor);
  page.resize(700, 400);
  page.show();
  int rows = page.List()->GetItemCount();
  auto add = [&](const char* name) {
    page.Field(1003)->setText(name);
    page.Field(1005)->setText("a@example.org");
    page.OnAdd();
  };
  add("team");
  ASSERT_TRUE(page.IsPageModified());
  ASSERT_EQ(page.List()->GetItemCount(), rows + 1);

  // A server an earlier test killed mid-save may have left its temporary
  // file (the next save writes over it); the folder takes its place here.
  unlink((file + ".new").c_str());
  ASSERT_EQ(mkdir((file + ".new").c_str(), 0700), 0);
  EXPECT_FALSE(page.OnApply());
  ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
  EXPECT_TRUE(seams.responder.questions[0].text.contains(ZRQ(file)) &&
              seams.responder.questions[0].text.contains("Took Back the Changes Made Here"))
      << seams.responder.Texts();
  EXPECT_FALSE(page.IsPageModified()) << "nothing is left on the page to write";
  EXPECT_EQ(page.List()->GetItemCount(), rows) << "the list shows the table as the server holds it";
  for (int row = 0; row < page.List()->GetItemCount(); ++row) EXPECT_NE(page.List()->GetItemText(row, 0), "");

  ASSERT_EQ(rmdir((file + ".new").c_str()), 0);
  add("team");
  EXPECT_TRUE(page.OnApply());
  EXPECT_NE(zr::test::ReadFile(file).find("team|a@example.org|"), std::string::npos) << zr::test::ReadFile(file);
  EXPECT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
}

// The data server stops (SIGSTOP) with a row added on the page: Apply ends
// within the call's bound, says the data server did not answer the save of
// which file (not written by then), and keeps the row on the page for the
// next Apply.
TEST(ListPage, AnApplyTheDataServerDoesNotAnswerSaysSoAndKeepsTheChanges) {
  MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  std::string file = lists.GetFilename(&context);
  ASSERT_FALSE(file.empty());
  CZRTablePage page(*ZRTablePageDescriptorFor(144));
  page.resize(700, 400);
  page.show();
  page.Field(1003)->setText("stopped");
  page.Field(1005)->setText("s@example.org");
  page.OnAdd();
  ASSERT_TRUE(page.IsPageModified());
  pid_t pid = zr::test::DataServerOn::Pid();
  ASSERT_NE(pid, 0);
  // A short bound of its own, so the test does not wait out the program's.
  struct Bound {
    Bound() { ZRDataClient::Instance().SetCallBound(300); }
    ~Bound() { ZRDataClient::Instance().SetCallBound(ZRDataClient::kServiceCallBoundMs); }
  } bound;
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  bool applied = page.OnApply();
  // Read before the server runs again: then it goes on with the save.
  std::string stored = zr::test::ReadFile(file);
  kill(pid, SIGCONT);
  EXPECT_FALSE(applied);
  ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
  EXPECT_TRUE(seams.responder.questions[0].text.startsWith("The Data Server OvaData Did Not Answer the Save of \"" + ZRQ(file)))
      << seams.responder.Texts();
  EXPECT_TRUE(page.IsPageModified()) << "the change is kept for the next Apply";
  EXPECT_EQ(stored.find("stopped|"), std::string::npos);
  AwaitAnswered(lists);
}

// The data server is killed with a row added on the page: Apply meets a
// new server, which has only the file. Its save is no success: the page
// says the changes are gone and shows the table as stored, and the file
// never got the row.
TEST(ListPage, AnApplyAfterTheDataServerDiedSaysTheChangesAreGone) {
  MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  std::string file = lists.GetFilename(&context);
  CZRTablePage page(*ZRTablePageDescriptorFor(144));
  page.resize(700, 400);
  page.show();
  int rows = page.List()->GetItemCount();
  page.Field(1003)->setText("killed");
  page.Field(1005)->setText("k@example.org");
  page.OnAdd();
  ASSERT_TRUE(page.IsPageModified());
  pid_t pid = zr::test::DataServerOn::Pid();
  ASSERT_NE(pid, 0);
  zr::test::DataServerOn::Kill(pid);
  EXPECT_FALSE(page.OnApply());
  ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
  const QString& said = seams.responder.questions[0].text;
  if (said.startsWith("The Data Server OvaData Did Not Answer")) {
    // The new server was still starting when the call's bound ran out (a
    // loaded machine): said so, the change kept for the next Apply.
    EXPECT_TRUE(page.IsPageModified());
  } else {
    EXPECT_TRUE(said.contains("Took Back the Changes Made Here")) << seams.responder.Texts();
    EXPECT_FALSE(page.IsPageModified());
    EXPECT_EQ(page.List()->GetItemCount(), rows) << "the list shows the table as stored";
  }
  EXPECT_EQ(zr::test::ReadFile(file).find("killed|"), std::string::npos);
  AwaitAnswered(lists);
}

// The data server stops answering an Apply, stopped or killed while it
// holds the call: meanwhile the window serves its events, shows that it
// waits on the data server and paints the list as it showed it; then one
// box names the data server. Stopped, the row is kept for the next Apply;
// killed, the server that answers next has only the file, so the box says
// the changes are gone and the list shows the table as stored. The file
// never gets the row.
TEST(ListPage, WhileTheDataServerDoesNotAnswerAnApplyTheWindowAnswers) {
  MailApp();
  for (zr::test::ServerEnd end : {zr::test::ServerEnd::Stopped, zr::test::ServerEnd::Killed}) {
    SCOPED_TRACE(zr::test::NameOf(end));
    zr::test::ZRGuiFakeSeams seams;
    zr::test::DataServerOn server;
    ASSERT_TRUE(server.Registered());
    ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
    ZRGenericHandlerContext context;
    std::string file = lists.GetFilename(&context);
    ASSERT_FALSE(file.empty());
    CZRTablePage page(*ZRTablePageDescriptorFor(144));
    page.resize(700, 400);
    page.show();
    int rows = page.List()->GetItemCount();
    const QString name = QStringLiteral("window-%1-row").arg(zr::test::NameOf(end));
    page.Field(1003)->setText(name);
    page.Field(1005)->setText("w@example.org");
    page.OnAdd();
    ASSERT_TRUE(page.IsPageModified());
    QModelIndex added = page.List()->Model()->index(rows, 0);
    ASSERT_EQ(page.List()->Model()->data(added, Qt::DisplayRole).toString(), name);
    pid_t pid = zr::test::DataServerOn::Pid();
    ASSERT_NE(pid, 0);
    zr::test::UnansweredCall call = zr::test::CallUnanswered(
        end, pid, [&] { return page.OnApply(); },
        [&] { return page.List()->Model()->data(added, Qt::DisplayRole).toString(); });
    EXPECT_FALSE(call.answer);
    zr::test::ExpectTheWindowAnswered(call, name);
    ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
    const QString& said = seams.responder.questions[0].text;
    if (end == zr::test::ServerEnd::Stopped) {
      EXPECT_TRUE(said.startsWith("The Data Server OvaData Did Not Answer the Save of \"" + ZRQ(file))) << said.toStdString();
      EXPECT_TRUE(page.IsPageModified()) << "the change is kept for the next Apply";
    } else {
      EXPECT_TRUE(said.contains(ZRQ(file)) && said.contains("The Data Server Took Back the Changes Made Here"))
          << said.toStdString();
      EXPECT_FALSE(page.IsPageModified());
      EXPECT_EQ(page.List()->GetItemCount(), rows) << "the list shows the table as stored";
    }
    // A stopped server goes on with the save once it runs again (so the
    // box says no more than that it did not answer); a killed one never.
    if (end == zr::test::ServerEnd::Killed) {
      EXPECT_EQ(zr::test::ReadFile(file).find(ZRU8(name) + "|"), std::string::npos);
    }
    AwaitAnswered(lists);
  }
}

// The data server ends while the program holds nothing unsaved in it (one
// that idled out or was restarted): a change that reaches the next server
// first is that server's, and its save there is a save like any other,
// not changes taken back with the server before.
TEST(ListPage, AChangeThatReachesTheNextDataServerFirstIsSavedThere) {
  MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  std::string file = lists.GetFilename(&context);
  ASSERT_FALSE(file.empty());
  pid_t pid = zr::test::DataServerOn::Pid();
  ASSERT_NE(pid, 0);
  zr::test::DataServerOn::Stop(pid);
  ASSERT_TRUE(lists.Add(&context, {"next-server", "n@example.org", "0"}, true))
      << ZRDataClient::BreakText(ZRDataClient::Instance().LastBreak());
  bool changed = false, takenBack = false;
  EXPECT_TRUE(lists.SaveUnlessChanged(&context, &changed, &takenBack));
  EXPECT_FALSE(takenBack);
  EXPECT_NE(zr::test::ReadFile(file).find("next-server|"), std::string::npos) << zr::test::ReadFile(file);
  AwaitAnswered(lists);
}

TEST(ListPage, AddingOnAFullTableChangesNothing) {
  Fixture f(3);
  f.page->OnCommand(CZRListPage::kCmdAddEmpty);
  f.page->Field(1003)->setText("erin");
  f.page->OnAdd();
  EXPECT_EQ(f.List()->GetItemCount(), 3);
  EXPECT_FALSE(f.page->IsPageModified());
}

// Typed as a person does: a value, Tab, the next value... The focus visits
// the value fields only (never a label), then OK; each value lands in its
// own column.
TEST(ListPage, TheRecordDialogsTabGoesFromValueToValueAndValuesLandInTheirColumns) {
  Fixture f;
  std::vector<int> visited;
  zr::test::ModalWatch type([&](QDialog* dialog) {
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    for (const char* typed : {"team", "demo@localhost", "0001 00:00:00"}) {
      QWidget* focus = QApplication::focusWidget();
      visited.push_back(ZRControlId(focus));
      QTest::keyClicks(focus, typed);
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    visited.push_back(ZRControlId(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // OK has the focus
  });
  f.page->OnCommand(CZRListPage::kCmdAddThroughDialog);
  EXPECT_EQ(visited, (std::vector<int>{CZRRecordDetail::kFirstValueId, CZRRecordDetail::kFirstValueId + 2,
                                       CZRRecordDetail::kFirstValueId + 4, CZRMessageBox::kIdOk}));
  ASSERT_EQ(f.List()->GetItemCount(), 4);
  EXPECT_EQ(f.List()->GetItemText(3, 0), "team");
  EXPECT_EQ(f.List()->GetItemText(3, 2), "0001 00:00:00");
  ZRGenericHandlerContext context;
  char secret[64] = "";
  f.table.GetByKey(&context, f.List()->GetItemData(3), 1, secret, sizeof secret, true);
  EXPECT_STREQ(secret, "demo@localhost");
}

TEST(ListPage, TheRecordDialogAddsAndEditsButNotOnAReadOnlyTable) {
  Fixture f;
  zr::test::ModalWatch fill([](QDialog* dialog) {
    ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId)->setText("zoe");
    ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 4)->setText("0002 00:00:00");
    static_cast<CZRRecordDetail*>(dialog)->OnOK();
  });
  f.page->OnCommand(CZRListPage::kCmdAddThroughDialog);
  ASSERT_EQ(f.List()->GetItemCount(), 4);
  EXPECT_EQ(f.List()->GetItemText(3, 0), "zoe");
  EXPECT_EQ(f.List()->GetItemText(3, 2), "0002 00:00:00");
  EXPECT_TRUE(f.page->IsPageModified());

  f.table.SetReadOnly(true);
  bool opened = false;
  zr::test::ModalWatch watch([&](QDialog*) { opened = true; });
  f.page->OnCommand(CZRListPage::kCmdAddThroughDialog);
  f.List()->selectRow(0);
  f.page->OnCommand(CZRListPage::kCmdEditThroughDialog);
  QTest::qWait(50);
  EXPECT_FALSE(opened);
  EXPECT_EQ(f.List()->GetItemCount(), 4);
}

// A key of no key's form, or one another row holds in another spelling,
// is refused wherever it is typed: in place, in the fields of an add, in
// the record dialog (edit and add); the box says why, naming the key, and
// nothing of the row is written. A keyed table takes no empty record: its
// new record comes through the dialog.
TEST(ListPage, AKeyIsRefusedUnlessInItsOneFormAndFreeNamingIt) {
  const struct {
    QString typed;
    std::string why;
  } keys[] = {
      {"ALICE", "Key 'ALICE' Already Exists"},
      {" alice ", "Key 'alice' Already Exists"},
      {"\talice", "Key 'alice' Already Exists"},
      {"al\x01ice", "Key 'al\\x01ice' Holds a Control Character"},
      {"", "Key '' Is Empty"},
      {QString(256, 'k'), "Key '" + std::string(64, 'k') + "...' Is Longer Than 255 Characters"},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.why);
    Fixture f(0, true);
    const std::string box = key.why + " in List Fixture: the record was not changed";
    auto refusals = [&] {
      int n = 0;
      for (const ZRMessageQuestion& q : f.seams.responder.questions) n += q.text == QString::fromStdString(box) ? 1 : 0;
      return n;
    };
    int bob = -1;
    for (int row = 0; row < f.List()->GetItemCount(); ++row)
      if (f.List()->GetItemText(row, 0) == "bob") bob = row;
    ASSERT_GE(bob, 0);
    ASSERT_TRUE(f.List()->EditSubItem(bob, 0, 0));
    auto* editor = qobject_cast<QLineEdit*>(f.List()->GetEditWindow());
    ASSERT_NE(editor, nullptr);
    editor->setText(key.typed);
    editor->setModified(true);
    f.List()->PostEndEdit(editor);
    QApplication::processEvents();
    EXPECT_EQ(refusals(), 1);
    EXPECT_FALSE(f.page->IsPageModified());
    EXPECT_EQ(f.List()->GetItemText(bob, 0), "bob");

    f.page->Field(1003)->setText(key.typed);
    f.page->OnAdd();
    EXPECT_EQ(refusals(), 2);
    EXPECT_EQ(f.List()->GetItemCount(), 3);

    auto typeKey = [&](QDialog* dialog) {
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId)->setText(key.typed);
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 4)->setText("0009 00:00:00");
      static_cast<CZRRecordDetail*>(dialog)->OnOK();
    };
    {
      zr::test::ModalWatch rename(typeKey);
      f.List()->selectRow(bob);
      f.page->OnCommand(CZRListPage::kCmdEditThroughDialog);
    }
    EXPECT_EQ(refusals(), 3);
    EXPECT_EQ(f.List()->GetItemText(bob, 0), "bob");
    EXPECT_EQ(f.List()->GetItemText(bob, 2), "0000 00:03:20") << "nothing of the record was written";
    {
      zr::test::ModalWatch add(typeKey);
      f.page->OnCommand(CZRListPage::kCmdAddThroughDialog);
    }
    EXPECT_EQ(refusals(), 4);
    {
      // "Add empty" on a keyed table opens the dialog.
      zr::test::ModalWatch add(typeKey);
      f.page->OnCommand(CZRListPage::kCmdAddEmpty);
    }
    EXPECT_EQ(refusals(), 5);
    EXPECT_EQ(f.List()->GetItemCount(), 3);
    EXPECT_FALSE(f.page->IsPageModified());
    EXPECT_EQ(f.seams.responder.questions.size(), 5u);
    for (const ZRMessageQuestion& q : f.seams.responder.questions) EXPECT_EQ(q.icon, ZRMessageIcon::Error);
  }
  // A key typed with blanks around it is stored without them.
  Fixture f(0, true);
  f.page->Field(1003)->setText(" dave\t");
  f.page->OnAdd();
  ZRGenericHandlerContext context;
  EXPECT_GE(f.table.FindI(&context, 0, "dave"), 0);
  EXPECT_TRUE(f.seams.responder.questions.empty());
}

}  // namespace
