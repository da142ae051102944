// The users tree over a fixture of the three table files: how the tree is
// built, renames and deletes through the three tables, the refusals, the
// password nodes, new accounts, and Apply writing only what changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QStyleOptionViewItem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRProgramProfile.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"
#include "ZRUsersTreeDelegate.h"
#include "ZRUsersTreeModel.h"

namespace {

using Model = ZRUsersTreeModel;

// Identity of a saved file: its inode and its modification time. A save that replaces the file
// changes the inode and one that rewrites it in place changes the time, so equal states mean the
// file was not written between two looks.
struct FileState {
  ino_t inode = 0;
  int64_t modified = 0;
  bool operator==(const FileState& o) const { return inode == o.inode && modified == o.modified; }
};

// The time is taken in nanoseconds, as two saves within one test can fall in the same second. The
// seconds are widened to 64 bits before the multiplication. A path that cannot be read gives the
// zero state, so two missing files compare as equal.
FileState StateOf(const std::string& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return {};
  return {s.st_ino, int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
}

// The fixture's constructor makes the model before SetUp fills the tables, so a test calls
// RefreshTree before it looks at any node. The tables and settings are shared by the whole
// process, which is why SetUp sets them again for each test.
class UsersTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    // With these names blank the build adds no standing accounts; a name left by another test
    // would put extra rows into the expected trees.
    smtp->m_AntiSpamEmail = "";
    smtp->m_NotifyEmail = "";
    smtp->m_PostmasterName = "";
    ZRGlobalPop3::GetInstance()->m_AdministratorName = "";
    // Mailbox "a" has two logins, so one can be deleted, while "Sales" has one, which must stay.
    // The mailbox "orders" is named by an address only, so the build has to make its login.
    Fill(Pop3(), m_Folder + "/LocalPop3Users.txt",
         {{"alice", "pw-alice", "a", "0"}, {"alice2", "pw-alice2", "a", "0"}, {"bob", "pw-bob", "Sales", "1"}});
    Fill(Smtp(), m_Folder + "/LocalUsers.txt",
         {{"alice@example.org", "a", "", "", "0"}, {"orders@example.org", "orders", "", "fwd@example.net", "1"}});
    Fill(Retr(), m_Folder + "/Pop3Config.txt", {{"a", "1", "pop.example.net", "995", "ext", "pw-ext", "1"}});
  }

  static ZRGenericHandler& Pop3() { return ZRTableRegistry::Get<ZRLocalUsersPop3>(); }
  static ZRGenericHandler& Smtp() { return ZRTableRegistry::Get<ZRLocalUsersSmtp>(); }
  static ZRGenericHandler& Retr() { return ZRTableRegistry::Get<ZRLocalUsersRetr>(); }

  // Puts exactly the given rows into a registered table and saves them, so the file exists and the
  // table starts with nothing to write. Without that save Apply would find all three tables
  // changed. A failed ASSERT leaves only this function, not the test that runs it.
  void Fill(ZRGenericHandler& table, const std::string& path, std::vector<std::vector<const char*>> rows) {
    table.InitRows(&m_Context, 0);
    table.SetFilePath(path);
    for (const auto& row : rows) ASSERT_NE(table.Add(&m_Context, row.data(), row.size(), true), 0u);
    ASSERT_TRUE(table.SaveIfModified(&m_Context, true, __FILE__, __LINE__));
  }

