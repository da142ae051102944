// The console's settings view (see CZRSettingsView.h).
#include "CZRSettingsView.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CZRApplication.h"
#include "CZRListCtrl.h"
#include "CZRMessageBox.h"
#include "CZRSettingsDialog.h"
#include "CZRTreeCtrl.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSettingsKeys.h"
#include "ZRGuiText.h"
#include "ZRShownSettings.h"
#include "ZRLibTrace.h"
#include "ZRIni.h"
#include "ZRSettingsCatalogue.h"
#include "ZRSettingsPorts.h"

namespace {

constexpr int kRowRole = Qt::UserRole + 1;
constexpr int kImageKeyword = 19;
constexpr int kImageHeading = 18;
constexpr int kMaxName = 127;
// The longest value the view reads back whole; a longer one is refused
// where it is typed (in place or through the dialog), never cut.
constexpr int kMaxValue = 4095;

struct ColumnRow {
  const char* heading;
  int width;
};
constexpr ColumnRow kListColumns[] = {{"File", 128}, {"Keyword", 256},          {"Value", 360},
                                      {"Type", 96},  {"Help", 96}, {"Values and Ranges", 96}};

static_assert(sizeof kListColumns / sizeof kListColumns[0] == size_t(kZRGuiSettingsViewList.columns),
              "the catalogue lists the layout keys of every column");

// The settings file a catalogue's config names: the GUI's (null settings
// object, gui set), a service's, or none.
ZRGlobalData* SettingsOf(const char* file, bool* gui) {
  const char* section = ZRSettingsCatalogue::Section(file);
  *gui = section && strcmp(section, "ZRMailGui") == 0;
  if (section && strcmp(section, "ZRSmtpServer") == 0) return ZRGlobalSmtp::GetInstance();
  if (section && strcmp(section, "ZRPop3Server") == 0) return ZRGlobalPop3::GetInstance();
  return nullptr;
}

// The side of a catalogue's config, for the names of its file.
ZRSettingSide SideOf(const std::string& file) {
  bool gui = false;
  ZRGlobalData* settings = SettingsOf(file.c_str(), &gui);
  return gui || !settings ? ZRSettingSide::Gui : settings == ZRGlobalSmtp::GetInstance() ? ZRSettingSide::Smtp
                                                                                            : ZRSettingSide::Pop3;
}

}  // namespace

int CZRSettingsView::ReadKeyword(const char* file, const char* key, char* buffer, int capacity) {
  if (!file || !key || !buffer || capacity < 2) return -1;
  memset(buffer, 0, size_t(capacity));
  bool gui = false;
  ZRGlobalData* settings = SettingsOf(file, &gui);
  if (gui) {
    // Only shown: a key the file lacks stays missing (its reader's default
    // holds) until the person writes a value.
    CZRApplication* app = CZRApplication::Instance();
    if (!app) return -1;
    std::string value;
    app->PeekGuiString(key, value);
    size_t length = std::min(value.size(), size_t(capacity - 1));
    memcpy(buffer, value.data(), length);
    return int(length);
  }
  if (!settings) return -1;
  settings->ReadValue(key, buffer, size_t(capacity));
  return int(strlen(buffer));
}

int CZRSettingsView::WriteKeyword(const char* file, const char* key, const char* value) {
  if (!file || !key || !value) return -1;
  bool gui = false;
  ZRGlobalData* settings = SettingsOf(file, &gui);
  if (gui) {
    CZRApplication* app = CZRApplication::Instance();
    return app && app->WriteGuiString(key, value) ? 0 : -1;
  }
  return settings && settings->WriteValue(key, value) ? 0 : -1;
}

