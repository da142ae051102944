// The table pages (see CZRTablePage.h).
#include "CZRTablePage.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRListCtrl.h"
#include "ZRDataClient.h"
#include "ZRDeniedKeywords.h"
#include "ZRDispatchingRules.h"
#include "ZRDistList.h"
#include "ZRFriendKeywords.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRInternicRanges.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRTableKey.h"
#include "ZRTableListEditor.h"
#include "ZRTableRegistry.h"
#include "ZRTableWrite.h"

namespace {

template <class Table>
ZRGenericHandler* TableOf() {
  return &ZRTableRegistry::Get<Table>();
}

constexpr CZRListPage::ControlIds kUsual = {1029, 1031, 1035, 1002};

}  // namespace

const std::vector<ZRTablePageDescriptor>& ZRTablePageDescriptors() {
  static const std::vector<ZRTablePageDescriptor> rows = {
      {134, "Smtp Users", TableOf<ZRLocalUsersSmtp>, kUsual,
       {{1003, 0}, {1030, 1}, {1032, 2}, {1033, 3}, {1005, 4}}},
      {135, "Pop3 Users", TableOf<ZRLocalUsersPop3>, kUsual, {{1003, 0}, {1004, 1}, {1005, 2}, {1006, 3}}, 1},
      {136, "Pop3 Retriever", TableOf<ZRLocalUsersRetr>, kUsual,
       {{1003, 0}, {1004, 1}, {1005, 2}, {1006, 3}, {1007, 4}, {1008, 5}, {1132, 6}}, 5},
      {137, "Friends Settings", TableOf<ZRFriendKeywords>, {1039, 1042, 1035, 1002}, {{1043, 0}}},
      {142, "Spam Settings", TableOf<ZRDeniedKeywords>, {1032, 1041, 1035, 1002}, {{1040, 0}, {1042, 1}}},
      {139, "Hostnames Allowed Settings", TableOf<ZRHostsAllowed>, {1055, 1060, 1035, 1002}, {{1059, 0}}},
      {141, "Hostnames Denied Settings", TableOf<ZRHostsDenied>, {1056, 1058, 1035, 1002}, {{1057, 0}}},
      {167, "Domains Names", TableOf<ZRDomainsNames>, {1100, 1098, 1099, 1101}, {{1097, 0}}},
      {143, "Spammers Addresses", TableOf<ZRSpammersAddress>, {1074, 1076, 1035, 1002}, {{1075, 0}, {1077, 1}},
       -1, true},
      {144, "Distribution Lists and E/Mail Aliases", TableOf<ZRDistList>, {1029, 1031, 1035, 1081},
       {{1003, 0}, {1005, 1}, {1006, 2}}},
      {145, "Whois Internet Ranges", TableOf<ZRInternicRanges>, {1029, 1031, 1035, 1081},
       {{1005, 0}, {1003, 1}, {1006, 2}, {1007, 3}, {1008, 4}, {1009, 5}, {1010, 6}, {1004, 7}, {1011, 8},
        {1012, 9}, {1013, 10}}},
      {168, "Headers After", TableOf<ZRHeaderTextAfter>, {1102, 1031, 1035, 1081}, {{1003, 0}, {1030, 1}}},
      {169, "Headers Before", TableOf<ZRHeaderTextBefore>, {1102, 1031, 1035, 1081}, {{1003, 0}, {1030, 1}}},
      {170, "Dispatching Rules", TableOf<ZRDispatchingRules>, {1104, 1031, 1035, 1081},
       {{1053, 0}, {1106, 1}, {1051, 2}, {1052, 3}, {1105, 4}, {1054, 5}}},
  };
  return rows;
}

const ZRTablePageDescriptor* ZRTablePageDescriptorFor(int templateId) {
  for (const ZRTablePageDescriptor& row : ZRTablePageDescriptors())
    if (row.templateId == templateId) return &row;
  return nullptr;
}

