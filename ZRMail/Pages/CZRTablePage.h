// CZRTablePage: the fourteen pages that each edit one configuration table,
// as one page class driven by a descriptor (ZRTablePageDescriptor): the
// dialog and caption, the table, the list's and buttons' ids and the field
// edits under the list (control id and table column). The page classes
// CZRPage05 ... CZRPage10C are that page with their descriptor; the few
// that do more (the POP3 users, the spam keywords, the whois ranges) add it.
//
// Field edits: one per edited column, under its list column and as wide as
// it, with the column's help as tooltip; an enciphered column's edit shows
// '*'. The Add button adds one row from the fields' texts (column 0 from
// the first field, and so on); the fields keep their texts. Deleting takes
// the selected rows one by one, in list order; the last one's cells go back
// into the fields (on the spammer addresses page only the first field), so
// it can be corrected and added again. A row the table refuses to delete
// stays; the pass goes on with the next and ends after one pass.
//
// Columns that are edited only through the list or the record dialog have
// no field; an enciphered column of the POP3 users and retriever tables is
// not edited in place (it shows "*****"; its field or the dialog change it).
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "CZRListPage.h"

class CZREdit;

struct ZRTablePageField {
  int controlId;
  int column;
};

struct ZRTablePageDescriptor {
  int templateId;
  const char* caption;
  ZRGenericHandler* (*table)();
  CZRListPage::ControlIds ids;
  std::vector<ZRTablePageField> fields;
  // A column the list does not edit in place (-1: none).
  int noInPlaceColumn = -1;
  // Deleting puts back only the first field.
  bool deleteRefillsFirstFieldOnly = false;
};

// The fourteen descriptors, in the sheet's member order.
const std::vector<ZRTablePageDescriptor>& ZRTablePageDescriptors();
// The descriptor of a template (null when none).
const ZRTablePageDescriptor* ZRTablePageDescriptorFor(int templateId);

class CZRTablePage : public CZRListPage {
  Q_OBJECT

 public:
  explicit CZRTablePage(const ZRTablePageDescriptor& descriptor, QWidget* parent = nullptr);

  const ZRTablePageDescriptor& Descriptor() const { return m_Descriptor; }
  // The field edit of a control id, or null.
  CZREdit* Field(int controlId) const;
  const std::vector<CZREdit*>& Fields() const { return m_Fields; }

  void AddFieldToolTips() override;
  void BindFieldEdits() override;
  void DeleteSelectedRecords() override;
  void LoadValuesOnPage() override;
  // The Add button.
  virtual void OnAdd();

 protected:
  // Scrolls to a list row and makes it the only selected one.
  void SelectOnly(int row);
  // The fields' texts in column order.
  std::vector<std::string> FieldTexts() const;

 private:
  const ZRTablePageDescriptor& m_Descriptor;
  std::vector<CZREdit*> m_Fields;
};

// The POP3 users: a user name that exists (blanks around it aside) is
// selected and refused, the box naming it.
class CZRPage06 : public CZRTablePage {
  Q_OBJECT

 public:
  static constexpr int kDuplicateMessage = 155;
  CZRPage06();
  void OnAdd() override;
};

// The spam keywords: typing a keyword selects the first row that contains it.
class CZRPage082 : public CZRTablePage {
  Q_OBJECT

 public:
  static constexpr int kKeywordEdit = 1040;
  CZRPage082();
  void OnAdd() override;
  void OnKeywordChange();

 private:
  void SelectKeyword(const std::string& keyword);
};

// The whois ranges: menu 138 with the range actions on column 9.
class CZRPage0C : public CZRTablePage {
  Q_OBJECT

 public:
  static constexpr int kActionColumn = 9;
  static constexpr int kRangeMenu = 138;
  CZRPage0C();
  bool OnCommand(int command) override;
  // Stores the action in every selected row, unselects and refills.
  void OnRangeAction(const char* action);

 protected:
  int MenuId() const override { return kRangeMenu; }
};

#define ZR_TABLE_PAGE(Class, Template)                                            \
  class Class : public CZRTablePage {                                             \
   public:                                                                        \
    Class() : CZRTablePage(*ZRTablePageDescriptorFor(Template)) {}                \
  };

ZR_TABLE_PAGE(CZRPage05, 134)
ZR_TABLE_PAGE(CZRPage07, 136)
ZR_TABLE_PAGE(CZRPage081, 137)
ZR_TABLE_PAGE(CZRPage08A, 139)
ZR_TABLE_PAGE(CZRPage08B, 141)
ZR_TABLE_PAGE(CZRPage08C, 167)
ZR_TABLE_PAGE(CZRPage0A, 143)
ZR_TABLE_PAGE(CZRPage0B, 144)
ZR_TABLE_PAGE(CZRPage10A, 168)
ZR_TABLE_PAGE(CZRPage10B, 169)
ZR_TABLE_PAGE(CZRPage10C, 170)

#undef ZR_TABLE_PAGE
