// The users tree over the POP3 users, SMTP users and retriever tables (see
// ZRUsersTreeModel.h).
#include "ZRUsersTreeModel.h"

#include <cstring>
#include <strings.h>

#include "ZRDataClient.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiText.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRTableWrite.h"
#include "ZRProgramProfile.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTableListEditor.h"
#include "ZRTableMatch.h"
#include "ZRTableRegistry.h"

namespace {

using Kind = ZRUsersTreeModel::Kind;
using Table = ZRUsersTreeModel::Table;

// Shows each mailbox as a top node with its POP3 logins, SMTP addresses and retrievers below it,
// and turns edits of the tree into edits of three tables. A node holds only a kind and a row key;
// its text is read from the table when asked for, by way of kKinds. LoadTree builds a whole tree
// from the tables, while the commands change the table first and the nodes after it. Apply writes
// the tables to their files and rebuilds the tree.
constexpr const char* kMasked = "*****";

// Columns of the three tables.
enum { kPop3Name = 0, kPop3Password = 1, kPop3Mailbox = 2, kPop3ReadOnly = 3, kPop3Disabled = 6 };
enum { kSmtpAddress = 0, kSmtpMailbox = 1, kSmtpReply = 2, kSmtpForward = 3, kSmtpNsc = 4 };
enum { kRetrMailbox = 0, kRetrKeep = 1, kRetrHost = 2, kRetrPort = 3, kRetrUser = 4, kRetrPassword = 5, kRetrSsl = 6,
       kRetrLimit = 8 };

// Each kind: its table, the column it shows, its image in bitmap 164.
struct KindRow {
  Kind kind;
  Table table;
  int column;
  int image;  // -1: the profile's
};

// In each entry the qualified name is the node's kind and the plain one the column number, though
// many are spelled alike. The two entries with image -1 are answered by ImageOf from the profile
// before it looks here.
constexpr KindRow kKinds[] = {
    {ZRUsersTreeModel::kMailbox, Table::Pop3, kPop3Mailbox, 0},
    {ZRUsersTreeModel::kPop3User, Table::Pop3, kPop3Name, 2},
    {ZRUsersTreeModel::kPop3Password, Table::Pop3, kPop3Password, 10},
    {ZRUsersTreeModel::kPop3ReadOnly, Table::Pop3, kPop3ReadOnly, 3},
    {ZRUsersTreeModel::kPop3Disabled, Table::Pop3, kPop3Disabled, 14},
    {ZRUsersTreeModel::kSmtpAddress, Table::Smtp, kSmtpAddress, 8},
    {ZRUsersTreeModel::kSmtpReply, Table::Smtp, kSmtpReply, 6},
    {ZRUsersTreeModel::kSmtpForward, Table::Smtp, kSmtpForward, 5},
    {ZRUsersTreeModel::kSmtpNoSpamCheck, Table::Smtp, kSmtpNsc, 13},
    {ZRUsersTreeModel::kRetrHost, Table::Retr, kRetrHost, 4},
    {ZRUsersTreeModel::kRetrPort, Table::Retr, kRetrPort, 9},
    {ZRUsersTreeModel::kRetrUser, Table::Retr, kRetrUser, 11},
    {ZRUsersTreeModel::kRetrPassword, Table::Retr, kRetrPassword, 10},
    {ZRUsersTreeModel::kRetrKeep, Table::Retr, kRetrKeep, 12},
    {ZRUsersTreeModel::kRetrSsl, Table::Retr, kRetrSsl, -1},
    {ZRUsersTreeModel::kRetrLimit, Table::Retr, kRetrLimit, -1},
};

// Null for a kind that has no entry; callers answer that with an empty text, a default or a
// refusal.
const KindRow* RowOf(Kind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// The field nodes under each branch's first node, in their order.
std::vector<Kind> FieldsOf(Kind head) {
  // Head and fields are cells of one table row, so InsertBranch gives them the same key. Mailboxes
  // and the fields themselves have no field nodes.
  switch (head) {
    case ZRUsersTreeModel::kPop3User:
      return {ZRUsersTreeModel::kPop3Password, ZRUsersTreeModel::kPop3ReadOnly, ZRUsersTreeModel::kPop3Disabled};
    case ZRUsersTreeModel::kSmtpAddress:
      return {ZRUsersTreeModel::kSmtpReply, ZRUsersTreeModel::kSmtpForward, ZRUsersTreeModel::kSmtpNoSpamCheck};
    case ZRUsersTreeModel::kRetrHost:
      return {ZRUsersTreeModel::kRetrPort, ZRUsersTreeModel::kRetrUser, ZRUsersTreeModel::kRetrPassword,
              ZRUsersTreeModel::kRetrKeep, ZRUsersTreeModel::kRetrSsl, ZRUsersTreeModel::kRetrLimit};
    default:
      return {};
  }
}

bool IsPassword(Kind kind) { return kind == ZRUsersTreeModel::kPop3Password || kind == ZRUsersTreeModel::kRetrPassword; }

std::string Unique() {
  char text[64] = {};
  ZRGetUniqueNumberNS(text, sizeof text);
  return text;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Children are owned through unique_ptr, so a node keeps its address while siblings come and go;
// the model indexes carry that address. Erasing a node frees its whole branch.
struct ZRUsersTreeModel::Node {
  Kind kind = kMailbox;
  // The row's key in the table of the node's kind. Mailboxes have no table of their own: a mailbox
  // node carries the key of one of its POP3 logins, at first the first one.
  uint32_t key = 0;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  // Searched for instead of stored, because removing a sibling shifts the rows after it. The root,
  // which has no parent, answers 0.
  int Row() const {
    if (!parent) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
      if (parent->children[i].get() == this) return int(i);
    return 0;
  }
};

ZRUsersTreeModel::ZRUsersTreeModel(const ZRProgramProfile& profile, QObject* parent)
    : QAbstractItemModel(parent), m_Profile(profile), m_pRoot(std::make_unique<Node>()) {}

ZRUsersTreeModel::~ZRUsersTreeModel() = default;

// --- tables ------------------------------------------------------------------------------

ZRGenericHandler& ZRUsersTreeModel::TableObject(Table table) {
  // Retr leaves the switch and uses the last return, so that a reference comes back for every
  // value.
  switch (table) {
    case Table::Pop3:
      return ZRTableRegistry::Get<ZRLocalUsersPop3>();
    case Table::Smtp:
      return ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    case Table::Retr:
      break;
  }
  return ZRTableRegistry::Get<ZRLocalUsersRetr>();
}

ZRUsersTreeModel::Table ZRUsersTreeModel::TableOf(Kind kind) {
  const KindRow* row = RowOf(kind);
  return row ? row->table : Table::Pop3;
}

int ZRUsersTreeModel::ImageOf(Kind kind) const {
  if (kind == kRetrSsl) return m_Profile.treeImageSsl;
  if (kind == kRetrLimit) return m_Profile.treeImageLimit;
  const KindRow* row = RowOf(kind);
  return row ? row->image : 0;
}

// Each three random bytes give four characters of 6 bits, and the alphabet has exactly 64 of them,
// so all are equally likely. Bytes 0, 0, 65 make the group 65, whose 6-bit parts 0, 0, 1, 1 give
// "AABB".
std::string ZRUsersTreeModel::NewPassword() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The loop takes the bytes in threes, so kPasswordLength must be a multiple of 4.
  unsigned char bytes[kPasswordLength * 3 / 4];
  if (!zr::sys::Random(bytes, sizeof bytes)) return {};
  std::string password;
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) password += kAlphabet[(group >> shift) & 63];
  }
  return password;
}