CZRTablePage::CZRTablePage(const ZRTablePageDescriptor& descriptor, QWidget* parent)
    : CZRListPage(descriptor.templateId, descriptor.table(), descriptor.ids, parent), m_Descriptor(descriptor) {
  for (const ZRTablePageField& field : descriptor.fields) {
    auto* edit = new CZREdit(FieldStrip());
    ZRSetControlId(edit, field.controlId);
    if (m_pTable && (m_pTable->GetColumnType(field.column) & ZRGenericHandler::kTypeCrypted))
      edit->setEchoMode(QLineEdit::Password);
    m_Fields.push_back(edit);
  }
  connect(AddButton(), &QPushButton::clicked, this, [this] { OnAdd(); });
}

CZREdit* CZRTablePage::Field(int controlId) const {
  for (CZREdit* edit : m_Fields)
    if (ZRControlId(edit) == controlId) return edit;
  return nullptr;
}

void CZRTablePage::LoadValuesOnPage() {
  if (m_Descriptor.noInPlaceColumn >= 0) List()->SetColumnEditable(m_Descriptor.noInPlaceColumn, false);
  CZRListPage::LoadValuesOnPage();
}

void CZRTablePage::AddFieldToolTips() {
  if (!m_pTable) return;
  for (size_t i = 0; i < m_Fields.size(); ++i)
    m_ToolTip.AddTool(m_Fields[i], ZRQ(m_pTable->GetColumnHelp(m_Descriptor.fields[i].column)));
}

void CZRTablePage::BindFieldEdits() {
  QHeaderView* header = List()->horizontalHeader();
  for (size_t i = 0; i < m_Fields.size(); ++i) {
    int column = m_Descriptor.fields[i].column;
    // The list's own column width, so an edit follows a resized column.
    int width = column < header->count() ? header->sectionSize(column) : 0;
    if (width <= 0 && m_pTable) width = m_pTable->GetColumnWidth(column);
    if (i == 0) PlaceFirstField(m_Fields[i], width);
    else PlaceNextField(m_Fields[i], width);
  }
}

std::vector<std::string> CZRTablePage::FieldTexts() const {
  std::vector<std::string> texts;
  for (size_t i = 0; i < m_Fields.size(); ++i) {
    size_t column = size_t(m_Descriptor.fields[i].column);
    if (texts.size() <= column) texts.resize(column + 1);
    m_Fields[i]->GetValueText(texts[column]);
  }
  return texts;
}

void CZRTablePage::OnAdd() {
  if (!m_pTable) return;
  std::vector<std::string> texts = FieldTexts();
  std::vector<const char*> cells;
  for (const std::string& text : texts) cells.push_back(text.c_str());
  ZRGenericHandlerContext context;
  uint32_t key = m_pTable->Add(&context, cells.data(), cells.size(), true);
  if (!key) {
    // A field refused (a key of no key's form or another row's, a cell
    // the table file cannot keep, a mailbox name, a number): the box says
    // why, naming it.
    ZRTableListEditor::TellRowRefused(*m_pTable, texts, 0, this);
    return;
  }
  InsertListRow(key);
  SetPageModified(true);
}

