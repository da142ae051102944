// The console's table view (see CZRListView.h).
#include "CZRListView.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "CMainFrame.h"
#include "CZRListCtrl.h"
#include "CZRMainDialogBar.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRWinMailApp.h"
#include "ZRArchivePurge.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZRDeniedKeywords.h"
#include "ZRDispatchingRules.h"
#include "ZRDistList.h"
#include "ZRDnsBL.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSettingsKeys.h"
#include "ZRGuiText.h"
#include "ZRHostInformation.h"
#include "ZRInternicRanges.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRRtlEdit.h"
#include "ZRScheduler.h"
#include "ZRSmtpServer.h"
#include "ZRStatsCounters.h"
#include "ZRStatsIP.h"
#include "ZRTableRegistry.h"
#include "ZRTableWrite.h"

namespace {

// Shows one table of the services in a list, lets the person edit it in place and turns menu
// commands into work on it. OnUpdate picks the table by the application's current view number
// through kTables; UseTable hands it to m_Editor, which fills the list, and restores the column
// widths and order. Callbacks and commands then reach a row of the table by the key kept as the
// list row's item data and mark the view modified, and OnFileWrite writes the table. Tables with
// auto refresh are loaded and filled anew by a timer.
enum class Side { Smtp, Pop3, None };

struct TableRow {
  int command;
  // A function rather than an object, so a table is not fetched until TableFor calls it, after the
  // settings object.
  ZRGenericHandler* (*table)();
  // The settings object that must exist before the table is fetched; None asks for neither.
  Side side;
  // A menu number, counted apart from the commands: the row of command 135 uses menu 173, while
  // command 173 is a different row.
  int menu;
};

// Gives the registered tables' getters one signature, so they fit into kTables as plain function
// pointers.
template <class Table>
ZRGenericHandler* Registered() {
  return &ZRTableRegistry::Get<Table>();
}
ZRGenericHandler* Counters() { return &ZRStatsCounters::Instance(); }
ZRGenericHandler* Addresses() { return &ZRStatsIP::Instance(); }

constexpr TableRow kTables[] = {
    {134, Registered<ZRSmtpServer>, Side::Smtp, 137},
    {135, Registered<ZRInternicRanges>, Side::Smtp, 173},
    {148, Registered<ZRLocalUsersSmtp>, Side::Smtp, 137},
    {149, Registered<ZRLocalUsersPop3>, Side::Smtp, 137},
    {150, Registered<ZRLocalUsersRetr>, Side::Smtp, 137},
    {152, Registered<ZRHostsAllowed>, Side::Smtp, 137},
    {153, Registered<ZRHostsDenied>, Side::Smtp, 137},
    {155, Registered<ZRFriendKeywords>, Side::Smtp, 137},
    {156, Registered<ZRDeniedKeywords>, Side::Smtp, 137},
    {157, Registered<ZRSpammersAddress>, Side::Smtp, 137},
    {158, Registered<ZRDistList>, Side::Smtp, 137},
    {161, Registered<ZRHeaderTextBefore>, Side::Smtp, 137},
    {162, Registered<ZRHeaderTextAfter>, Side::Smtp, 137},
    {163, Registered<ZRDispatchingRules>, Side::Smtp, 137},
    {164, Registered<ZRDomainsNames>, Side::Smtp, 137},
    {172, Registered<ZRDnsBL>, Side::Smtp, 137},
    {173, Registered<ZRInternicServers>, Side::Smtp, 137},
    {32790, Registered<ZRCountryInfo>, Side::Smtp, 174},
    {32797, Registered<ZRNicServers>, Side::Smtp, 175},
    {32807, Registered<ZRNewsGroups>, Side::Smtp, 137},
    {32808, Registered<ZRNewsFeed>, Side::Smtp, 137},
    {32810, Registered<ZRServiceAddressPort>, Side::Smtp, 137},
    {32811, Registered<ZRTunnel>, Side::Smtp, 137},
    {32817, Registered<ZRSmtpForward>, Side::Smtp, 137},
    {32820, Addresses, Side::None, 137},
    {32823, Counters, Side::None, 137},
    {32840, Registered<ZRSSLInfos>, Side::Smtp, 137},
    {32846, Registered<ZRFilter>, Side::Smtp, 137},
    {32847, Registered<ZRScheduler>, Side::Smtp, 137},
    {32849, Registered<ZROtherServices>, Side::Smtp, 137},
    {32850, Registered<ZRArchivePurge>, Side::Smtp, 137},
    {32853, Registered<ZRHostInformationPop3>, Side::Pop3, 137},
    {32854, Registered<ZRHostInformationSmtp>, Side::Smtp, 137},
    {32856, Registered<ZRHostInformationMail>, Side::Pop3, 137},
    {32858, Registered<ZRDynDnsInfos>, Side::Smtp, 137},
    {32859, Registered<ZRLocalUserMailbox>, Side::Smtp, 137},
    {32860, Registered<ZRHostBannedPop3>, Side::Pop3, 137},
    {32861, Registered<ZRHostBannedSmtp>, Side::Smtp, 137},
};

const TableRow* FindTable(int command) {
  for (const TableRow& row : kTables)
    if (row.command == command) return &row;
  return nullptr;
}

// The context menus' actions: which column, a text or days to add.
struct ActionRow {
  int command;
  int column;
  const char* text;  // null: add seconds
  int64_t seconds;
};
// Thirteen of these steps make exactly one kYear: 13 times 2419200 is 31449600.
constexpr int64_t kMonth = 2419200;  // 28 days
constexpr int64_t kYear = 31449600;  // 364 days
// Three groups with the same six actions: four set a text, two add time. The first group works on
// columns 9 and 10, the other two on columns 1 and 2, so an action fits only a table laid out that
// way.
constexpr ActionRow kActions[] = {
    {32784, 9, "S", 0},    {32785, 9, "B", 0},     {32786, 9, "N", 0},     {32787, 9, " ", 0},
    {32788, 10, nullptr, kMonth}, {32789, 10, nullptr, kYear},
    {32791, 1, "S", 0},    {32792, 1, "B", 0},     {32793, 1, "N", 0},     {32794, 1, " ", 0},
    {32795, 2, nullptr, kMonth},  {32796, 2, nullptr, kYear},
    {32798, 1, "S", 0},    {32799, 1, "B", 0},     {32800, 1, "N", 0},     {32801, 1, " ", 0},
    {32802, 2, nullptr, kMonth},  {32803, 2, nullptr, kYear},
};

const ActionRow* FindAction(int command) {
  for (const ActionRow& row : kActions)
    if (row.command == command) return &row;
  return nullptr;
}

}  // namespace