// An unknown kind and a failed read both give an empty text; data compares ThreadBreaks around the
// read to recognise a server that did not answer.
std::string ZRUsersTreeModel::Cell(Kind kind, uint32_t key) const {
  const KindRow* row = RowOf(kind);
  if (!row) return {};
  std::string text;
  if (!TableObject(row->table).GetByKey(&m_Context, key, row->column, &text, true)) return {};
  return text;
}

bool ZRUsersTreeModel::AddPop3User(const std::string& user, const std::string& mailbox) {
  ZRGenericHandler& pop3 = TableObject(Table::Pop3);
  std::string password = NewPassword();
  // Refused here only when the mailbox and the login name are both found, be it in different rows.
  // If one of them is new, the table's Add decides.
  if (pop3.FindI(&m_Context, kPop3Mailbox, mailbox.c_str()) >= 0 && pop3.FindI(&m_Context, kPop3Name, user.c_str()) >= 0)
    return false;
  if (!pop3.Add(&m_Context, {user.c_str(), password.c_str(), mailbox.c_str(), "0"}, true)) return false;
  Changed();
  return true;
}

// --- building ------------------------------------------------------------------------------

void ZRUsersTreeModel::RefreshTree(bool reload) {
  // The tables are read before the reset, into a root of its own: while a
  // call the data server is slow to answer lets the window paint, the tree
  // it paints is the one it showed, whole.
  if (reload) {
    for (Table table : {Table::Pop3, Table::Smtp, Table::Retr}) TableObject(table).Load(&m_Context);
  }
  auto root = std::make_unique<Node>();
  // LoadTree may add missing accounts to the tables, so even a refresh without reload can change
  // them and call Changed.
  LoadTree(root.get());
  // The old nodes are freed by the assignment below, so it must lie between begin and end, where
  // views drop the indexes that point to them.
  beginResetModel();
  m_pRoot = std::move(root);
  endResetModel();
}

