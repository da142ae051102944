// The console's table view over the tables of the test's installation:
// display by type, editing in place (Enter and Escape in the editor),
// sorting, searching, deleting, the context menus' actions, Write with the
// services told and never over a file another program changed, the layout
// keys (a width that would hide its heading is the default), F2 on the
// keyboard's row, the statistics tables, the window answering while the
// data server does not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <unistd.h>

#include "CZRListCtrl.h"
#include "CZRListView.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "ZRCOMClient.h"
#include "ZRDataServerOn.h"
#include "ZRDistList.h"
#include "ZREvent.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRLocalUsersPop3.h"
#include "ZRModalWatch.h"
#include "ZRPlainTables.h"
#include "ZRShare.h"
#include "ZRStatsCounters.h"
#include "ZRTableRegistry.h"
#include "ZRTableWrite.h"
#include "ZRWinMailTestSupport.h"
#include "ZRWindowWatch.h"

namespace {

constexpr int kCountry = 32790;

// The country table with three rows (name, action, life time, delta).
ZRGenericHandler& Countries() {
  zr::test::WinMailApp();  // the installation's paths come with the application
  ZRGenericHandler& table = ZRTableRegistry::Get<ZRCountryInfo>();
  ZRGenericHandlerContext context;
  table.InitRows(&context, 0);
  table.Add(&context, {"fr", "S", "1000", "90"}, true);
  table.Add(&context, {"abc", "B", "2000", "30"}, true);
  table.Add(&context, {"cabd", "", "3000", "60"}, true);
  EXPECT_TRUE(table.Save(&context));
  return table;
}

struct View {
  zr::test::ZRGuiFakeSeams seams;
  std::unique_ptr<CZRListView> view;
  explicit View(int command) {
    zr::test::WinMailApp().SetCurrentView(command);
    view = std::make_unique<CZRListView>();
    view->resize(800, 500);
    view->show();
    view->OnUpdate();
  }
  CZRListCtrl* List() { return view->List(); }
  QStringList Column(int column) {
    QStringList texts;
    for (int row = 0; row < List()->GetItemCount(); ++row) texts << List()->GetItemText(row, column);
    return texts;
  }
  std::vector<int> Selected() {
    std::vector<int> rows;
    for (int row = 0; row < List()->GetItemCount(); ++row)
      if (List()->IsRowSelected(row)) rows.push_back(row);
    return rows;
  }
  void Select(std::initializer_list<int> rows) {
    List()->UnselectAll();
    for (int row : rows)
      List()->selectionModel()->select(List()->Model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

TEST(ListView, ShowsCellsByTypeAndSecretsAsStars) {
  ZRGenericHandler& pop3 = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  pop3.InitRows(&context, 0);
  pop3.Add(&context, {"alice", "secret", "a", "0"}, true);
  pop3.Add(&context, {"bob", "", "b", "1"}, true);
  ASSERT_TRUE(pop3.Save(&context));
  View v(149);
  ASSERT_EQ(v.view->Table(), &pop3);
  EXPECT_EQ(v.Column(1), (QStringList{"*****", "*****"})) << "an empty secret too";
  EXPECT_EQ(v.Column(3), (QStringList{"0", "1"}));

  Countries();
  View countries(kCountry);
  EXPECT_EQ(countries.Column(3), (QStringList{"0000 00:00:30", "0000 00:01:00", "0000 00:01:30"}));
  EXPECT_EQ(countries.view->MenuId(), 174);
}

// The record dialog's Add, field by field (the value fields in column
// order), on a table view.
void AddThroughDialog(View& v, std::vector<const char*> fields) {
  zr::test::ModalWatch add([fields](QDialog* dialog) {
    for (size_t i = 0; i < fields.size(); ++i)
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 2 * int(i))->setText(fields[i]);
    static_cast<CZRRecordDetail*>(dialog)->OnOK();
  });
  v.view->OnCommand(CZRListView::kCmdAdd);
}

// A mailbox name is judged wherever it becomes a folder: the mailbox key
// of "MailBox User", and a user name that stands for an empty Mailbox;
// empty time fields are no time, never a day before the epoch.
TEST(ListView, MailboxNamesAreJudgedAndEmptyTimesAreNoTime) {
  zr::test::WinMailApp();
  ZRGenericHandlerContext context;
  ZRGenericHandler& boxes = ZRTableRegistry::Get<ZRLocalUserMailbox>();
  boxes.InitRows(&context, 0);
  ASSERT_TRUE(boxes.Save(&context));
  ZRGenericHandler& pop3 = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  pop3.InitRows(&context, 0);
  ASSERT_TRUE(pop3.Save(&context));
  const struct {
    int command;
    std::vector<const char*> fields;
    std::string why;
  } refused[] = {
      {32859, {"../../etc"}, "Mailbox '../../etc' Refused: a mailbox is one name of"},
      {149, {"SPAM", "pw", ""}, "Username 'SPAM' Refused Without a Mailbox: an empty Mailbox means the Username"},
      {149, {"Pop3Done", "pw", ""}, "Username 'Pop3Done' Refused Without a Mailbox"},
      {149, {"../x", "pw", ""}, "Username '../x' Refused Without a Mailbox"},
  };
  for (const auto& r : refused) {
    View v(r.command);
    AddThroughDialog(v, r.fields);
    EXPECT_EQ(v.List()->GetItemCount(), 0) << r.fields[0];
    ASSERT_EQ(v.seams.responder.questions.size(), 1u) << r.fields[0];
    EXPECT_TRUE(v.seams.responder.questions[0].text.startsWith(ZRQ(r.why)))
        << v.seams.responder.questions[0].text.toStdString();
  }
  View users(149);
  AddThroughDialog(users, {"SPAM", "pw", "spam-own"});
  EXPECT_EQ(users.List()->GetItemCount(), 1) << "with a mailbox of its own the name is a login";

  View v(32859);
  AddThroughDialog(v, {"carol"});
  ASSERT_EQ(v.List()->GetItemCount(), 1);
  uint32_t key = v.List()->GetItemData(0);
  for (int32_t column : {3, 7, 9}) EXPECT_EQ(boxes.GetTimeByKey(&context, key, column, true), 0) << column;
  ASSERT_TRUE(v.view->OnFileWrite());
  EXPECT_EQ(zr::test::ReadFile(boxes.GetFilePath()).find("-62169984000"), std::string::npos);
}

TEST(ListView, UnsignedColumnsShowUnsignedNumbers) {
  // A table of the test's own with every integer kind.
  const ZRColumnDef columns[] = {{"Name", 64, nullptr, 1},        {"Int", 64, nullptr, 0x10},
                                 {"UInt", 64, nullptr, 0x20},     {"Long", 64, nullptr, 0x40},
                                 {"ULong", 64, nullptr, 0x80}};
  ZRTableDef def{"Number Kinds", 16, 5, columns, -1};
  ZRAbstractHandler table(def);
  ZRGenericHandlerContext context;
  table.Add(&context, {"n", "-1", "4294967295", "-2", "3000000000"}, true);
  View v(0);  // a command of no table: an empty view
  EXPECT_EQ(v.view->Table(), nullptr);
  EXPECT_EQ(v.List()->GetItemCount(), 0);
  v.view->UseTable(&table);
  EXPECT_EQ(v.Column(1), QStringList{"-1"});
  EXPECT_EQ(v.Column(2), QStringList{"4294967295"});
  EXPECT_EQ(v.Column(3), QStringList{"-2"});
  EXPECT_EQ(v.Column(4), QStringList{"3000000000"});
}

TEST(ListView, EditsSortsSearchesAndActsOnTheSelectedRows) {
  ZRGenericHandler& table = Countries();
  View v(kCountry);
  // A duration typed in place is stored as seconds.
  ASSERT_TRUE(v.List()->EditSubItem(0, 3, v.view->Editor().EditorFlags(3)));
  auto* editor = qobject_cast<QLineEdit*>(v.List()->GetEditWindow());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "0001 00:00:00");
  v.List()->PostEndEdit(editor);
  QApplication::processEvents();
  ZRGenericHandlerContext context;
  EXPECT_EQ(table.GetTimeByKey(&context, v.List()->GetItemData(0), 3, true), 86400);
  EXPECT_TRUE(v.view->IsModified());

  // Sorting twice on a column reverses; a new column starts ascending.
  v.List()->OnColumnClick(0);
  EXPECT_EQ(v.Column(0), (QStringList{"abc", "cabd", "fr"}));
  v.List()->OnColumnClick(0);
  EXPECT_EQ(v.Column(0), (QStringList{"fr", "cabd", "abc"}));
  v.List()->OnColumnClick(2);
  EXPECT_EQ(v.view->Editor().SortDirection(), 1);

  // "*ab*" on the sort column (the name after the sort back on 0).
  v.List()->OnColumnClick(0);
  v.view->OnSelectMatching("*ab*");
  std::vector<int> selected = v.Selected();
  ASSERT_EQ(selected.size(), 2u);
  for (int row : selected) EXPECT_TRUE(v.List()->GetItemText(row, 0).contains("ab"));

  // Month and year on the life time of the selected rows only.
  std::vector<int64_t> before;
  for (int row = 0; row < 3; ++row) before.push_back(table.GetTimeByKey(&context, v.List()->GetItemData(row), 2, true));
  v.view->OnCommand(32795);
  v.view->OnCommand(32796);
  for (int row = 0; row < 3; ++row) {
    int64_t now = table.GetTimeByKey(&context, v.List()->GetItemData(row), 2, true);
    bool chosen = std::find(selected.begin(), selected.end(), row) != selected.end();
    EXPECT_EQ(now - before[size_t(row)], chosen ? 2419200 + 31449600 : 0) << row;
  }
  v.view->OnCommand(32791);
  for (int row : selected) EXPECT_EQ(v.List()->GetItemText(row, 1), "S");
}

// In the console's frame (no default button, but the frame's keys): Escape
// drops the typed value, Enter stores it in the table and makes the view
// modified; the file changes only at Write (Ctrl+S).
TEST(ListView, EnterAndEscapeInACellEditorActOnTheCell) {
  ZRGenericHandler& table = Countries();
  zr::test::WinMailApp().m_iApplyRestartServices = 0;
  zr::test::ZRGuiFakeSeams seams;
  zr::test::Frame frame;
  frame->OnCommand(kCountry);
  auto* view = qobject_cast<CZRListView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  QApplication::setActiveWindow(frame.frame.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.frame.get()));
  const std::string file = table.GetFilePath();
  const std::string before = zr::test::ReadFile(file);
  CZRListCtrl* list = view->List();
  ZRGenericHandlerContext context;
  const uint32_t key = list->GetItemData(0);
  auto cell = [&] {
    char text[64] = "";
    table.GetByKey(&context, key, 0, text, sizeof text, true);
    return std::string(text);
  };
  const std::string name = cell();