// Gives null for a command outside kTables and then leaves menu as it was. Command 32853, for
// example, gets the POP3 settings object, sets menu to 137 and only then fetches its table.
ZRGenericHandler* CZRListView::TableFor(int command, int* menu) {
  const TableRow* row = FindTable(command);
  if (!row) return nullptr;
  // The settings object goes first: the table takes its file name from it.
  if (row->side == Side::Smtp) ZRGlobalSmtp::GetInstance();
  if (row->side == Side::Pop3) ZRGlobalPop3::GetInstance();
  if (menu) *menu = row->menu;
  return row->table();
}

bool CZRListView::TableCommand(int command) { return FindTable(command) != nullptr; }

// m_Editor starts without a list because the list is created in the body; the real editor replaces
// it once m_pList exists.
CZRListView::CZRListView(QWidget* parent) : CZRFormView(kForm, parent), m_Editor(nullptr) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pList = new CZRListCtrl(this);
  ZRSetControlId(m_pList, kListId);
  m_pList->SetListParent(this);
  layout->addWidget(m_pList);
  m_Editor = ZRTableListEditor(m_pList);
  // Both signals also come when code sizes or moves a section, not just when the person does, so
  // the flag has to be cleared after a layout is applied.
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { m_bLayoutChanged = true; });
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { m_bLayoutChanged = true; });
  connect(&m_Timer, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
}

CZRListView::~CZRListView() = default;

// The table's name is part of the key, so each table keeps its own widths; without a table the
// name is empty.
std::string CZRListView::WidthKey(int column) const {
  return ZRGuiColumnWidthKey(m_pTable ? m_pTable->GetName() : "", column);
}

std::string CZRListView::OrderKey(int position) const {
  return ZRGuiColumnOrderKey(m_pTable ? m_pTable->GetName() : "", position);
}

