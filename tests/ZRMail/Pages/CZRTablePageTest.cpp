// The fourteen table pages, driven by their descriptors: the fields make a
// row that reaches the file; and what some pages do beyond that (the POP3
// users' duplicate names, the spam keywords' search, the whois ranges'
// actions, deleting several rows, the password columns).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "CZREdit.h"
#include "CZRListCtrl.h"
#include "CZRSheet.h"
#include "CZRTablePage.h"
#include "ZRGenericHandler.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"

namespace {

using zr::test::MailApp;

// The page class the sheet makes for a template, shown and loaded.
std::unique_ptr<CZRTablePage> MakePage(int templateId) {
  MailApp();
  for (const CZRSheet::PageRow& row : CZRSheet::PageTable()) {
    if (row.templateId != templateId) continue;
    std::unique_ptr<CZRTablePage> page(static_cast<CZRTablePage*>(row.make()));
    page->resize(900, 420);
    page->show();
    return page;
  }
  return nullptr;
}

// A value a column of that type keeps as typed.
std::string ValueFor(int templateId, int column, uint32_t type) {
  if (type & 0xF0) return std::to_string(column + 3);
  if (type & ZRGenericHandler::kTypeIPv4) return "10.0.0." + std::to_string(column);
  if (type & (ZRGenericHandler::kTypeDate | ZRGenericHandler::kTypeDelta | ZRGenericHandler::kTypeDayTime))
    return std::to_string(3600 + column);
  return "t" + std::to_string(templateId) + "c" + std::to_string(column);
}

TEST(TablePages, FieldsMakeARowThatReachesTheFileAfterApply) {
  ASSERT_EQ(ZRTablePageDescriptors().size(), 14u);
  for (const ZRTablePageDescriptor& descriptor : ZRTablePageDescriptors()) {
    zr::test::ZRGuiFakeSeams seams;
    std::unique_ptr<CZRTablePage> page = MakePage(descriptor.templateId);
    ASSERT_NE(page, nullptr) << descriptor.caption;
    ZRGenericHandler* table = page->Table();
    ASSERT_TRUE(page->IsPageReady()) << descriptor.caption;
    EXPECT_EQ(ZRControlId(page->List()), descriptor.ids.list);
    std::vector<std::string> typed;
    for (const ZRTablePageField& field : descriptor.fields) {
      CZREdit* edit = page->Field(field.controlId);
      ASSERT_NE(edit, nullptr) << descriptor.caption << " " << field.controlId;
      EXPECT_FALSE(edit->geometry().isEmpty());
      typed.push_back(ValueFor(descriptor.templateId, field.column, table->GetColumnType(field.column)));
      edit->setText(ZRQ(typed.back()));
    }
    int rows = page->List()->GetItemCount();
    ZRFindControl<QPushButton>(page.get(), descriptor.ids.add)->click();
    ASSERT_EQ(page->List()->GetItemCount(), rows + 1) << descriptor.caption;
    ASSERT_TRUE(page->IsPageModified());
    ASSERT_TRUE(page->OnApply()) << descriptor.caption;

    // What the file holds, read again.
    ZRGenericHandlerContext context;
    ASSERT_TRUE(table->Load(&context));
    int32_t row = table->FindI(&context, 0, typed[0].c_str());
    ASSERT_GE(row, 0) << descriptor.caption << " " << zr::test::ReadFile(table->GetFilePath());
    for (size_t i = 0; i < descriptor.fields.size(); ++i)
      EXPECT_EQ(table->Get(&context, row, descriptor.fields[i].column), typed[i])
          << descriptor.caption << " column " << descriptor.fields[i].column;
    EXPECT_TRUE(seams.responder.questions.empty());
  }
}

// Adds rows through the fields (the first field's text each).
void AddRows(CZRTablePage& page, std::initializer_list<const char*> firsts) {
  for (const char* first : firsts) {
    page.Fields()[0]->setText(first);
    page.OnAdd();
  }
}

TEST(TablePages, DeletingSeveralRowsLeavesTheLastInTheField) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = MakePage(142);
  AddRows(*page, {"del-one", "del-two", "del-three"});
  int rows = page->List()->GetItemCount();
  QItemSelection all;
  for (int row = 0; row < rows; ++row)
    if (page->List()->GetItemText(row, 0).startsWith("del-"))
      all.select(page->List()->Model()->index(row, 0), page->List()->Model()->index(row, 1));
  page->List()->selectionModel()->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_EQ(page->List()->GetSelectedCount(), 3);
  QString last;
  for (int row = 0; row < rows; ++row)
    if (page->List()->IsRowSelected(row)) last = page->List()->GetItemText(row, 0);
  page->OnCommand(CZRListPage::kCmdDelete);
  EXPECT_EQ(page->List()->GetItemCount(), rows - 3);
  EXPECT_EQ(page->Field(1040)->text(), last) << "the last of them in list order";
  ZRGenericHandlerContext context;
  for (const char* keyword : {"del-one", "del-two", "del-three"})
    EXPECT_LT(page->Table()->FindI(&context, 0, keyword), 0) << keyword;
}