  // "text(kind)" of every node, depth first, children in brackets.
  std::string Tree(const QModelIndex& parent = {}) {
    // The text alone is printed, without the kind. Siblings are parted by one blank, and an
    // invalid parent stands for the root, so the default argument prints the whole tree.
    std::string out;
    for (int row = 0; row < m_Model.rowCount(parent); ++row) {
      QModelIndex node = m_Model.index(row, 0, parent);
      if (!out.empty()) out += " ";
      out += m_Model.data(node).toString().toStdString();
      // Logins, addresses and hosts have children too, but those are their fields, such as the
      // masked password. They are left out so that the string shows only which account hangs under
      // which mailbox.
      if (m_Model.rowCount(node) && Model::KindOf(node) != Model::kPop3User && Model::KindOf(node) != Model::kSmtpAddress &&
          Model::KindOf(node) != Model::kRetrHost)
        out += "[" + Tree(node) + "]";
    }
    return out;
  }
  // Depth-first search for the first node of this kind with exactly this text, case included. The
  // kind is needed because a mailbox and its login can share a name, as "orders" does. It gives an
  // invalid index when nothing matches.
  QModelIndex Find(Model::Kind kind, const std::string& text, const QModelIndex& parent = {}) {
    for (int row = 0; row < m_Model.rowCount(parent); ++row) {
      QModelIndex node = m_Model.index(row, 0, parent);
      if (Model::KindOf(node) == kind && m_Model.data(node, Qt::EditRole).toString().toStdString() == text) return node;
      QModelIndex inner = Find(kind, text, node);
      if (inner.isValid()) return inner;
    }
    return {};
  }
  // Joins one column in row order with a comma after each cell, so a table without rows gives an
  // empty string and two rows give "bob,orders,".
  std::string Column(ZRGenericHandler& table, int column) {
    std::string out;
    for (int32_t row = 0; row < table.GetCount(&m_Context); ++row) out += table.Get(&m_Context, row, column) + ",";
    return out;
  }

  ZRGenericHandlerContext m_Context;
  std::string m_Folder = zr::test::MakeTempDir("users");
  Model m_Model{kZRProfileMail};
};

TEST_F(UsersTree, EveryMailboxATableNamesGetsALoginAndOneNode) {
  QSignalSpy modified(&m_Model, &Model::modified);
  m_Model.RefreshTree(false);
  // "orders" had no login: it gets one named after it.
  EXPECT_EQ(Column(Pop3(), 0), "alice,alice2,bob,orders,");
  EXPECT_EQ(Column(Pop3(), 2), "a,a,Sales,orders,");
  // The login made for "orders" is a change to save, so the build itself reports one.
  EXPECT_EQ(modified.count(), 1);
  // Mailboxes stand in the order in which the login rows first name them. Under each come its
  // logins, then its addresses, then its external hosts.
  EXPECT_EQ(Tree(), "a[alice alice2 alice@example.org pop.example.net] Sales[bob] orders[orders orders@example.org]");
  QModelIndex login = Find(Model::kPop3User, "alice");
  ASSERT_EQ(m_Model.rowCount(login), 3);
  // The display text of a password is a fixed mask, while the edit role gives the real value,
  // which an editor needs to start from.
  EXPECT_EQ(m_Model.data(m_Model.index(0, 0, login)).toString(), "*****");
  EXPECT_EQ(m_Model.data(m_Model.index(0, 0, login), Qt::EditRole).toString(), "pw-alice");
  QModelIndex host = Find(Model::kRetrHost, "pop.example.net");
  ASSERT_EQ(m_Model.rowCount(host), 6);
  EXPECT_EQ(m_Model.data(m_Model.index(2, 0, host)).toString(), "*****");
  EXPECT_EQ(m_Model.data(m_Model.index(2, 0, host), Qt::EditRole).toString(), "pw-ext");
  EXPECT_EQ(m_Model.data(m_Model.index(0, 0, host), Qt::ToolTipRole).toString(), "External Pop3 Port (eg:110 or 995)");
  // The item value carries the node's kind in its top 8 bits, so shifting it right by 24 leaves
  // the kind alone.
  EXPECT_EQ(m_Model.data(m_Model.index(0, 0, host), Model::kItemRole).toUInt() >> 24, uint(Model::kRetrPort));
  EXPECT_EQ(m_Model.ImageOf(Model::kRetrSsl), 15);
  EXPECT_EQ(m_Model.ImageOf(Model::kRetrLimit), 16);

  // The password editor starts with the real password, masked.
  ZRUsersTreeDelegate delegate;
  QWidget parent;
  // The editor is declared after its parent widget and so is destroyed first. In the other order
  // the parent would delete its child and the pointer would delete it again.
  std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), m_Model.index(0, 0, login)));
  delegate.setEditorData(editor.get(), m_Model.index(0, 0, login));
  auto* line = qobject_cast<QLineEdit*>(editor.get());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->echoMode(), QLineEdit::Password);
  EXPECT_EQ(line->text(), "pw-alice");
}