  const struct {
    Qt::Key key;
    bool stored;
  } cases[] = {{Qt::Key_Escape, false}, {Qt::Key_Return, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(list->EditSubItem(0, 0, view->Editor().EditorFlags(0)));
    QWidget* editor = list->GetEditWindow();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, "zz-typed");
    QTest::keyClick(editor, c.key);
    QApplication::processEvents();
    EXPECT_EQ(list->GetEditWindow(), nullptr) << "the edit ended: " << c.key;
    EXPECT_EQ(cell(), c.stored ? "zz-typed" : name) << c.key;
    EXPECT_EQ(view->IsModified(), c.stored) << c.key;
    EXPECT_EQ(frame->ActiveView(), view);
    EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing written before Write: " << c.key;
  }
  QTest::keyClick(frame.frame.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(view->IsModified());
  std::string after = zr::test::ReadFile(file);
  EXPECT_NE(after.find("zz-typed|"), std::string::npos) << after;
}

TEST(ListView, DeleteEndsAtARowTheTableRefuses) {
  Countries();
  View v(kCountry);
  v.Select({0, 2});
  v.view->OnCommand(CZRListView::kCmdDelete);
  EXPECT_EQ(v.List()->GetItemCount(), 1);
  EXPECT_TRUE(v.view->IsModified());
  // A selected row whose key left the table ends the command at once.
  ZRGenericHandler& table = *v.view->Table();
  ZRGenericHandlerContext context;
  v.Select({0});
  table.Del(&context, v.List()->GetItemData(0), true);
  v.view->OnCommand(CZRListView::kCmdDelete);
  EXPECT_EQ(v.List()->GetItemCount(), 1) << "the list keeps the row it could not delete";
}

TEST(ListView, WriteTellsBothServicesAsksTheRestartAndRefusesAChangedFile) {
  ZRGenericHandler& table = Countries();
  zr::test::WinMailApp().m_iApplyRestartServices = 1;
  View v(kCountry);
  std::string file = table.GetFilePath();
  // A table with a key takes no empty record: Add opens the record dialog.
  auto typeKey = [](const char* key) {
    return [key](QDialog* dialog) {
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId)->setText(key);
      static_cast<CZRRecordDetail*>(dialog)->OnOK();
    };
  };
  {
    zr::test::ModalWatch add(typeKey("yy"));
    v.view->OnCommand(CZRListView::kCmdAdd);
  }
  ASSERT_TRUE(v.view->IsModified());
  ASSERT_EQ(v.view->GetCommandState(168), CZRFormView::CommandState::Enabled);
  ZREvent smtp, pop3;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", file.c_str(), false, false));
  ASSERT_TRUE(pop3.OpenCreateForOwner("ZRPop3Server", file.c_str(), false, false));
  v.seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_TRUE(v.view->OnFileWrite());
  EXPECT_FALSE(v.view->IsModified());
  EXPECT_TRUE(smtp.IsSet());
  EXPECT_TRUE(pop3.IsSet());
  EXPECT_EQ(access((file + ".old").c_str(), F_OK), 0);
  EXPECT_NE(access((file + ".new").c_str(), F_OK), 0);
  ASSERT_EQ(v.seams.responder.questions.size(), 1u);
  EXPECT_EQ(v.seams.responder.questions[0].text, "Do You Want to Restart Services ?");