TEST(TablePages, TheSpamKeywordSearchIgnoresCase) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = MakePage(142);
  AddRows(*page, {"cheap watches", "Free Offer Now"});
  auto selected = [&] {
    int row = page->List()->GetFirstSelected();
    return row < 0 ? QString() : page->List()->GetItemText(row, 0);
  };
  page->Field(1040)->setText("FREE OFFER");
  EXPECT_EQ(selected(), "Free Offer Now");
  EXPECT_EQ(page->List()->GetSelectedCount(), 1);
  page->Field(1040)->setText("watch");
  EXPECT_EQ(selected(), "cheap watches");
  page->Field(1040)->setText("nowhere-at-all");
  EXPECT_EQ(page->List()->GetSelectedCount(), 0);
}

TEST(TablePages, ADuplicatePop3UserIsShownAndNotAdded) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = MakePage(135);
  page->Field(1003)->setText("dupuser");
  page->Field(1004)->setText("first-password");
  page->OnAdd();
  int rows = page->List()->GetItemCount();
  page->List()->UnselectAll();
  page->Field(1003)->setText("DupUser");
  page->Field(1004)->setText("second-password");
  page->OnAdd();
  EXPECT_EQ(page->List()->GetItemCount(), rows);
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text,
            "Key 'DupUser' Already Exists in Local Pop3 Users: the record was not changed");
  int row = page->List()->GetFirstSelected();
  ASSERT_GE(row, 0);
  EXPECT_EQ(page->List()->GetItemText(row, 0), "dupuser");
  ZRGenericHandlerContext context;
  EXPECT_EQ(page->Table()->Get(&context, page->Table()->FindI(&context, 0, "dupuser"), 1), "first-password");
  // Blanks or a tab around the name are no other name; a name the table
  // cannot take as a key is refused, naming it.
  const struct {
    const char* typed;
    const char* why;
  } refused[] = {{" dupuser ", "Key 'dupuser' Already Exists"},
                 {"\tDUPUSER", "Key 'DUPUSER' Already Exists"},
                 {"dup\x01user", "Key 'dup\\x01user' Holds a Control Character"},
                 {"", "Key '' Is Empty"},
                 // A name that stands for the empty Mailbox field is that mailbox.
                 {"Pop3Done",
                  "Username 'Pop3Done' Refused Without a Mailbox: an empty Mailbox means the Username, and a mailbox "
                  "is one name of letters, digits, '.', '_', '@', '+' and '-', not starting with '.', not a reserved "
                  "name, at most 128 characters"}};
  for (const auto& r : refused) {
    seams.responder.questions.clear();
    page->Field(1003)->setText(r.typed);
    page->Field(1004)->setText("second-password");
    page->OnAdd();
    EXPECT_EQ(page->List()->GetItemCount(), rows) << r.typed;
    ASSERT_EQ(seams.responder.questions.size(), 1u) << r.typed;
    EXPECT_EQ(seams.responder.questions[0].text,
              QString::fromStdString(std::string(r.why) + " in Local Pop3 Users: the record was not changed"));
  }
  EXPECT_EQ(page->Table()->Get(&context, page->Table()->FindI(&context, 0, "dupuser"), 1), "first-password");
}

TEST(TablePages, PasswordColumnsShowStarsAndOpenNoEditorInPlace) {
  zr::test::ZRGuiFakeSeams seams;
  for (auto [templateId, column] : {std::pair{135, 1}, std::pair{136, 5}}) {
    auto page = MakePage(templateId);
    AddRows(*page, {"pw-row"});
    int row = page->List()->GetItemCount() - 1;
    EXPECT_EQ(page->List()->GetItemText(row, column), "*****") << templateId;
    EXPECT_FALSE(page->List()->EditSubItem(row, column, 2)) << templateId;
    EXPECT_EQ(page->List()->GetEditWindow(), nullptr);
    EXPECT_EQ(page->Fields()[size_t(column)]->echoMode(), QLineEdit::Password);
  }
}

TEST(TablePages, RangeActionsStoreTheirLetterInEverySelectedRow) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = MakePage(145);
  AddRows(*page, {"org-a", "org-b", "org-c"});
  const struct {
    int command;
    const char* letter;
  } actions[] = {{161, "B"}, {162, "N"}, {201, "S"}, {163, " "}};
  for (const auto& action : actions) {
    page->List()->selectRow(0);
    page->List()->selectionModel()->select(page->List()->Model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(page->List()->GetSelectedCount(), 2);
    uint32_t first = page->List()->GetItemData(0), second = page->List()->GetItemData(1),
             third = page->List()->GetItemData(2);
    EXPECT_TRUE(page->OnCommand(action.command));
    ZRGenericHandlerContext context;
    char cell[16] = "";
    page->Table()->GetByKey(&context, first, CZRPage0C::kActionColumn, cell, sizeof cell, true);
    EXPECT_STREQ(cell, action.letter);
    page->Table()->GetByKey(&context, second, CZRPage0C::kActionColumn, cell, sizeof cell, true);
    EXPECT_STREQ(cell, action.letter);
    page->Table()->GetByKey(&context, third, CZRPage0C::kActionColumn, cell, sizeof cell, true);
    EXPECT_STRNE(cell, action.letter) << "an unselected row keeps its action";
    EXPECT_EQ(page->List()->GetSelectedCount(), 0);
    EXPECT_TRUE(page->IsPageModified());
  }
}

}  // namespace