TEST_F(UsersTree, RenamesAreCheckedByTheTablesRulesAndAMailboxOnlyByTheTool) {
  m_Model.RefreshTree(false);
  QSignalSpy refused(&m_Model, &Model::refused);
  QSignalSpy refusedKey(&m_Model, &Model::refusedKey);
  QSignalSpy modified(&m_Model, &Model::modified);
  // A login or an address is its table's key: the table's rule refuses it,
  // naming it; a mailbox name clash names the table that holds it.
  struct Case {
    Model::Kind kind;
    const char* from;
    const char* to;
    const char* table;  // the table a clash names; "": no clash
    const char* box;    // the key rule's box, "": none
  } cases[] = {
      // A mailbox is renamed with its folders by the tool, never here.
      {Model::kMailbox, "a", "sales", "",
       "Mailbox 'a' Not Changed to 'sales': a mailbox changes its name with its folders and every row that "
       "names it in one step, by \"ZRSmtp -usersettings rename mailbox a newmailbox sales\"; a row for another "
       "mailbox is added as a new row in Local Pop3 Users"},
      {Model::kPop3User, "alice2", "BOB", "", "Key 'BOB' Already Exists in Local Pop3 Users"},
      {Model::kPop3User, "alice2", " bob\t", "", "Key 'bob' Already Exists in Local Pop3 Users"},
      {Model::kPop3User, "alice2", "al\x01ice", "", "Key 'al\\x01ice' Holds a Control Character in Local Pop3 Users"},
      {Model::kPop3User, "alice2", " ", "", "Key ' ' Is Empty in Local Pop3 Users"},
      {Model::kSmtpAddress, "alice@example.org", "Orders@Example.org", "",
       "Key 'Orders@Example.org' Already Exists in Local Smtp Users"},
      {Model::kMailbox, "a", "", "", ""},  // an empty name changes nothing
      // The one mailbox-name rule and what the table file keeps, in the
      // words every writer shows.
      {Model::kMailbox, "a", "../evil", "", "Mailbox '../evil' Refused: a mailbox is one name of letters, digits, "
       "'.', '_', '@', '+' and '-', not starting with '.', not a reserved name, at most 128 characters in Local Pop3 Users"},
      {Model::kMailbox, "a", "SPAM", "", "Mailbox 'SPAM' Refused: a mailbox is one name of letters, digits, "
       "'.', '_', '@', '+' and '-', not starting with '.', not a reserved name, at most 128 characters in Local Pop3 Users"},
      {Model::kPop3User, "alice2", "|alice", "",
       "Column 'Username': '|alice' holds '|', which separates the cells of the table file in Local Pop3 Users"},
      {Model::kSmtpAddress, "alice@example.org", "x@y|z", "",
       "Column 'Email Address': 'x@y|z' holds '|', which separates the cells of the table file in Local Smtp Users"},
  };
  // Both spies are emptied for each case, so a signal counts for the name just typed. The cases
  // show the rule's order: " bob\t" loses its blanks and then clashes with "bob", while "BOB"
  // clashes through its letters alone and is quoted as typed.
  for (const Case& c : cases) {
    refused.clear();
    refusedKey.clear();
    EXPECT_FALSE(m_Model.setData(Find(c.kind, c.from), QString::fromUtf8(c.to))) << c.to;
    // A refusal sends the rule's text followed by ": the record was not changed". A case with an
    // empty box expects no signal at all, as for the empty mailbox name.
    EXPECT_EQ(refusedKey.isEmpty() ? std::string() : refusedKey.at(0).at(0).toString().toStdString(),
              *c.box ? std::string(c.box) + ": the record was not changed" : std::string())
        << c.to;
    if (!*c.table) {
      EXPECT_TRUE(refused.isEmpty()) << c.to;
      continue;
    }
    ASSERT_EQ(refused.size(), 1) << c.to;
    EXPECT_EQ(refused.at(0).at(0).toString(), QString::fromUtf8(c.to)) << "the name as typed";
    EXPECT_EQ(refused.at(0).at(1).toString(), QString::fromUtf8(c.table)) << c.to;
  }
  // None of the refused names may leave the page with something to apply.
  EXPECT_EQ(modified.count(), 0);

  refusedKey.clear();
  // Here "b" is a well-formed name that no table holds, so the refusal comes from the rename
  // itself and not from a clash or a bad character.
  EXPECT_FALSE(m_Model.setData(Find(Model::kMailbox, "a"), "b"));
  ASSERT_EQ(refusedKey.size(), 1);
  EXPECT_EQ(refusedKey.at(0).at(0).toString().toStdString(),
            std::string("Mailbox 'a' Not Changed to 'b': a mailbox changes its name with its folders and every row that "
       "names it in one step, by \"ZRSmtp -usersettings rename mailbox a newmailbox b\"; a row for another "
       "mailbox is added as a new row in Local Pop3 Users") + ": the record was not changed");
  // A mailbox name is stored in three places: column 2 of the logins, column 1 of the addresses
  // and column 0 of the retrievers. All three must still hold "a".
  EXPECT_EQ(Column(Pop3(), 2), "a,a,Sales,orders,");
  EXPECT_EQ(Column(Smtp(), 1), "a,orders,");
  EXPECT_EQ(Column(Retr(), 0), "a,");
  // The same name in other case: no row changes, the page counts it as a change.
  ASSERT_TRUE(m_Model.setData(Find(Model::kMailbox, "Sales"), "SALES"));
  EXPECT_EQ(Column(Pop3(), 2), "a,a,Sales,orders,");
  EXPECT_EQ(modified.count(), 1);
  // Fields store what was typed; a password stays enciphered in the file.
  ASSERT_TRUE(m_Model.setData(m_Model.index(0, 0, Find(Model::kPop3User, "bob")), "new secret"));
  // Row 2 is bob, after alice and alice2, and column 1 is the password, which the table gives back
  // in plain text.
  EXPECT_EQ(Pop3().Get(&m_Context, 2, 1), "new secret");
}