CZRSettingsView::CZRSettingsView(QWidget* parent) : CZRFormView(kForm, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  m_pTree = new CZRTreeCtrl(this);
  ZRSetControlId(m_pTree, kTreeId);
  m_pTreeModel = new QStandardItemModel(m_pTree);
  m_pTree->setModel(m_pTreeModel);
  m_pTree->setHeaderHidden(true);
  m_pTree->setRootIsDecorated(true);
  m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pList = new CZRListCtrl(this);
  ZRSetControlId(m_pList, kListId);
  m_pList->SetListParent(this);
  // The tree the upper half, the list the rest.
  layout->addWidget(m_pTree, 1);
  layout->addWidget(m_pList, 1);
  connect(m_pTree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    int row = ItemRow(m_pTreeModel->itemFromIndex(index));
    if (row >= 0) EditThroughDialog(row);
  });
  connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { OnTreeSelection(); });
  connect(m_pList, &QAbstractItemView::doubleClicked, this, [this] { EditThroughDialog(m_pList->GetFirstSelected()); });
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { m_bLayoutChanged = true; });
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { m_bLayoutChanged = true; });
}

CZRSettingsView::~CZRSettingsView() = default;

QStandardItem* CZRSettingsView::RowItem(int row) const {
  return row >= 0 && size_t(row) < m_Rows.size() ? m_Rows[size_t(row)].item : nullptr;
}

int CZRSettingsView::ItemRow(const QStandardItem* item) {
  if (!item) return -1;
  QVariant row = item->data(kRowRole);
  return row.isValid() ? row.toInt() : -1;
}

void CZRSettingsView::OnUpdate() {
  if (!IsInitialised()) {
    SetupToolTips();
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->horizontalHeader()->setSectionsMovable(true);
    for (int column = 0; column < kColumns; ++column)
      m_pList->InsertColumn(column, QString::fromLatin1(kListColumns[column].heading), Qt::AlignLeft,
                            kListColumns[column].width);
    m_pList->SetColumnEditable(kValueColumn, true);
    ApplyColumnLayout();
    Build();
    m_bLayoutChanged = false;
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("Settings"));
}

void CZRSettingsView::ApplyColumnLayout() {
  CZRApplication* app = CZRApplication::Instance();
  if (!app) return;
  QHeaderView* header = m_pList->horizontalHeader();
  header->setMinimumSectionSize(2);
  // Read only: the view writes its layout when the person changed it.
  for (int column = 0; column < kColumns; ++column) {
    int heading = m_pList->HeadingWidth(QString::fromLatin1(kListColumns[column].heading));
    int width = app->ReadGuiColumnWidth(ZRGuiColumnWidthKey(kZRGuiSettingsViewList.name, column).c_str(),
                                        header->sectionSize(column), heading, false);
    if (width != header->sectionSize(column)) header->resizeSection(column, width);
  }
  std::vector<int> order;
  for (int position = 0; position < kColumns; ++position) {
    std::string text;
    bool kept = app->PeekGuiString(ZRGuiColumnOrderKey(kZRGuiSettingsViewList.name, position).c_str(), text);
    order.push_back(kept && !text.empty() ? atoi(text.c_str()) : position);
  }
  // Only a whole permutation of the columns is an order.
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kColumns; ++i)
    if (sorted[size_t(i)] != i) return;
  for (int position = 0; position < kColumns; ++position)
    header->moveSection(header->visualIndex(order[size_t(position)]), position);
}

void CZRSettingsView::SaveColumnLayout() {
  CZRApplication* app = CZRApplication::Instance();
  if (!m_bLayoutChanged || !app) return;
  QHeaderView* header = m_pList->horizontalHeader();
  for (int column = 0; column < kColumns; ++column)
    app->WriteGuiInt(ZRGuiColumnWidthKey(kZRGuiSettingsViewList.name, column).c_str(), std::max(header->sectionSize(column), 2));
  for (int position = 0; position < kColumns; ++position)
    app->WriteGuiInt(ZRGuiColumnOrderKey(kZRGuiSettingsViewList.name, position).c_str(), header->logicalIndex(position));
  m_bLayoutChanged = false;
}

// The catalogue's entries as tree items and keyword rows (see Build).
struct CZRSettingsView::Walk {
  Walk(CZRSettingsView& owner, CZRApplication* application) : view(owner), app(application) {}
  CZRSettingsView& view;
  CZRApplication* app;
  std::vector<char> value = std::vector<char>(kMaxValue + 1);
  struct Texts {
    const ZRSettingsCatalogue::Entry* entry;
    std::string value;
  };
  std::vector<Texts> rows;
  bool cut = false;