// False without a table too, so code behind this test may use m_pTable without a null check.
bool CZRListView::Editable() const { return m_pTable && !m_pTable->GetReadOnly(); }

void CZRListView::OnUpdate() {
  m_Timer.stop();
  if (IsInitialised()) return;
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pList->horizontalHeader()->setSectionsMovable(true);
  CZRWinMailApp* app = CZRWinMailApp::Instance();
  // Without an application the number is 0, which no row of kTables has, so the view comes up with
  // no table and an empty title is not set.
  ZRGenericHandler* table = TableFor(app ? app->GetCurrentView() : 0, &m_iMenu);
  if (table) {
    // The statistics tables are read from the section at this point.
    ZRGenericHandlerContext context;
    if (table == &ZRStatsCounters::Instance() || table == &ZRStatsIP::Instance()) table->Load(&context);
    if (table->GetAutoRefresh()) m_Timer.start(kRefreshMs);
    SetViewTitle(ZRQ(table->GetName()));
  }
  UseTable(table);
  SetupToolTips();
  m_ToolTip.AddTool(m_pList->viewport(), [this](const QPoint& point) { return m_Editor.ToolTipText(point); });
  SetInitialised(true);
}

void CZRListView::UseTable(ZRGenericHandler* table) {
  // Taken before the table is touched, so that a data server failure during this call can be told
  // from an older one.
  uint64_t before = ZRCOMClient::LastFailure().count;
  m_pTable = table;
  m_Editor.SetTable(table);
  if (table) ApplyColumnLayout();
  m_Editor.Fill();
  // Applying the layout resized and moved sections, which set the flag through the header's
  // signals. Cleared here, it stands only for changes made from now on.
  m_bLayoutChanged = false;
  // A table the data server would not give shows no column and no row:
  // the view says why.
  if (table) ZRTableListEditor::SayDataServerFailure(before, QStringLiteral("The Table \"%1\"").arg(ZRQ(table->GetName())), this);
}

void CZRListView::ApplyColumnLayout() {
  CZRApplication* app = CZRApplication::Instance();
  int columns = m_pTable->GetMaxCols();
  // A column the person narrows by hand may stay narrow while the view lives.
  m_pList->horizontalHeader()->setMinimumSectionSize(2);
  // The table's widths, each wide enough for its heading, unless the GUI
  // settings keep another that still shows the heading whole.
  m_pList->SetColumnsFromHandler(m_pTable);
  for (int i = 0; i < columns; ++i) {
    int fit = m_pTable->GetColumnWidth(i);
    int heading = m_pList->HeadingWidth(ZRQ(m_pTable->GetColumnName(i)));
    int width = app ? app->ReadGuiColumnWidth(WidthKey(i).c_str(), fit, heading, true) : fit;
    m_pTable->SetColumnWidth(i, width);
    m_pList->setColumnWidth(i, width);
  }
  std::vector<int> order;
  // A position without a stored key stands for its own column, so with nothing stored the order is
  // 0, 1, 2 and so on.
  for (int i = 0; i < columns; ++i) order.push_back(app ? app->ReadGuiInt(OrderKey(i).c_str(), i) : i);
  // Only a whole permutation of the columns is an order.
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // A permutation sorts to 0, 1, 2 and so on. A stored 0, 0, 2 fails at i = 1, and the columns
  // stay as they are; moving by it would name one column twice and leave another out. Numbers
  // outside the range fail here too, before visualIndex sees them.
  for (int i = 0; i < columns; ++i)
    if (sorted[size_t(i)] != i) return;
  QHeaderView* header = m_pList->horizontalHeader();
  // Fills the positions from the left and asks visualIndex anew each time, because a move shifts
  // other sections. For the order 2, 0, 1, column 2 moves from position 2 to 0; columns 0 and 1
  // then already stand at 1 and 2.
  for (int position = 0; position < columns; ++position)
    header->moveSection(header->visualIndex(order[size_t(position)]), position);
}