  // Another program saves the file: the next Write refuses and asks for Load.
  ZRCountryInfo other;
  other.SetFilePath(file);
  ZRGenericHandlerContext context;
  ASSERT_TRUE(other.Load(&context));
  other.Add(&context, {"zz", "N", "0", "0"}, true);
  ASSERT_TRUE(other.Save(&context));
  std::string theirs = zr::test::ReadFile(file);
  {
    zr::test::ModalWatch add(typeKey("xx"));
    v.view->OnCommand(CZRListView::kCmdAdd);
  }
  v.seams.responder.questions.clear();
  v.seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_FALSE(v.view->OnFileWrite());
  EXPECT_EQ(zr::test::ReadFile(file), theirs);
  EXPECT_TRUE(v.view->IsModified());
  ASSERT_EQ(v.seams.responder.questions.size(), 1u);
  EXPECT_TRUE(v.seams.responder.questions[0].text.contains(ZRQ(file)));
  v.seams.responder.answers = {CZRMessageBox::kIdYes};
  EXPECT_FALSE(v.view->OnFileWrite());
  EXPECT_FALSE(v.view->IsModified());
  EXPECT_TRUE(v.Column(0).contains("zz")) << "the other program's file is shown";
  zr::test::WinMailApp().m_iApplyRestartServices = 0;
}

// A distribution list of 60 addresses (1,319 bytes) is kept whole when
// its row is edited through the record dialog (only Usage changes) and in
// place (an address appended): Write puts every byte in the file.
TEST(ListView, ALongListIsKeptWholeByTheRecordDialogAndTheCellEditor) {
  std::string list;
  for (int n = 0; n < 60; ++n) list += (n ? ",member" : "member") + std::to_string(1000 + n).substr(1) + "@example.org";
  ASSERT_EQ(list.size(), 1319u);
  zr::test::WinMailApp();
  ZRGenericHandler& table = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  table.InitRows(&context, 0);
  table.Add(&context, {"team", list.c_str(), "0"}, true);
  ASSERT_TRUE(table.Save(&context));
  std::string file = table.GetFilePath();
  View v(158);
  ASSERT_EQ(v.view->Table(), &table);
  {
    zr::test::ModalWatch usage([](QDialog* dialog) {
      ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId + 4)->setText("1");
      static_cast<CZRRecordDetail*>(dialog)->OnOK();
    });
    v.Select({0});
    v.view->OnCommand(CZRListView::kCmdEditThroughDialog);
  }
  v.seams.responder.answers = {CZRMessageBox::kIdNo};
  ASSERT_TRUE(v.view->OnFileWrite());
  EXPECT_NE(zr::test::ReadFile(file).find("team|" + list + "|1|"), std::string::npos) << zr::test::ReadFile(file);