void CZRTablePage::SelectOnly(int row) {
  List()->UnselectAll();
  if (row < 0 || row >= List()->GetItemCount()) return;
  QModelIndex index = List()->Model()->index(row, 0);
  List()->scrollTo(index);
  List()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void CZRTablePage::DeleteSelectedRecords() {
  if (!m_pTable) return;
  CZRListCtrl* list = List();
  // One pass over the rows selected now, in list order.
  std::vector<uint32_t> keys;
  for (int row = 0; row < list->GetItemCount(); ++row)
    if (list->IsRowSelected(row)) keys.push_back(list->GetItemData(row));
  ZRGenericHandlerContext context;
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  for (size_t n = 0; n < keys.size(); ++n) {
    uint32_t key = keys[n];
    // A row the data server did not answer for stays, and is told once.
    if (ZRDataClient::ThreadBreaks() != unanswered) {
      for (int row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemData(row) == key) ZRShowDeleteUnanswered(list->GetShownText(row, 0), this);
      break;
    }
    if (m_pTable->FindKey(&context, key) < 0) break;
    if (n + 1 == keys.size()) {
      for (size_t i = 0; i < m_Fields.size(); ++i) {
        if (i > 0 && m_Descriptor.deleteRefillsFirstFieldOnly) break;
        std::string cell;
        m_pTable->GetByKey(&context, key, m_Descriptor.fields[i].column, &cell, true);
        m_Fields[i]->setText(ZRQ(cell));
      }
    }
    if (!m_pTable->Del(&context, key, true)) {
      if (ZRDataClient::ThreadBreaks() == unanswered) continue;
      for (int row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemData(row) == key) ZRShowDeleteUnanswered(list->GetShownText(row, 0), this);
      break;
    }
    for (int row = 0; row < list->GetItemCount(); ++row) {
      if (list->GetItemData(row) != key) continue;
      list->Model()->DeleteItem(row);
      break;
    }
    SetPageModified(true);
  }
}

// --- the POP3 users -----------------------------------------------------------------------

CZRPage06::CZRPage06() : CZRTablePage(*ZRTablePageDescriptorFor(135)) {}

void CZRPage06::OnAdd() {
  if (!m_pTable) return;
  std::string name;
  if (CZREdit* edit = Field(1003)) edit->GetValueText(name);
  ZRGenericHandlerContext context;
  // The name as the table keeps it: blanks around it are no part of it.
  std::string form(ZRTableKey::Form(name));
  int32_t existing = form.empty() ? -1 : m_pTable->FindI(&context, 0, form.c_str());
  if (existing >= 0) {
    // Adding it would give one login two rows (the name is the table's
    // key): show the user who exists, say so naming the key, add nothing.
    uint32_t key = m_pTable->GetKey(&context, existing, true);
    for (int row = 0; row < List()->GetItemCount(); ++row)
      if (List()->GetItemData(row) == key) SelectOnly(row);
    ZRTableListEditor::TellKeyRefused(*m_pTable, name, 0, this);
    return;
  }
  CZRTablePage::OnAdd();
}

// --- the spam keywords ----------------------------------------------------------------------

CZRPage082::CZRPage082() : CZRTablePage(*ZRTablePageDescriptorFor(142)) {
  if (CZREdit* edit = Field(kKeywordEdit))
    connect(edit, &QLineEdit::textChanged, this, [this] { OnKeywordChange(); });
}

void CZRPage082::SelectKeyword(const std::string& keyword) {
  auto* keywords = static_cast<ZRDeniedKeywords*>(m_pTable);
  ZRGenericHandlerContext context;
  int32_t position = -1;
  if (!keywords || !keywords->CheckStart(&context, keyword.c_str(), &position) || position < 0) {
    List()->UnselectAll();
    return;
  }
  uint32_t key = keywords->GetKey(&context, position, true);
  for (int row = 0; row < List()->GetItemCount(); ++row)
    if (List()->GetItemData(row) == key) {
      SelectOnly(row);
      return;
    }
}

void CZRPage082::OnAdd() {
  CZRTablePage::OnAdd();
  std::string keyword;
  if (CZREdit* edit = Field(kKeywordEdit)) edit->GetValueText(keyword);
  SelectKeyword(keyword);
}

void CZRPage082::OnKeywordChange() {
  if (!IsPageReady()) return;
  std::string keyword;
  if (CZREdit* edit = Field(kKeywordEdit)) edit->GetValueText(keyword);
  SelectKeyword(keyword);
}

// --- the whois ranges --------------------------------------------------------------------------

CZRPage0C::CZRPage0C() : CZRTablePage(*ZRTablePageDescriptorFor(145)) {}

bool CZRPage0C::OnCommand(int command) {
  switch (command) {
    case 161:
      OnRangeAction("B");
      return true;
    case 162:
      OnRangeAction("N");
      return true;
    case 201:
      OnRangeAction("S");
      return true;
    case 163:
      OnRangeAction(" ");
      return true;
    default:
      return CZRTablePage::OnCommand(command);
  }
}

void CZRPage0C::OnRangeAction(const char* action) {
  if (!m_pTable) return;
  ZRGenericHandlerContext context;
  for (int row = 0; row < List()->GetItemCount(); ++row) {
    if (!List()->IsRowSelected(row)) continue;
    if (m_pTable->SetByKey(&context, List()->GetItemData(row), kActionColumn, action, true)) SetPageModified(true);
  }
  List()->UnselectAll();
  FillList();
}