// The label editor in a dialog with a default button: Escape keeps the
// name, Enter renames through the table; the dialog takes neither key.
TEST_F(UsersTree, EnterRenamesAndEscapeKeepsTheLabelNeverTheDialog) {
  m_Model.RefreshTree(false);
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* tree = new QTreeView(&dialog);
  tree->setModel(&m_Model);
  // A view does not own its delegate, so the tree is made the delegate's parent and deletes it.
  tree->setItemDelegate(new ZRUsersTreeDelegate(tree));
  // No click or key opens an editor by itself; the one under test comes from the edit call in the
  // loop.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(tree);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setDefault(true);
  layout->addWidget(ok);
  QSignalSpy finished(&dialog, &QDialog::finished);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  // The focus widget is looked up below, and there is one only while the dialog is the active
  // window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Escape has to come first: it leaves "alice2" in place for the second pass, whereas Return
  // renames it and the next search would find nothing.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    QModelIndex login = Find(Model::kPop3User, "alice2");
    ASSERT_TRUE(login.isValid());
    tree->setCurrentIndex(login);
    tree->edit(login);
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // With the whole label selected the typed "c" replaces it, so the new name is "c" and not the
    // old one with a letter added.
    editor->selectAll();
    QTest::keyClicks(editor, "c");
    QTest::keyClick(editor, key);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible()) << key;
    // An Escape that got through to the dialog would reject it, which hides it and sends finished.
    EXPECT_EQ(finished.count(), 0) << key;
  }
  EXPECT_TRUE(Find(Model::kPop3User, "c").isValid()) << "Enter renamed the login, Escape did not";
  EXPECT_FALSE(Find(Model::kPop3User, "alice2").isValid());
}