// Empties the tree only; the tables keep their rows.
void ZRUsersTreeModel::DeleteAllNodes() {
  beginResetModel();
  m_pRoot->children.clear();
  endResetModel();
}

// First adds the standing accounts and the administrator's login where missing, then a login for
// each mailbox that only an address or a retriever names, then builds the nodes. The rows are
// grouped by mailbox after the first additions, or the new accounts would get no node. The nodes
// are appended without notification because this root is not yet the model's.
void ZRUsersTreeModel::LoadTree(Node* root) {
  ZRGenericHandler& pop3 = TableObject(Table::Pop3);
  ZRGenericHandler& smtp = TableObject(Table::Smtp);
  ZRGenericHandler& retr = TableObject(Table::Retr);
  ZRGlobalSmtp& settings = *ZRGlobalSmtp::GetInstance();
  // The standing accounts the services send as and deliver to.
  struct Standing {
    std::string address;
    std::string mailbox;
    const char* noSpamCheck;
  } standing[] = {
      {settings.m_AntiSpamEmail, "ANTISPAM", "1"},
      {settings.m_NotifyEmail, "NOTIFY", "0"},
      {settings.m_PostmasterName.empty() ? std::string() : ZRGlobalData::Postmaster(), settings.m_PostmasterName, "0"},
  };
  // An entry without an address is skipped; the postmaster's is left empty on purpose when no
  // postmaster name is set.
  for (const Standing& s : standing) {
    if (s.address.empty() || smtp.FindI(&m_Context, kSmtpAddress, s.address.c_str()) >= 0) continue;
    if (smtp.Add(&m_Context, {s.address.c_str(), s.mailbox.c_str(), "", "", s.noSpamCheck}, true)) Changed();
  }
  const std::string& administrator = ZRGlobalPop3::GetInstance()->m_AdministratorName;
  if (!administrator.empty() && pop3.FindI(&m_Context, kPop3Name, administrator.c_str()) < 0)
    AddPop3User(administrator, administrator);
  // The rows of each table by mailbox, ignoring case as the tables'
  // searches do, each in one pass: a search per mailbox would cost the
  // square of the users (seconds for ten thousand).
  MailboxRows logins = RowsByMailbox(pop3, kPop3Mailbox);
  MailboxRows addresses = RowsByMailbox(smtp, kSmtpMailbox);
  MailboxRows retrievers = RowsByMailbox(retr, kRetrMailbox);
  // Every mailbox a table names gets a login, so that it gets a node.
  bool added = false;
  for (const MailboxRows* rows : {&retrievers, &addresses}) {
    for (const std::string& name : rows->names) {
      // Compared folded: a retriever for "Sales" adds nothing when a login already has the mailbox
      // "sales".
      if (name.empty() || logins.keys.count(Folded(name))) continue;
      if (AddPop3User(name, name)) added = true;
      logins.keys[Folded(name)];  // one login per mailbox, even if the add failed
    }
  }
  // The added logins are known only to the table, so the groups are read again; this also drops
  // the empty entries made above.
  if (added) logins = RowsByMailbox(pop3, kPop3Mailbox);
  // A node per mailbox, in the order of its first login.
  for (const std::string& name : logins.names) {
    const std::vector<uint32_t>& keys = logins.keys[Folded(name)];
    if (keys.empty()) continue;
    Node* mailbox = Append(root, kMailbox, keys.front(), false);
    // This is the order of the branches below a mailbox, and InsertMailboxNode keeps the same one.
    for (auto [rows, head] : {std::pair{&logins, kPop3User}, std::pair{&addresses, kSmtpAddress},
                              std::pair{&retrievers, kRetrHost}}) {
      auto found = rows->keys.find(Folded(name));
      if (found == rows->keys.end()) continue;
      for (uint32_t key : found->second) InsertBranch(mailbox, head, key, false);
    }
  }
}