  // The items of entries, appended to parent (null: collected in top).
  void Siblings(const std::vector<ZRSettingsCatalogue::Entry>& entries, QStandardItem* parent,
                QList<QStandardItem*>& top) {
    for (const ZRSettingsCatalogue::Entry& entry : entries) {
      if (cut) return;
      if (entry.name == "#text") continue;  // text between elements is no entry of the tree
      bool keyword = entry.IsKeyword();
      if (keyword && rows.size() >= size_t(kMaxRows)) {
        WriteLogDll(__FILE__, __LINE__, "CZRSettingsView::Build", "APPL: Settings Catalogue Cut After %d Keywords",
                    kMaxRows);
        cut = true;
        return;
      }
      auto* item = new QStandardItem(ZRQ(entry.Shown()).left(kMaxName));
      item->setEditable(false);
      int image = entry.label.empty() ? kImageHeading : kImageKeyword;
      if (app && image < app->m_ImageList.size()) item->setIcon(app->m_ImageList[image]);
      int row = -1;
      if (keyword && ReadKeyword(entry.config.c_str(), entry.label.c_str(), value.data(), int(value.size())) >= 0) {
        row = int(rows.size());
        rows.push_back({&entry, value.data()});
        view.m_Rows.push_back({item, entry.IsPassword() ? "password" : entry.type, value.data()});
      }
      item->setData(row, kRowRole);
      if (parent)
        parent->appendRow(item);
      else
        top.append(item);
      Siblings(entry.children, item, top);
    }
  }
};

void CZRSettingsView::Build() {
  m_pTreeModel->clear();
  m_pList->DeleteAllRows();
  m_Rows.clear();
  const std::string& path = ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper;
  std::vector<ZRSettingsCatalogue::Entry> entries;
  std::string error;
  if (!ZRSettingsCatalogue::Load(path, &entries, &error)) {
    WriteLogDll(__FILE__, __LINE__, "CZRSettingsView::Build", "XML: Error: %s in %s", error.c_str(), path.c_str());
    return;
  }
  // Built apart from the controls, then handed to them at once.
  Walk walk(*this, CZRApplication::Instance());
  QList<QStandardItem*> top;
  walk.Siblings(entries, nullptr, top);
  // One by one: only a single append gives the whole subtree its model.
  for (QStandardItem* item : top) m_pTreeModel->appendRow(item);
  std::vector<uint32_t> keys(walk.rows.size());
  for (size_t row = 0; row < walk.rows.size(); ++row) keys[row] = uint32_t(row);
  m_pList->SetRowKeys(std::move(keys));
  for (size_t i = 0; i < walk.rows.size(); ++i) {
    const ZRSettingsCatalogue::Entry& entry = *walk.rows[i].entry;
    int row = int(i);
    m_pList->SetItemText(row, kFileColumn, ZRQ(entry.config));
    m_pList->SetItemText(row, kKeywordColumn, ZRQ(entry.label));
    m_pList->SetItemText(row, kValueColumn, IsPassword(row) ? QString::fromLatin1(kHidden) : ZRQ(walk.rows[i].value));
    m_pList->SetItemText(row, kTypeColumn, ZRQ(entry.type));
    m_pList->SetItemText(row, kHelpColumn, ZRQ(entry.help));
    m_pList->SetItemText(row, kValuesColumn, ZRQ(entry.values));
  }
}