TEST_F(UsersTree, DeletesKeepTheLastLoginAndTakeAMailboxFromEveryTable) {
  m_Model.RefreshTree(false);
  // "Sales" would be left without a login, so the delete is refused. The login alice below can go
  // because alice2 still serves "a".
  EXPECT_FALSE(m_Model.DeleteNode(Find(Model::kPop3User, "bob")));  // the only login of "Sales"
  EXPECT_FALSE(m_Model.DeleteNode(m_Model.index(0, 0, Find(Model::kPop3User, "bob"))));  // a field
  // The first login of "a" goes: the mailbox node follows the next one.
  ASSERT_TRUE(m_Model.DeleteNode(Find(Model::kPop3User, "alice")));
  EXPECT_EQ(Tree(), "a[alice2 alice@example.org pop.example.net] Sales[bob] orders[orders orders@example.org]");
  ASSERT_TRUE(m_Model.DeleteNode(Find(Model::kMailbox, "a")));
  // Of the four logins alice went by herself and alice2 with the mailbox. The address and the
  // retriever of "a" went in the same step, leaving no row that names it.
  EXPECT_EQ(Column(Pop3(), 0), "bob,orders,");
  EXPECT_EQ(Column(Smtp(), 0), "orders@example.org,");
  EXPECT_EQ(Retr().GetCount(&m_Context), 0);
  EXPECT_EQ(Tree(), "Sales[bob] orders[orders orders@example.org]");
}

TEST_F(UsersTree, NewAccountsGetFreshNamesAndRandomPasswords) {
  m_Model.RefreshTree(false);
  QModelIndex first = m_Model.NewMailbox();
  QModelIndex second = m_Model.NewMailbox();
  ASSERT_TRUE(first.isValid() && second.isValid());
  std::string a = m_Model.data(first).toString().toStdString(), b = m_Model.data(second).toString().toStdString();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("MailBox", 0), 0u);
  // The first child of a new mailbox is its login, and the first field of that login is its
  // password.
  std::string p1 = m_Model.data(m_Model.index(0, 0, m_Model.index(0, 0, first)), Qt::EditRole).toString().toStdString();
  std::string p2 = m_Model.data(m_Model.index(0, 0, m_Model.index(0, 0, second)), Qt::EditRole).toString().toStdString();
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1.size(), 16u);
  // The password uses a 64-character alphabet: 26 capitals, 26 small letters, 10 digits, '-' and
  // '_'. None of these is the '|' that separates the cells of the table file.
  EXPECT_EQ(p1.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);

  EXPECT_FALSE(m_Model.NewSmtpAccount(Find(Model::kPop3User, "bob")).isValid());  // needs a mailbox
  QModelIndex sales = Find(Model::kMailbox, "Sales");
  ASSERT_TRUE(m_Model.NewSmtpAccount(sales).isValid());
  ASSERT_TRUE(m_Model.NewPop3User(sales).isValid());
  ASSERT_TRUE(m_Model.NewRetriever(sales).isValid());
  EXPECT_EQ(m_Model.rowCount(sales), 4);  // bob, the new login, then the address, the retriever
  // Row 0 is bob and row 1 the address, because NewSmtpAccount ran before NewPop3User. New nodes
  // go to the end in the order they are made, not into the grouping a build gives.
  EXPECT_EQ(Model::KindOf(m_Model.index(1, 0, sales)), Model::kSmtpAddress);  // appended after its siblings
  // Row 0 is the fixture's retriever for "a", so the new one is row 1; column 3 is its port, which
  // starts as 110.
  EXPECT_EQ(Retr().Get(&m_Context, 1, 3), "110");
}