  ASSERT_TRUE(v.List()->EditSubItem(0, 1, v.view->Editor().EditorFlags(1)));
  auto* editor = qobject_cast<QLineEdit*>(v.List()->GetEditWindow());
  ASSERT_NE(editor, nullptr);
  editor->end(false);
  QTest::keyClicks(editor, ",member060@example.org");
  v.List()->PostEndEdit(editor);
  QApplication::processEvents();
  v.seams.responder.answers = {CZRMessageBox::kIdNo};
  ASSERT_TRUE(v.view->OnFileWrite());
  EXPECT_NE(zr::test::ReadFile(file).find("team|" + list + ",member060@example.org|1|"), std::string::npos);
}

// The tables live in the data server ("Use Active Template" 1) and it
// cannot be reached (or refuses this user): the view says so, naming the
// server and its error, instead of showing an empty list; Load says it
// again. With the tables in the program, nothing to say.
TEST(ListView, ATableTheDataServerWillNotGiveIsNamedWithTheServersError) {
  Countries();
  ZRCOMClient::SetEnabled(true);
  zr::test::ZRGuiFakeSeams seams;
  {
    zr::test::WinMailApp().SetCurrentView(kCountry);
    CZRListView view;
    view.show();
    view.OnUpdate();
    QApplication::processEvents();
    EXPECT_EQ(view.List()->GetItemCount(), 0);
    view.OnCommand(165);
    QApplication::processEvents();
  }
  ZRCOMClient::SetEnabled(false);
  ASSERT_EQ(seams.responder.questions.size(), 2u) << seams.responder.Texts();
  for (const ZRMessageQuestion& q : seams.responder.questions) {
    EXPECT_TRUE(q.text.startsWith("The Table \"Country Info\" Cannot Be Read From the Data Server OvaData: ") &&
                q.text.contains("80040154"))
        << q.text.toStdString();
    EXPECT_EQ(q.icon, ZRMessageIcon::Error);
  }
  View v(kCountry);
  QApplication::processEvents();
  EXPECT_EQ(v.List()->GetItemCount(), 3);
  EXPECT_TRUE(v.seams.responder.questions.empty());
}