void CZRListView::SaveColumnLayout() {
  if (!m_bLayoutChanged || !m_pTable) return;
  CZRApplication* app = CZRApplication::Instance();
  if (!app) return;
  QHeaderView* header = m_pList->horizontalHeader();
  // The smaller count, so that neither the table nor the header is asked for a column it lacks.
  int columns = std::min(m_pTable->GetMaxCols(), header->count());
  // Widths are stored by logical column and the order below by position, just as ApplyColumnLayout
  // reads them. A section of size 0 is stored as 2, the minimum set on the header.
  for (int i = 0; i < columns; ++i) app->WriteGuiInt(WidthKey(i).c_str(), std::max(header->sectionSize(i), 2));
  for (int position = 0; position < columns; ++position)
    app->WriteGuiInt(OrderKey(position).c_str(), header->logicalIndex(position));
  m_bLayoutChanged = false;
}

// --- display and editing in place -------------------------------------------------------

bool CZRListView::OnListGetDispInfo(CZRListCtrl* list, int row, int column, QString& text) {
  if (!m_pTable) return false;
  uint32_t type = m_pTable->GetColumnType(column);
  // The columns of integer kinds show their number, unsigned ones unsigned.
  if (type & (ZRGenericHandler::kTypeCrypted | ZRGenericHandler::kTypeDate | ZRGenericHandler::kTypeDelta |
              ZRGenericHandler::kTypeDayTime))
    return false;
  // The table is asked by key, not by row number, so the answer does not depend on how the list is
  // sorted.
  uint32_t key = list->GetItemData(row);
  ZRGenericHandlerContext context;
  if (type & ZRGenericHandler::kTypeInt) {
    text = QString::number(m_pTable->GetIntByKey(&context, key, column, true));
  } else if (type & ZRGenericHandler::kTypeUInt) {
    text = QString::number(m_pTable->GetUIntByKey(&context, key, column, true));
  } else if (type & ZRGenericHandler::kTypeLong) {
    text = QString::number(m_pTable->GetLongByKey(&context, key, column, true));
  } else if (type & ZRGenericHandler::kTypeULong) {
    text = QString::number(m_pTable->GetULongByKey(&context, key, column, true));
  } else {
    return false;
  }
  return true;
}

void CZRListView::OnListClick(CZRListCtrl* list, int, int column) {
  if (Editable()) list->EditSelectedSubItem(column, m_Editor.EditorFlags(column));
}

int CZRListView::OnListEndEdit(CZRListCtrl*, int rowColumn, QWidget* editor) {
  // Editable comes first, so StoreEdit is not reached on a read-only table. The result is 1
  // whether or not the edit was stored.
  if (Editable() && m_Editor.StoreEdit(rowColumn, editor)) SetModified(true);
  return 1;
}

void CZRListView::OnListColumnClicked(CZRListCtrl*, int column) { m_Editor.Sort(column); }

// --- commands -------------------------------------------------------------------------------

CZRFormView::CommandState CZRListView::GetCommandState(int command) const {
  auto state = [](bool enabled) { return enabled ? CommandState::Enabled : CommandState::Disabled; };
  switch (command) {
    case kCmdLoad:
      return state(m_pTable != nullptr);
    case kCmdWrite:
      return state(IsModified());
    case kCmdAdd:
    case kCmdDelete:
    case kCmdAddThroughDialog:
    case kCmdEditThroughDialog:
    case kCmdEditAtMenuPoint:
    case kCmdEditAtCursor:
      return state(Editable());
    case kCmdSelectAll:
    case kCmdUnselectAll:
      return state(m_pTable != nullptr);
    case 198:
    case 199:
    case 200:
      return CommandState::Disabled;
    default:
      if (FindAction(command)) return state(m_pTable != nullptr);
      return CZRFormView::GetCommandState(command);
  }
}