// Serves as the map key only; the names shown keep their own spelling.
std::string ZRUsersTreeModel::Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = ZRFoldCase(c);
  return folded;
}

// Groups the row keys by folded name and keeps the first spelling of each name, in row order. Rows
// "Sales" (key 4), "info" (7) and "SALES" (9) give the names "Sales" and "info", with keys 4 and 9
// under the first.
ZRUsersTreeModel::MailboxRows ZRUsersTreeModel::RowsByMailbox(ZRGenericHandler& table, int column) {
  MailboxRows rows;
  table.VisitRows(&m_Context, [&](const ZRGenericItem& row) {
    std::string name = row.Get(column);
    std::vector<uint32_t>& keys = rows.keys[Folded(name)];
    // An empty list means that the name is new, so this test must come before the key is added.
    if (keys.empty()) rows.names.push_back(name);
    keys.push_back(row.GetKey());
    return true;
  });
  return rows;
}

// notify must be true for the tree the views show and false for a root still being built, whose
// nodes the views cannot reach. The returned pointer holds until the node is removed or the tree
// is rebuilt.
ZRUsersTreeModel::Node* ZRUsersTreeModel::Append(Node* parent, Kind kind, uint32_t key, bool notify) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->key = key;
  node->parent = parent;
  int row = int(parent->children.size());
  // Views must hear of the new row before the child is in the list, hence the split around
  // push_back.
  if (notify) beginInsertRows(IndexOf(parent), row, row);
  parent->children.push_back(std::move(node));
  if (notify) endInsertRows();
  return parent->children.back().get();
}

// The fields are appended after their head, so with notify each one is announced below a node the
// views already know.
ZRUsersTreeModel::Node* ZRUsersTreeModel::InsertBranch(Node* parent, Kind head, uint32_t key, bool notify) {
  Node* node = Append(parent, head, key, notify);
  for (Kind field : FieldsOf(head)) Append(node, field, key, notify);
  return node;
}

void ZRUsersTreeModel::InsertAccountsOfMailbox(Node* mailbox, Table table, int column, Kind head,
                                               const std::string& name, bool notify) {
  ZRGenericHandler& t = TableObject(table);
  // Walks the matching rows with one search each, which suits a single new mailbox; LoadTree
  // groups whole tables instead.
  for (int32_t row = t.FindI(&m_Context, column, name.c_str()); row >= 0;
       row = t.NextI(&m_Context, column, name.c_str(), row))
    InsertBranch(mailbox, head, t.GetKey(&m_Context, row, true), notify);
}