TEST(ListView, TheColumnLayoutIsKeptPerTable) {
  Countries();
  CZRWinMailApp& app = zr::test::WinMailApp();
  const char* width0 = "ZRWinMail - Country Info - Column 0";
  EXPECT_TRUE(zr::sys::IniDeleteKey("ZRMailGui", width0, app.m_szGuiIniFile));
  int fit = 0;
  {
    View v(kCountry);
    fit = v.List()->horizontalHeader()->sectionSize(0);
  }
  EXPECT_EQ(app.ReadGuiInt(width0, -1), fit) << "a missing width is written back";
  // A width that would hide the heading is the default one.
  int heading = 0;
  {
    View v(kCountry);
    heading = v.List()->HeadingWidth("Country Name");
  }
  for (const std::string& kept : std::vector<std::string>{"", "0", "1", std::to_string(heading - 1), "x"}) {
    app.WriteGuiString(width0, kept.c_str());
    View v(kCountry);
    EXPECT_EQ(v.List()->horizontalHeader()->sectionSize(0), fit) << "\"" << kept << "\"";
  }
  app.WriteGuiInt(width0, heading);
  app.WriteGuiInt("ZRWinMail - Country Info - Column Order 0", 1);
  app.WriteGuiInt("ZRWinMail - Country Info - Column Order 1", 0);
  {
    View v(kCountry);
    ASSERT_STREQ(v.view->Table()->GetName(), "Country Info");
    QHeaderView* header = v.List()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), heading) << "a kept width that shows the heading";
    EXPECT_EQ(header->logicalIndex(0), 1);
    header->resizeSection(2, 222);
    EXPECT_TRUE(v.view->IsLayoutChanged());
    v.view->SaveModificationsOnLeave();
    EXPECT_TRUE(v.seams.responder.questions.empty()) << "only the layout changed";
  }
  EXPECT_EQ(app.ReadGuiInt("ZRWinMail - Country Info - Column 2", 0), 222);
  EXPECT_EQ(app.ReadGuiInt("ZRWinMail - Country Info - Column Order 0", -1), 1);
}