bool CZRListView::OnCommand(int command) {
  switch (command) {
    case kCmdLoad:
      OnLoad();
      return true;
    case kCmdWrite:
      if (IsModified()) OnFileWrite();
      return true;
    case kCmdSelectAll:
      m_pList->SelectAll();
      return true;
    case kCmdUnselectAll:
      m_pList->UnselectAll();
      return true;
    case kCmdSelect: {
      CZRWinMailApp* app = CZRWinMailApp::Instance();
      // The pattern comes from the main window's search bar. Without a window nothing is selected,
      // and the command still counts as handled.
      if (app && app->MainFrame()) OnSelectMatching(app->MainFrame()->SearchBar()->FilterText());
      return true;
    }
    case kCmdStopRefresh:
      m_Timer.stop();
      return true;
    default:
      break;
  }
  if (const ActionRow* action = FindAction(command)) {
    OnAction(action->command);
    return true;
  }
  // Editing commands: none on a read-only table.
  if (!Editable()) return false;
  switch (command) {
    case kCmdAdd:
      if (m_Editor.AddEmpty()) SetModified(true);
      return true;
    case kCmdDelete:
      OnDelete();
      return true;
    case kCmdAddThroughDialog:
      if (m_Editor.AddThroughDialog(this)) SetModified(true);
      return true;
    case kCmdEditThroughDialog:
      if (m_Editor.EditThroughDialog(this)) SetModified(true);
      return true;
    case kCmdEditAtMenuPoint:
      m_Editor.EditCellAt(m_MenuPoint);
      return true;
    case kCmdEditAtCursor:
      // F2 is a key: it edits where the keyboard stands, not under the mouse.
      m_Editor.EditCurrentCell();
      return true;
    default:
      return CZRFormView::OnCommand(command);
  }
}

void CZRListView::OnDelete() {
  if (!Editable()) return;
  ZRGenericHandlerContext context;
  // A change of this count during the loop is what tells a delete the data server did not answer
  // from one the table refused.
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  for (;;) {
    // Asked anew on each pass, since a deleted row shifts those below it: with rows 2 and 5
    // selected, the second is row 4 once the first is gone. A negative row means none is left.
    int row = m_pList->GetFirstSelected();
    if (row < 0) return;
    uint32_t key = m_pList->GetItemData(row);
    ZRGenericItem item;
    // A row gone from the table, or one it refuses to delete, ends the
    // command; one the data server did not answer stays, and is told.
    if (!m_pTable->GetByKey(&context, key, &item, true) || !m_pTable->Del(&context, key, true)) {
      if (ZRDataClient::ThreadBreaks() != unanswered) ZRShowDeleteUnanswered(m_pList->GetShownText(row, 0), this);
      return;
    }
    // The row leaves the list only after the table has let it go, so both agree if the loop stops
    // half way; rows deleted before that stay deleted.
    m_pList->Model()->DeleteItem(row);
    SetModified(true);
  }
}

void CZRListView::OnSelectMatching(const QString& pattern) {
  if (!m_pTable) return;
  // Only one column is searched: the one the list is sorted by, or the first when there is none.
  int column = m_Editor.SortColumn() >= 0 ? m_Editor.SortColumn() : 0;
  std::string wanted = ZRU8(pattern);
  m_pList->UnselectAll();
  // The matching rows are gathered and selected in one call, so the selection does not change once
  // per row. Each range runs from the first to the last column, as rows are selected whole.
  QItemSelection selection;
  for (int row = 0; row < m_pList->GetItemCount(); ++row) {
    std::string text = ZRU8(m_pList->GetItemText(row, column));
    if (ZRStrstrW(text.c_str(), wanted.c_str()))
      selection.select(m_pList->Model()->index(row, 0), m_pList->Model()->index(row, m_pList->Model()->columnCount() - 1));
  }
  m_pList->selectionModel()->select(selection, QItemSelectionModel::Select);
}

void CZRListView::OnAction(int command) {
  const ActionRow* action = FindAction(command);
  if (!action || !m_pTable) return;
  ZRGenericHandlerContext context;
  for (int row = 0; row < m_pList->GetItemCount(); ++row) {
    if (!m_pList->IsRowSelected(row)) continue;
    uint32_t key = m_pList->GetItemData(row);
    // An action with a text puts it into the column; one without moves the column's time forward.
    // For command 32789, a time t in column 10 becomes t + 31449600.
    if (action->text) {
      if (m_pTable->SetByKey(&context, key, action->column, action->text, true)) SetModified(true);
    } else {
      int64_t time = m_pTable->GetTimeByKey(&context, key, action->column, true);
      m_pTable->SetTimeByKey(&context, key, action->column, time + action->seconds, true);
      SetModified(true);
    }
  }
  // The values were changed in the table, not through the list, so the list is told to draw its
  // cells again.
  m_pList->viewport()->update();
}