bool CZRSettingsView::Accepts(int row, const std::string& value) {
  std::string file = ZRU8(m_pList->GetItemText(row, kFileColumn));
  std::string key = ZRU8(m_pList->GetItemText(row, kKeywordColumn));
  if (value.size() > size_t(kMaxValue)) {
    CZRMessageBox::Error(QStringLiteral("The Value of \"%1\" Has %2 Bytes, More Than the %3 a Value May Hold: It Was "
                                        "Not Written")
                             .arg(ZRQ(key))
                             .arg(value.size())
                             .arg(kMaxValue),
                         this);
    return false;
  }
  // The one rule every writer asks (the built-in catalogue's type and
  // range), then the file's catalogue as shown in the row, then a port key
  // holds a port whatever an older catalogue says of it.
  QString box = ZRShownSettings::Refusal(SideOf(file), key.c_str(), ZRQ(key), value);
  if (!box.isEmpty()) {
    CZRMessageBox::Error(box, this);
    return false;
  }
  std::string values = ZRU8(m_pList->GetItemText(row, kValuesColumn));
  std::string why = ZRSettingsCatalogue::CheckValue(m_Rows[size_t(row)].type, values, value);
  bool gui = false;
  ZRGlobalData* settings = SettingsOf(file.c_str(), &gui);
  if (why.empty() && settings && ZRIsPortKey(settings->SectionName().c_str(), key.c_str())) why = ZRPortProblem(value);
  if (why.empty()) return true;
  CZRMessageBox::Error(QStringLiteral("\"%1\" %2: \"%3\" Was Not Written").arg(ZRQ(value), ZRQ(why), ZRQ(key)), this);
  return false;
}

bool CZRSettingsView::IsPassword(int row) const {
  return row >= 0 && size_t(row) < m_Rows.size() && m_Rows[size_t(row)].type == "password";
}

void CZRSettingsView::OnListClick(CZRListCtrl* list, int, int column) {
  int first = list->GetFirstSelected();
  if (column == kValueColumn && IsPassword(first)) {
    // A password is never typed in clear into the list.
    EditThroughDialog(first);
    return;
  }
  if (column == kValueColumn && list->EditSelectedSubItem(column, 0)) return;
  ShowRowInTree(first);
}

void CZRSettingsView::ShowRowInTree(int row) {
  QStandardItem* item = RowItem(row);
  if (!item) return;
  for (const Row& each : m_Rows) {
    QFont font = each.item->font();
    font.setBold(false);
    each.item->setFont(font);
  }
  m_pTree->selectionModel()->clearSelection();
  std::vector<QStandardItem*> ancestors;
  for (QStandardItem* up = item->parent(); up; up = up->parent()) ancestors.push_back(up);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    m_pTree->expand((*it)->index());
    m_pTree->scrollTo((*it)->index());
  }
  m_pTree->scrollTo(item->index());
  if (item->hasChildren()) {
    m_pTree->expand(item->index());
  } else {
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
  }
}