// F2 (220) edits where the keyboard stands; Shift+F2 and the menu's
// "Edit Record" (201) stay at the menu's point.
TEST(ListView, F2EditsTheCellOfTheKeyboardNotTheOneUnderTheMouse) {
  Countries();
  View v(kCountry);
  QCursor::setPos(v.List()->viewport()->mapToGlobal(v.List()->visualRect(v.List()->Model()->index(0, 0)).center()));
  v.Select({2});
  v.List()->selectionModel()->setCurrentIndex(v.List()->Model()->index(2, 1), QItemSelectionModel::NoUpdate);
  v.view->OnCommand(CZRListView::kCmdEditAtCursor);
  ASSERT_NE(v.List()->GetEditWindow(), nullptr);
  EXPECT_EQ(v.List()->GetEditRow(), 2);
  EXPECT_EQ(v.List()->GetEditColumn(), 1);
  v.List()->CancelEdit();
}

TEST(ListView, StatisticsReloadUntilStoppedAndRefuseEdits) {
  ZRShareZeroes();
  View v(32823);
  ASSERT_EQ(v.view->Table(), &ZRStatsCounters::Instance());
  EXPECT_EQ(v.List()->GetItemCount(), 64);
  EXPECT_TRUE(v.view->RefreshTimer().isActive());
  EXPECT_EQ(v.view->RefreshTimer().interval(), 3000);
  ZRShareIncrement(ZR_SHARE_SMTP);
  v.view->OnRefreshTimer();
  EXPECT_EQ(v.List()->GetItemText(ZR_SHARE_SMTP, 1), "1");
  EXPECT_TRUE(v.view->RefreshTimer().isActive());
  v.view->OnCommand(CZRListView::kCmdStopRefresh);
  EXPECT_FALSE(v.view->RefreshTimer().isActive());
  for (int command : {197, 137, 32826, 32828, 201, 220})
    EXPECT_EQ(v.view->GetCommandState(command), CZRFormView::CommandState::Disabled) << command;
  v.view->OnCommand(197);
  EXPECT_EQ(v.List()->GetItemCount(), 64);
  v.Select({0});
  v.view->OnListClick(v.List(), 0, 0);
  EXPECT_EQ(v.List()->GetEditWindow(), nullptr) << "no editing in place either";
  ZRShareDecrement(ZR_SHARE_SMTP);
}