void CZRListView::OnLoad() {
  uint64_t before = ZRCOMClient::LastFailure().count;
  // Loading again drops edits not yet written, so the mark goes with them.
  SetModified(false);
  m_Editor.Reload();
  if (m_pTable)
    ZRTableListEditor::SayDataServerFailure(before, QStringLiteral("The Table \"%1\"").arg(ZRQ(m_pTable->GetName())), this);
}

bool CZRListView::OnFileWrite() {
  // Comes before the read-only test because the column layout goes into the GUI settings, and a
  // table without a file has one too.
  SaveColumnLayout();
  if (!m_pTable) return true;
  if (m_pTable->GetReadOnly()) {
    // The statistics tables have no file.
    SetModified(false);
    return true;
  }
  // Must be taken before the write: AskRestartServices is given this earlier state after a
  // successful one.
  ZRServiceFiles before = ZRServiceFiles::Take();
  switch (ZRWriteEditedTable(*m_pTable, QStringLiteral("in the View"), this)) {
    case ZRTableWriteResult::Written:
      SetModified(false);
      if (CZRWinMailApp* app = CZRWinMailApp::Instance()) app->AskRestartServices(before);
      return true;
    case ZRTableWriteResult::Reloaded:
    case ZRTableWriteResult::TakenBack:
      // The list is filled from the table again, as what it shows may no longer be what the table
      // holds. The result is still false, since nothing but Written counts as a successful write
      // here.
      SetModified(false);
      m_Editor.Fill();
      return false;
    // The view stays modified, so the edits can still be written by a later try.
    case ZRTableWriteResult::Kept:
    case ZRTableWriteResult::Failed:
      break;
  }
  return false;
}

void CZRListView::OnRefreshTimer() {
  // Stopped during the load, so a slow table does not bring ticks in a row; the next period starts
  // after the repaint. A table that no longer asks for auto refresh leaves the timer stopped.
  m_Timer.stop();
  if (!m_pTable || !m_pTable->GetAutoRefresh()) return;
  ZRGenericHandlerContext context;
  m_pTable->Load(&context);
  m_Editor.Fill();
  m_pList->viewport()->repaint();
  m_Timer.start(kRefreshMs);
}

void CZRListView::SaveModificationsOnLeave() {
  // The layout is saved whatever the answer about the table. If OnFileWrite follows, its own
  // SaveColumnLayout finds the flag cleared and returns at once.
  SaveColumnLayout();
  AskSaveOnLeave([this] { OnFileWrite(); });
}

void CZRListView::contextMenuEvent(QContextMenuEvent* event) {
  if (m_pTable && m_pTable->GetReadOnly()) return;
  QPoint point = event->globalPos();
  if (!rect().contains(mapFromGlobal(point))) return;
  // Kept for kCmdEditAtMenuPoint, which edits the cell where the menu was opened; by the time a
  // command is chosen the mouse has moved on.
  m_MenuPoint = point;
  // The menu of the previous call lives until here, so the view holds one at most.
  delete m_pMenu;
  m_pMenu = new CZRMenuOwnerDraw;
  if (!m_pMenu->LoadMenu(m_iMenu) || !m_pMenu->SelectSubMenu(0)) return;
  if (CZRApplication* app = CZRApplication::Instance()) {
    m_pMenu->SetMenuItemBitmaps(kCmdEditAtMenuPoint, CZRMenuOwnerDraw::kByCommand, &app->m_BmpEdit, &app->m_BmpEdit);
    m_pMenu->SetMenuItemBitmaps(kCmdDelete, CZRMenuOwnerDraw::kByCommand, &app->m_BmpDelete, &app->m_BmpDelete);
    m_pMenu->SetMenuItemBitmaps(kCmdSelectAll, CZRMenuOwnerDraw::kByCommand, &app->m_BmpSelectAll, &app->m_BmpSelectAll);
  }
  int command = m_pMenu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, point.x(), point.y(), this);
  // kReturnCmd hands the choice back as a number, and 0 or less means no command to run. The state
  // is tested because the command goes straight to OnCommand, which does not check the state of
  // commands such as kCmdLoad itself.
  if (command > 0 && GetCommandState(command) == CommandState::Enabled) OnCommand(command);
}