// row is a POP3 row that names the mailbox, and its key becomes the node's. The node goes to the
// end of the root, on which NewMailbox relies to find it again.
void ZRUsersTreeModel::InsertMailboxNode(const std::string& name, int32_t row, bool notify) {
  ZRGenericHandler& pop3 = TableObject(Table::Pop3);
  Node* mailbox = Append(m_pRoot.get(), kMailbox, pop3.GetKey(&m_Context, row, true), notify);
  InsertAccountsOfMailbox(mailbox, Table::Pop3, kPop3Mailbox, kPop3User, name, notify);
  InsertAccountsOfMailbox(mailbox, Table::Smtp, kSmtpMailbox, kSmtpAddress, name, notify);
  InsertAccountsOfMailbox(mailbox, Table::Retr, kRetrMailbox, kRetrHost, name, notify);
}

// The parent and the row are taken first, because the erase destroys the node; callers must not
// use the pointer afterwards.
void ZRUsersTreeModel::RemoveNode(Node* node) {
  Node* parent = node->parent;
  int row = node->Row();
  beginRemoveRows(IndexOf(parent), row, row);
  parent->children.erase(parent->children.begin() + row);
  endRemoveRows();
}

// --- commands --------------------------------------------------------------------------------

QModelIndex ZRUsersTreeModel::NewMailbox() {
  std::string mailbox = "MailBox" + Unique();
  std::string login = "UserName" + Unique();
  ZRGenericHandler& pop3 = TableObject(Table::Pop3);
  // A mailbox exists only through the rows that name it, so a new one is made by adding its first
  // login.
  if (pop3.FindI(&m_Context, kPop3Mailbox, mailbox.c_str()) < 0) AddPop3User(login, mailbox);
  // AddPop3User returns no key, so the row is searched for; not finding it means that the add
  // failed.
  int32_t row = pop3.FindI(&m_Context, kPop3Mailbox, mailbox.c_str());
  if (row < 0) return {};
  InsertMailboxNode(mailbox, row, true);
  Changed();
  return index(int(m_pRoot->children.size()) - 1, 0);
}

// Accepts only a mailbox node. The new row is tied to it by the mailbox's name, not by a key, so
// the name is read from the table first.
QModelIndex ZRUsersTreeModel::NewSmtpAccount(const QModelIndex& mailbox) {
  Node* node = NodeOf(mailbox);
  if (!node || node->kind != kMailbox) return {};
  std::string name = Cell(kMailbox, node->key);
  std::string address = "MailAddr@" + Unique();
  uint32_t key = TableObject(Table::Smtp).Add(&m_Context, {address.c_str(), name.c_str(), "", "", "0"}, true);
  // A key of 0 means that the table did not take the row; the tree then stays as it is.
  if (!key) return {};
  Node* added = InsertBranch(node, kSmtpAddress, key, true);
  Changed();
  return IndexOf(added);
}

// Adds to the table directly instead of through AddPop3User, because the branch needs the new
// row's key.
QModelIndex ZRUsersTreeModel::NewPop3User(const QModelIndex& mailbox) {
  Node* node = NodeOf(mailbox);
  if (!node || node->kind != kMailbox) return {};
  std::string name = Cell(kMailbox, node->key);
  std::string login = "UserName" + Unique();
  std::string password = NewPassword();
  uint32_t key = TableObject(Table::Pop3).Add(&m_Context, {login.c_str(), password.c_str(), name.c_str(), "0"}, true);
  if (!key) return {};
  Node* added = InsertBranch(node, kPop3User, key, true);
  Changed();
  return IndexOf(added);
}

QModelIndex ZRUsersTreeModel::NewRetriever(const QModelIndex& mailbox) {
  Node* node = NodeOf(mailbox);
  if (!node || node->kind != kMailbox) return {};
  std::string name = Cell(kMailbox, node->key);
  std::string host = "HostName" + Unique();
  std::string user = "UserName" + Unique();
  std::string password = NewPassword();
  // The values fill columns 0 to 5 in order: mailbox, keep, host, port, user, password. 110 is the
  // standard POP3 port; the SSL and limit columns are not given.
  uint32_t key = TableObject(Table::Retr).Add(
      &m_Context, {name.c_str(), "0", host.c_str(), "110", user.c_str(), password.c_str()}, true);
  if (!key) return {};
  Changed();
  Node* added = InsertBranch(node, kRetrHost, key, true);
  return IndexOf(added);
}