// The data server stops answering a Write of the view, stopped or killed
// while it holds the call: meanwhile the window serves its events, shows
// that it waits on the data server and paints the list as it showed it;
// then one box names the data server. Stopped, the row is kept for the
// next Write; killed, the server that answers next has only the file, so
// the box says the changes are gone and the list shows the table as
// stored.
TEST(ListView, WhileTheDataServerDoesNotAnswerAWriteTheWindowAnswers) {
  constexpr int kDistributionLists = 158;
  zr::test::WinMailApp();
  for (zr::test::ServerEnd end : {zr::test::ServerEnd::Stopped, zr::test::ServerEnd::Killed}) {
    SCOPED_TRACE(zr::test::NameOf(end));
    zr::test::DataServerOn server;
    ASSERT_TRUE(server.Registered());
    ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
    ZRGenericHandlerContext context;
    std::string file = lists.GetFilename(&context);
    ASSERT_FALSE(file.empty());
    View v(kDistributionLists);
    int rows = v.List()->GetItemCount();
    const std::string name = std::string("window-") + zr::test::NameOf(end) + "-row";
    {
      zr::test::ModalWatch add([&](QDialog* dialog) {
        ZRFindControl<QLineEdit>(dialog, CZRRecordDetail::kFirstValueId)->setText(ZRQ(name));
        static_cast<CZRRecordDetail*>(dialog)->OnOK();
      });
      v.view->OnCommand(CZRListView::kCmdAddThroughDialog);
    }
    ASSERT_TRUE(v.view->IsModified());
    ASSERT_EQ(v.List()->GetItemCount(), rows + 1);
    int row = v.Column(0).indexOf(ZRQ(name));
    ASSERT_GE(row, 0) << v.Column(0).join(",").toStdString();
    QModelIndex added = v.List()->Model()->index(row, 0);
    // The window painted the new row before the Write.
    v.List()->scrollTo(added);
    v.List()->viewport()->repaint();
    pid_t pid = zr::test::DataServerOn::Pid();
    ASSERT_NE(pid, 0);
    zr::test::UnansweredCall call = zr::test::CallUnanswered(
        end, pid, [&] { return v.view->OnFileWrite(); },
        [&] { return v.List()->Model()->data(added, Qt::DisplayRole).toString(); });
    EXPECT_FALSE(call.answer);
    zr::test::ExpectTheWindowAnswered(call, ZRQ(name));
    ASSERT_EQ(v.seams.responder.questions.size(), 1u) << v.seams.responder.Texts();
    const QString& said = v.seams.responder.questions[0].text;
    if (end == zr::test::ServerEnd::Stopped) {
      EXPECT_TRUE(said.startsWith("The Data Server OvaData Did Not Answer the Save of \"" + ZRQ(file)) &&
                  said.contains("Changes Are Kept in the View"))
          << said.toStdString();
      EXPECT_TRUE(v.view->IsModified()) << "the change is kept for the next Write";
    } else {
      EXPECT_TRUE(said.contains(ZRQ(file)) && said.contains("The Data Server Took Back the Changes Made Here"))
          << said.toStdString();
      EXPECT_FALSE(v.view->IsModified());
      EXPECT_EQ(v.List()->GetItemCount(), rows) << "the list shows the table as stored";
      EXPECT_EQ(zr::test::ReadFile(file).find(name + "|"), std::string::npos);
    }
    EXPECT_TRUE(zr::test::Eventually([&] { return !lists.GetFilename(&context).empty(); }, 20000))
        << "the data server did not answer again";
  }
}

// A delete of the view the data server does not answer (stopped): the
// window answers meanwhile, the row stays, and one box names the data
// server and the row (as the users tree's and the tool's table page's).
TEST(ListView, ADeleteTheDataServerDoesNotAnswerIsToldAndTheRowStays) {
  constexpr int kDistributionLists = 158;
  zr::test::WinMailApp();
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandler& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  ASSERT_TRUE(lists.Add(&context, {"kept-row", "k@example.org", "0"}, true));
  View v(kDistributionLists);
  int row = v.Column(0).indexOf(QStringLiteral("kept-row"));
  ASSERT_GE(row, 0);
  int rows = v.List()->GetItemCount();
  v.Select({row});
  ASSERT_EQ(v.List()->GetShownText(row, 0), "kept-row");  // as a paint asks for it
  zr::test::UnansweredCall call = zr::test::CallUnanswered(zr::test::ServerEnd::Stopped, zr::test::DataServerOn::Pid(),
                                                           [&] {
                                                             v.view->OnDelete();
                                                             return true;
                                                           });
  zr::test::ExpectTheWindowAnswered(call);
  EXPECT_EQ(v.List()->GetItemCount(), rows) << "the row stays";
  ASSERT_EQ(v.seams.responder.questions.size(), 1u) << v.seams.responder.Texts();
  EXPECT_EQ(v.seams.responder.questions[0].text.toStdString(),
            ZRDeleteUnansweredText(QStringLiteral("kept-row")).toStdString());
  EXPECT_TRUE(zr::test::Eventually([&] { return !lists.GetFilename(&context).empty(); }, 20000))
      << "the data server did not answer again";
}

}  // namespace
