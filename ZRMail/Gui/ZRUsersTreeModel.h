// ZRUsersTreeModel: every mail account of the system as one tree over three
// configuration tables: the POP3 users (LocalPop3Users.txt), the SMTP users
// (LocalUsers.txt) and the POP3 retriever (Pop3Config.txt). The
// configuration tool's users page and the console's users view show it.
//
// A root node is a mailbox (a mailbox exists when a POP3 users row names
// it); under it hang its POP3 logins, the SMTP addresses delivered into it
// and the external accounts collected into it, each with its fields as
// children. A node holds only its kind and its row's key (item value
// kind << 24 | key); its text, image and tooltip are read from the row at
// every display (data()), so a change made anywhere shows at the next
// repaint. Password nodes show "*****" and edit the real password.
//
// Commands change the tables first and the tree second; every change
// emits modified(). Renames keep names unique without case (DESIGN: one
// spelling per mailbox) and change nothing when refused: a clash emits
// refused() with the name and the table that holds it (mailbox, POP3 user
// name, address); a login or an address (its table's key) the table does
// not take emits refusedKey() with why, naming the key (ZRTableKey); a
// mailbox is not renamed here (its folders, open sessions and the rows that
// name it as a target would stay behind): the table's writer rule
// (ZRGenericHandler::MailboxChangeRefusal) emits refusedKey() naming the
// tool that renames it in one step, and a change of case only is taken;
// deleting a
// mailbox deletes its rows in all three tables (its folder on disk stays);
// the last login of a mailbox is never deleted on its own. New logins get
// a random initial password (16 characters of base64url from getrandom).
//
// Apply saves the tables that changed (SMTP users, POP3 users, retriever,
// each with its change event for both services) and only when all were
// written rebuilds the tree from the files; otherwise it names the first
// file that could not be written and leaves everything as it was. When
// another program changed one of the files since it was loaded, none is
// written (the rows it saved would be lost).
//
// The tables are the process-wide ones (ZRTableRegistry), shared with the
// table pages; every access goes through the table engine's locks. GUI
// thread only. A node whose row the data server did not answer (or that is
// painted while the window waits on it) shows the text it showed last.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZRGenericHandlerContext.h"

class ZRGenericHandler;
struct ZRProgramProfile;

class ZRUsersTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Kind : uint8_t {
    kMailbox = 0x11,
    kPop3User = 0x12,
    kPop3Password = 0x13,
    kPop3ReadOnly = 0x14,
    kPop3Disabled = 0x17,
    kSmtpAddress = 0x32,
    kSmtpReply = 0x33,
    kSmtpForward = 0x34,
    kSmtpNoSpamCheck = 0x35,
    kRetrHost = 0x42,
    kRetrPort = 0x43,
    kRetrUser = 0x44,
    kRetrPassword = 0x45,
    kRetrKeep = 0x46,
    kRetrSsl = 0x47,
    kRetrLimit = 0x48,
  };
  enum class Table { Pop3, Smtp, Retr };
  static constexpr int kItemRole = Qt::UserRole + 1;  // the node's item value
  static constexpr int kPasswordLength = 16;

  explicit ZRUsersTreeModel(const ZRProgramProfile& profile, QObject* parent = nullptr);
  ~ZRUsersTreeModel() override;

  // The 16-pixel image list the nodes' images index (bitmap 164).
  void SetImages(const QList<QPixmap>& images) { m_Images = images; }

  // --- building --------------------------------------------------------------------
  // With reload, the three tables first re-read their files (POP3 users,
  // SMTP users, retriever); then the standing accounts and the tree.
  void RefreshTree(bool reload);
  void DeleteAllNodes();
  // One POP3 users row (user, new password, mailbox, "0") unless both the
  // mailbox and the user name exist already; true when a row was added.
  bool AddPop3User(const std::string& user, const std::string& mailbox);

  // --- commands ----------------------------------------------------------------------
  // The new node (invalid when nothing was added). The account commands
  // need a mailbox node.
  QModelIndex NewMailbox();
  QModelIndex NewSmtpAccount(const QModelIndex& mailbox);
  QModelIndex NewPop3User(const QModelIndex& mailbox);
  QModelIndex NewRetriever(const QModelIndex& mailbox);
  // A mailbox, login, address or retriever node and its branch; false when
  // nothing was deleted (a field node, the last login of a mailbox), or
  // when the data server did not answer (refusedKey names it; the node
  // stays).
  bool DeleteNode(const QModelIndex& node);
  // True when everything was written (the tree is then rebuilt); else the
  // first file that could not be, and changedOnDisk says whether that was
  // because another program changed it since it was loaded (then nothing
  // was written: the caller asks for Load, see ZRTableWrite.h), and
  // takenBack whether the data server took this program's changes back
  // (the tree is then rebuilt from the tables as the server holds them),
  // in every table; notPutBack names each file written that could not be
  // put back (see ZRSaveEditedTablesTogether).
  bool Apply(std::string& failedFile, bool* changedOnDisk = nullptr, bool* takenBack = nullptr,
             std::vector<std::string>* notPutBack = nullptr);

  // --- nodes ---------------------------------------------------------------------------
  static Kind KindOf(const QModelIndex& index);
  static uint32_t KeyOf(const QModelIndex& index);
  static Table TableOf(Kind kind);
  static ZRGenericHandler& TableObject(Table table);
  // The image index of a kind (the profile's for SSL and limit).
  int ImageOf(Kind kind) const;
  // A fresh initial password.
  static std::string NewPassword();

  // --- QAbstractItemModel --------------------------------------------------------------
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 Q_SIGNALS:
  void modified();
  // A rename refused: the name another row of that table holds, or the key
  // rule's sentence naming the key (ZRGenericHandler::KeyRefusal).
  void refused(const QString& name, const QString& table);
  void refusedKey(const QString& text);

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(Node* node) const;
  Node* Append(Node* parent, Kind kind, uint32_t key, bool notify);
  // Builds the tree of the tables under root (no view is told).
  void LoadTree(Node* root);
  // The rows of a table by the mailbox of a column: its keys by the name
  // folded to lower case, in table order, and each name in the spelling
  // of its first row, in the order of first rows.
  struct MailboxRows {
    std::unordered_map<std::string, std::vector<uint32_t>> keys;
    std::vector<std::string> names;
  };
  MailboxRows RowsByMailbox(ZRGenericHandler& table, int column);
  static std::string Folded(const std::string& name);
  void InsertMailboxNode(const std::string& name, int32_t row, bool notify);
  Node* InsertBranch(Node* parent, Kind head, uint32_t key, bool notify);
  void InsertAccountsOfMailbox(Node* mailbox, Table table, int column, Kind head, const std::string& name,
                               bool notify);
  void RemoveNode(Node* node);
  std::string Cell(Kind kind, uint32_t key) const;
  // The rows a delete of the node takes away; false when one was refused
  // or the data server did not answer.
  bool DeleteRows(Node* node);
  // What data() gives for a node, read from its row.
  QVariant NodeData(Node* node, int role) const;
  bool Rename(Node* node, const std::string& text);
  void Changed() { Q_EMIT modified(); }

  const ZRProgramProfile& m_Profile;
  std::unique_ptr<Node> m_pRoot;
  QList<QPixmap> m_Images;
  mutable ZRGenericHandlerContext m_Context;
  // The texts painted lately, by kind << 32 | key: what a node shows while
  // the data server does not answer. A few screens' worth.
  static constexpr size_t kShownNodes = 16384;
  mutable std::unordered_map<uint64_t, QString> m_Shown;
};