TEST_F(UsersTree, ApplyWritesOnlyTheChangedTablesOrNamesTheFileItCouldNotWrite) {
  m_Model.RefreshTree(false);
  std::string error;
  ASSERT_TRUE(m_Model.Apply(error)) << error;  // the login "orders" made at the build
  // The states are taken after the first Apply, which wrote the login made by the build; taken
  // earlier, that write would look like one of the second Apply.
  FileState pop3 = StateOf(m_Folder + "/LocalPop3Users.txt"), retr = StateOf(m_Folder + "/Pop3Config.txt");
  FileState smtp = StateOf(m_Folder + "/LocalUsers.txt");
  ASSERT_TRUE(m_Model.setData(m_Model.index(1, 0, Find(Model::kSmtpAddress, "orders@example.org")), "other@x.net"));
  ASSERT_TRUE(m_Model.Apply(error)) << error;
  EXPECT_FALSE(StateOf(m_Folder + "/LocalUsers.txt") == smtp);
  EXPECT_TRUE(StateOf(m_Folder + "/LocalPop3Users.txt") == pop3);
  EXPECT_TRUE(StateOf(m_Folder + "/Pop3Config.txt") == retr);
  EXPECT_NE(zr::test::ReadFile(m_Folder + "/LocalUsers.txt").find("other@x.net"), std::string::npos);
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt").find("pw-alice"), std::string::npos);  // enciphered

  // A file that cannot be written: named, nothing rebuilt, the change kept.
  zr::test::WriteFile(m_Folder + "/afile", "");
  // A path below a plain file cannot be opened by anyone, even by root, whom file permissions
  // would not stop.
  Pop3().SetFilePath(m_Folder + "/afile/LocalPop3Users.txt");
  // The new login gives this table something to write; Apply passes over a table without changes
  // and would not meet the bad path.
  QModelIndex added = m_Model.NewPop3User(Find(Model::kMailbox, "Sales"));
  ASSERT_TRUE(added.isValid());
  // The spy starts after the node was added, so it counts only a rebuild made by Apply.
  QSignalSpy reset(&m_Model, &QAbstractItemModel::modelReset);
  EXPECT_FALSE(m_Model.Apply(error));
  EXPECT_EQ(error, m_Folder + "/afile/LocalPop3Users.txt");
  EXPECT_TRUE(Pop3().IsModified());
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(added.isValid());
}

// One of the three files cannot be written: the Apply is whole or
// nothing, the file written before it holds again what it held, and every
// table keeps the person's change for the next Apply.
TEST_F(UsersTree, ApplyOfWhichOneFileFailsLeavesEveryFileAsItWas) {
  m_Model.RefreshTree(false);
  std::string error;
  ASSERT_TRUE(m_Model.Apply(error)) << error;
  const std::string smtpBefore = zr::test::ReadFile(m_Folder + "/LocalUsers.txt");
  // The changes are in two tables, one whose file can be written and one whose file cannot, so a
  // write of the first would have to be undone.
  ASSERT_TRUE(m_Model.setData(m_Model.index(1, 0, Find(Model::kSmtpAddress, "orders@example.org")), "other@x.net"));
  ASSERT_TRUE(m_Model.NewPop3User(Find(Model::kMailbox, "Sales")).isValid());
  zr::test::WriteFile(m_Folder + "/afile", "");
  std::string pop3Path = Pop3().GetFilePath();
  Pop3().SetFilePath(m_Folder + "/afile/LocalPop3Users.txt");
  EXPECT_FALSE(m_Model.Apply(error));
  EXPECT_EQ(error, m_Folder + "/afile/LocalPop3Users.txt");
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalUsers.txt"), smtpBefore) << "the address is not in the file";
  // The address table must stay marked as changed although its own file was no problem; otherwise
  // the next Apply would skip it and lose the edit.
  EXPECT_TRUE(Smtp().IsModified());
  EXPECT_TRUE(Pop3().IsModified());
  // Once the file can be written, the same Apply writes both.
  Pop3().SetFilePath(pop3Path);
  ASSERT_TRUE(m_Model.Apply(error)) << error;
  EXPECT_NE(zr::test::ReadFile(m_Folder + "/LocalUsers.txt").find("other@x.net"), std::string::npos);
}