bool ZRUsersTreeModel::DeleteNode(const QModelIndex& index) {
  Node* node = NodeOf(index);
  if (!node) return false;
  // A delete the data server did not answer leaves the node as the tree
  // showed it, and says so: whether the server took it is not known.
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  // The count of unanswered calls, compared before and after, tells a silent server from a plain
  // refusal. Only the former is reported from here.
  if (!DeleteRows(node)) {
    // The server is known silent now: the node's text is the one shown.
    if (ZRDataClient::ThreadBreaks() != unanswered)
      Q_EMIT refusedKey(ZRDeleteUnansweredText(data(index, Qt::DisplayRole).toString()));
    return false;
  }
  // The parent is noted before RemoveNode frees the node.
  Node* box = node->kind == kPop3User ? node->parent : nullptr;
  RemoveNode(node);
  // DeleteRows may have moved the mailbox node to another login's row, so its views are told to
  // read it again.
  if (box) Q_EMIT dataChanged(IndexOf(box), IndexOf(box));
  Changed();
  return true;
}

// Deletes the table rows behind a node and leaves the nodes to DeleteNode. False means refused,
// failed or unanswered; field nodes are always refused, since they are only cells of their head's
// row.
bool ZRUsersTreeModel::DeleteRows(Node* node) {
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  ZRGenericHandler& pop3 = TableObject(Table::Pop3);
  switch (node->kind) {
    case kSmtpAddress:
    case kRetrHost:
      if (!TableObject(TableOf(node->kind)).Del(&m_Context, node->key, true)) return false;
      break;
    case kPop3User: {
      std::string mailbox;
      if (!pop3.GetByKey(&m_Context, node->key, kPop3Mailbox, &mailbox, true)) return false;
      // The last login of a mailbox goes only with its mailbox.
      if (pop3.CountI(&m_Context, kPop3Mailbox, mailbox.c_str(), true) <= 1) return false;
      if (!pop3.Del(&m_Context, node->key, true)) return false;
      // The mailbox node shows the first login's row: it moves to the next one.
      Node* owner = node->parent;
      if (owner->key == node->key) {
        // Searched after the delete, so the first match is a login that remains.
        int32_t row = pop3.FindI(&m_Context, kPop3Mailbox, mailbox.c_str());
        if (row >= 0) owner->key = pop3.GetKey(&m_Context, row, true);
      }
      break;
    }
    case kMailbox: {
      // The name must be read before the deletes, because the row it comes from goes with them.
      std::string name = Cell(kMailbox, node->key);
      pop3.DeleteRows(&m_Context, kPop3Mailbox, name.c_str(), true);
      TableObject(Table::Smtp).DeleteRows(&m_Context, kSmtpMailbox, name.c_str(), true);
      TableObject(Table::Retr).DeleteRows(&m_Context, kRetrMailbox, name.c_str(), true);
      break;
    }
    default:
      return false;
  }
  // The mailbox case ignores what its three deletes return, so an unchanged count is what shows
  // that none of them went unanswered.
  return ZRDataClient::ThreadBreaks() == unanswered;
}

bool ZRUsersTreeModel::Apply(std::string& failedFile, bool* changedOnDisk, bool* takenBack,
                             std::vector<std::string>* notPutBack) {
  // The three tables go together, whole or not at all: none is written
  // when another program changed one of the files since they were loaded,
  // and a file that cannot be written takes back those written before it.
  std::vector<ZRGenericHandler*> tables;
  for (Table table : {Table::Smtp, Table::Pop3, Table::Retr}) tables.push_back(&TableObject(table));
  ZRTableSave saved = ZRSaveEditedTablesTogether(tables, &failedFile, notPutBack);
  if (changedOnDisk) *changedOnDisk = saved == ZRTableSave::Changed;
  if (takenBack) *takenBack = saved == ZRTableSave::TakenBack;
  // The tree is rebuilt from the tables as they stand in memory, without loading the files again.
  if (saved == ZRTableSave::TakenBack) RefreshTree(false);
  if (saved != ZRTableSave::Written) return false;
  // After a full write the tables are loaded again, so the tree shows what the files now hold.
  RefreshTree(true);
  return true;
}