void CZRSettingsView::OnTreeSelection() {
  int row = ItemRow(m_pTreeModel->itemFromIndex(m_pTree->currentIndex()));
  if (row < 0) return;
  m_pList->UnselectAll();
  QModelIndex index = m_pList->Model()->index(row, 0);
  m_pList->scrollTo(index);
  m_pList->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int CZRSettingsView::OnListEndEdit(CZRListCtrl* list, int, QWidget* editor) {
  auto* edit = qobject_cast<QLineEdit*>(editor);
  int row = list->GetEditRow();
  int column = list->GetEditColumn();
  if (!edit || row < 0 || size_t(row) >= m_Rows.size() || column != kValueColumn || IsPassword(row)) return 1;
  QString text = edit->text();
  std::string file = ZRU8(list->GetItemText(row, kFileColumn));
  std::string key = ZRU8(list->GetItemText(row, kKeywordColumn));
  std::string value = ZRU8(text);
  if (!Accepts(row, value)) return 1;  // the cell keeps the value in force
  if (!WriteRow(row, value)) return 1;
  list->SetItemText(row, column, text);
  return 1;
}

bool CZRSettingsView::WriteRow(int row, const std::string& value) {
  std::string file = ZRU8(m_pList->GetItemText(row, kFileColumn));
  std::string key = ZRU8(m_pList->GetItemText(row, kKeywordColumn));
  ZRSettingSide side = SideOf(file);
  // The one write path of the desktop programs: what the view showed of
  // the key is what the file held when it was read, and a key another
  // program changed since goes over the other program's value only when
  // the person says so (ZRShownSettings::MayWrite, as on every page).
  ZRShownSettings shown;
  shown.ShownAs(side, key.c_str(), m_Rows[size_t(row)].value, m_Rows[size_t(row)].value);
  std::string now;
  bool changedSince = !ZRShownSettings::FileText(side, key.c_str(), now) || now != m_Rows[size_t(row)].value;
  bool write = shown.MayWrite(side, key.c_str(), ZRQ(key), IsPassword(row) ? std::string(kHidden) : value, this);
  // Rows another program changed show the file again, whatever the answer.
  if (changedSince) ReadRowsOf(file);
  if (!write) return false;
  if (!ZRShownSettings::Put(side, key.c_str(), value)) {
    // Nothing was written: the row shows what the file holds.
    ReadRowsOf(file);
    CZRMessageBox::Error(QStringLiteral("Cannot Write \"%1\": \"%2\" Keeps the File's Value")
                             .arg(ZRQ(ZRShownSettings::FileOf(side)), ZRQ(key)),
                         this);
    return false;
  }
  m_Rows[size_t(row)].value = value;
  return true;
}

void CZRSettingsView::ReadRowsOf(const std::string& file) {
  // A file that cannot be read now shows nothing new: the rows keep what
  // it held when it was last read.
  std::string problem;
  std::string path = ZRShownSettings::FileOf(SideOf(file));
  if (!path.empty() && !zr::sys::IniCheckFile(path, &problem)) return;
  const char* section = ZRSettingsCatalogue::Section(file);
  std::vector<char> value(kMaxValue + 1);
  for (size_t row = 0; row < m_Rows.size(); ++row) {
    std::string config = ZRU8(m_pList->GetItemText(int(row), kFileColumn));
    const char* other = ZRSettingsCatalogue::Section(config);
    if (!section || !other || strcmp(section, other) != 0) continue;
    std::string key = ZRU8(m_pList->GetItemText(int(row), kKeywordColumn));
    if (ReadKeyword(config.c_str(), key.c_str(), value.data(), int(value.size())) < 0) continue;
    m_Rows[row].value = value.data();
    m_pList->SetItemText(int(row), kValueColumn, IsPassword(int(row)) ? QString::fromLatin1(kHidden) : ZRQ(value.data()));
  }
}

bool CZRSettingsView::EditThroughDialog(int row) {
  if (row < 0 || size_t(row) >= m_Rows.size()) return false;
  std::string file = ZRU8(m_pList->GetItemText(row, kFileColumn));
  std::string key = ZRU8(m_pList->GetItemText(row, kKeywordColumn));
  CZRSettingsDialog dialog(this);
  dialog.SetFile(file);
  dialog.SetKeyword(key);
  dialog.SetValue(m_Rows[size_t(row)].value);
  dialog.SetType(m_Rows[size_t(row)].type);
  dialog.SetHelp(ZRU8(m_pList->GetItemText(row, kHelpColumn)));
  dialog.SetValues(ZRU8(m_pList->GetItemText(row, kValuesColumn)));
  if (dialog.DoModal() != 1) return false;
  const std::string& value = dialog.GetValue();
  if (!Accepts(row, value)) return false;
  if (!WriteRow(row, value)) return false;
  m_pList->SetItemText(row, kValueColumn, IsPassword(row) ? QString::fromLatin1(kHidden) : ZRQ(value));
  return true;
}

void CZRSettingsView::OnListColumnClicked(CZRListCtrl*, int column) {
  // The pictures only: the rows keep their order.
  if (m_iSortColumn >= 0) m_pList->SetHeaderImage(m_iSortColumn, 0);
  if (column == m_iSortColumn) {
    m_iSortDirection = m_iSortDirection == 0 ? 1 : -m_iSortDirection;
  } else {
    m_iSortColumn = column;
    m_iSortDirection = 1;
  }
  m_pList->SetHeaderImage(column, m_iSortDirection == 1 ? 2 : 1);
}

void CZRSettingsView::SaveModificationsOnLeave() { SaveColumnLayout(); }

bool CZRSettingsView::OnCommand(int command) {
  if (command == kCmdEditThroughDialog) {
    EditThroughDialog(m_pList->GetFirstSelected());
    return true;
  }
  return CZRFormView::OnCommand(command);
}

CZRFormView::CommandState CZRSettingsView::GetCommandState(int command) const {
  if (command == kCmdEditThroughDialog) return m_Rows.empty() ? CommandState::Disabled : CommandState::Enabled;
  return CZRFormView::GetCommandState(command);
}