TEST_F(UsersTree, ApplyWritesNoTableWhenAnotherProgramChangedOneOfTheFiles) {
  m_Model.RefreshTree(false);
  std::string error;
  ASSERT_TRUE(m_Model.Apply(error)) << error;
  // A service saves the retriever table meanwhile (another copy of it).
  ZRLocalUsersRetr service;
  // This object has rows of its own over the same file. It loads before it adds, so its save keeps
  // the fixture's row, and the registered table knows nothing of the new one.
  service.SetFilePath(m_Folder + "/Pop3Config.txt");
  ASSERT_TRUE(service.Load(&m_Context));
  service.Add(&m_Context, {"Sales", "1", "pop.example.com", "110", "s", "pw-s", "0"}, true);
  ASSERT_TRUE(service.Save(&m_Context));
  std::string smtpBefore = zr::test::ReadFile(m_Folder + "/LocalUsers.txt");

  ASSERT_TRUE(m_Model.setData(m_Model.index(1, 0, Find(Model::kSmtpAddress, "orders@example.org")), "other@x.net"));
  // The retriever table needs a change too, so that Apply has a reason to write the file the
  // service saved. The address edit shows that a table with an untouched file waits as well.
  ASSERT_TRUE(m_Model.NewRetriever(Find(Model::kMailbox, "a")).isValid());
  bool changed = false;
  EXPECT_FALSE(m_Model.Apply(error, &changed));
  // The flag tells a file changed by another program from one that cannot be written; both return
  // false and name the path in the error.
  EXPECT_TRUE(changed);
  EXPECT_EQ(error, m_Folder + "/Pop3Config.txt");
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalUsers.txt"), smtpBefore) << "not even the unchanged file";
  EXPECT_TRUE(Smtp().IsModified());

  // After the three tables are loaded again, Apply writes.
  m_Model.RefreshTree(true);
  ASSERT_TRUE(m_Model.Apply(error, &changed)) << error;
  // The flag still held true from the refused Apply, so this shows that a successful one clears
  // it.
  EXPECT_FALSE(changed);
  // The service's row came in with the reload and is still in the file after Apply.
  EXPECT_NE(zr::test::ReadFile(m_Folder + "/Pop3Config.txt").find("pop.example.com"), std::string::npos);
}

TEST_F(UsersTree, TheStandingAccountsAppearWhenTheSettingsNameThem) {
  // The names must be set before RefreshTree, because the build reads them when it adds the
  // accounts.
  ZRGlobalSmtp::GetInstance()->m_AntiSpamEmail = "antispam@example.org";
  ZRGlobalPop3::GetInstance()->m_AdministratorName = "ADMIN";
  m_Model.RefreshTree(false);
  int32_t row = Smtp().FindI(&m_Context, 0, "antispam@example.org");
  // FindI gives a negative row when nothing matches, so the test stops here before it reads cells
  // with it.
  ASSERT_GE(row, 0);
  EXPECT_EQ(Smtp().Get(&m_Context, row, 1), "ANTISPAM");
  EXPECT_EQ(Smtp().Get(&m_Context, row, 4), "1");
  // The address row names the mailbox ANTISPAM, which then gets a login like any other mailbox.
  // The administrator's login comes from the other setting.
  EXPECT_GE(Pop3().FindI(&m_Context, 0, "ANTISPAM"), 0);
  EXPECT_GE(Pop3().FindI(&m_Context, 0, "ADMIN"), 0);
  EXPECT_TRUE(Find(Model::kMailbox, "ANTISPAM").isValid());
  // Reload drops what was not saved.
  m_Model.RefreshTree(true);
  EXPECT_GE(Smtp().FindI(&m_Context, 0, "antispam@example.org"), 0);  // added again by the rebuild
  ZRGlobalSmtp::GetInstance()->m_AntiSpamEmail = "";
  ZRGlobalPop3::GetInstance()->m_AdministratorName = "";
  m_Model.RefreshTree(true);
  // The names were blanked before this reload, so the rows that were never saved are gone and the
  // rebuild has no reason to add them again.
  EXPECT_LT(Smtp().FindI(&m_Context, 0, "antispam@example.org"), 0);
}

}  // namespace