// Puts a new text into the node's cell and answers whether the cell now holds it. The checks come
// before any table is changed, and a refusal by a check leaves the tables as they were.
bool ZRUsersTreeModel::Rename(Node* node, const std::string& text) {
  const KindRow* row = RowOf(node->kind);
  if (!row) return false;
  ZRGenericHandler& table = TableObject(row->table);
  std::string old = Cell(node->kind, node->key);
  // The editor closed on the text it opened with: nothing changes.
  if (text == old) return true;
  // The table's rule of the cell (a login's or an address's key rule, the
  // mailbox-name rule, what the table file keeps) says whether it takes
  // the new text, and the box says why not, naming it.
  if (!text.empty()) {
    // The key is passed along so that the rule can tell the edited row from the others.
    QString box = ZRTableListEditor::CellRefusalText(table, row->column, text, node->key);
    if (!box.isEmpty()) {
      Q_EMIT refusedKey(box);
      return false;
    }
  }
  // Names of mailboxes, logins, addresses and hosts cannot be empty.
  bool head = node->kind == kMailbox || node->kind == kPop3User || node->kind == kSmtpAddress || node->kind == kRetrHost;
  if (head && text.empty()) return false;
  // Only the sign is used: mailboxes, logins and addresses must be unique, while -1 lets several
  // retrievers share a host.
  int duplicate = node->kind == kMailbox ? 0 : node->kind == kPop3User ? 1 : node->kind == kSmtpAddress ? 2 : -1;
  // A change of case alone, "sales" to "Sales", would find its own row, so it skips the search.
  if (duplicate >= 0 && !SameIgnoringCase(old, text) && table.FindI(&m_Context, row->column, text.c_str()) >= 0) {
    Q_EMIT refused(ZRQ(text), ZRQ(table.GetName()));
    return false;
  }
  if (node->kind == kMailbox) {
    // The mailbox name is what links the three tables, so each one must change it; otherwise the
    // addresses and retrievers would stay with the old name.
    TableObject(Table::Pop3).ReplaceRows(&m_Context, kPop3Mailbox, old.c_str(), text.c_str(), true);
    TableObject(Table::Smtp).ReplaceRows(&m_Context, kSmtpMailbox, old.c_str(), text.c_str(), true);
    TableObject(Table::Retr).ReplaceRows(&m_Context, kRetrMailbox, old.c_str(), text.c_str(), true);
  } else if (!table.SetByKey(&m_Context, node->key, row->column, text.c_str(), true)) {
    // Another program gave the name to a row since the look above.
    QString box = ZRTableListEditor::CellRefusalText(table, row->column, text, node->key);
    if (!box.isEmpty()) Q_EMIT refusedKey(box);
    else if (duplicate >= 0) Q_EMIT refused(ZRQ(text), ZRQ(table.GetName()));
    return false;
  }
  Changed();
  return true;
}

// --- the model -----------------------------------------------------------------------------

ZRUsersTreeModel::Node* ZRUsersTreeModel::NodeOf(const QModelIndex& index) const {
  // The pointer is a Node only in indexes this model made, and only until that node is removed or
  // the tree is reset.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex ZRUsersTreeModel::IndexOf(Node* node) const {
  // Views know the root as the invalid index, so top nodes report no parent and inserts below the
  // root are announced correctly.
  if (!node || node == m_pRoot.get()) return {};
  return createIndex(node->Row(), 0, node);
}

// An invalid index gives Kind(0), and KeyOf likewise answers 0.
ZRUsersTreeModel::Kind ZRUsersTreeModel::KindOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<Node*>(index.internalPointer())->kind : Kind(0);
}

uint32_t ZRUsersTreeModel::KeyOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<Node*>(index.internalPointer())->key : 0;
}

QModelIndex ZRUsersTreeModel::index(int row, int column, const QModelIndex& parent) const {
  Node* owner = parent.isValid() ? NodeOf(parent) : m_pRoot.get();
  // Views may ask for a place that does not exist; the invalid index is the answer they expect.
  if (column != 0 || row < 0 || size_t(row) >= owner->children.size()) return {};
  return createIndex(row, 0, owner->children[size_t(row)].get());
}

QModelIndex ZRUsersTreeModel::parent(const QModelIndex& child) const {
  Node* node = NodeOf(child);
  return node ? IndexOf(node->parent) : QModelIndex();
}

int ZRUsersTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention for trees, only the first column has children.
  if (parent.column() > 0) return 0;
  Node* owner = parent.isValid() ? NodeOf(parent) : m_pRoot.get();
  return int(owner->children.size());
}

int ZRUsersTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ZRUsersTreeModel::data(const QModelIndex& index, int role) const {
  Node* node = NodeOf(index);
  if (!node) return {};
  // Held until data returns, so it covers the table reads on both paths below.
  ZRDataClient::NoWindowWait painting;
  if (role != Qt::DisplayRole) return NodeData(node, role);
  // While the window waits on the data server, and when it did not answer
  // a node's row, the tree paints what it showed, never blanks.
  uint64_t shownKey = uint64_t(node->kind) << 32 | node->key;
  auto shown = [&]() -> QVariant {
    auto it = m_Shown.find(shownKey);
    return it == m_Shown.end() ? QVariant() : QVariant(it->second);
  };
  // Tested before NodeData, so that no table is read while the window waits.
  if (ZRDataClient::WindowWaits()) return shown();
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  QVariant text = NodeData(node, role);
  // If the count moved during the read, the text may be empty for lack of an answer, so it is
  // neither shown nor kept.
  if (ZRDataClient::ThreadBreaks() != unanswered) return shown();
  // Bounds the store by emptying it whole; later paints fill it again. For passwords it receives
  // the mask, never the password.
  if (m_Shown.size() >= kShownNodes) m_Shown.clear();
  m_Shown[shownKey] = text.toString();
  return text;
}

QVariant ZRUsersTreeModel::NodeData(Node* node, int role) const {
  switch (role) {
    case Qt::DisplayRole: {
      std::string text = Cell(node->kind, node->key);
      if (IsPassword(node->kind)) {
        // Column 0 is asked for only to learn whether the row is there, and its text is not used.
        // The mask has one length for all passwords, an empty one included.
        char probe[2];
        bool found = TableObject(TableOf(node->kind)).GetByKey(&m_Context, node->key, 0, probe, sizeof probe, true);
        return found ? QString::fromLatin1(kMasked) : QString();
      }
      return ZRQ(text);
    }
    case Qt::EditRole:
      // The editor gets the real text, passwords included; the delegate hides it on screen.
      return ZRQ(Cell(node->kind, node->key));
    case Qt::DecorationRole: {
      int image = ImageOf(node->kind);
      // Covers an image number of -1 and one beyond the loaded images; such a node has no icon.
      return image >= 0 && image < m_Images.size() ? QVariant(m_Images[image]) : QVariant();
    }
    case Qt::ToolTipRole: {
      const KindRow* row = RowOf(node->kind);
      const char* help = row ? TableObject(row->table).GetColumnHelp(row->column) : nullptr;
      return help ? ZRQ(help) : QVariant();
    }
    case kItemRole:
      // Packs the kind above the low 24 bits of the key: kind 5 with key 7 gives 0x05000007. KeyOf
      // gives the whole key.
      return uint(node->kind) << 24 | (node->key & 0xFFFFFF);
    default:
      return {};
  }
}

bool ZRUsersTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  Node* node = NodeOf(index);
  if (!node || role != Qt::EditRole) return false;
  if (!Rename(node, ZRU8(value.toString()))) return false;
  // One index is enough even for a mailbox, because no node below it shows the mailbox name.
  Q_EMIT dataChanged(index, index);
  return true;
}

Qt::ItemFlags ZRUsersTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Every node may open an editor; whether the text is taken is decided in Rename.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
