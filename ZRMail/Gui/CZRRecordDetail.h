// CZRRecordDetail: the record dialog (template 253) in which a whole row of
// a configuration table is typed or changed: one labelled edit per table
// column, "Quillmere - Record Detail - <Add|Edit> - <table name>" as caption.
// The configuration tool's table pages and users page and the monitor
// console's table and users views open it; the caller reads the texts back
// (GetFieldValue) and stores them: the dialog never writes to the table.
//
// Column i has a label "<name> [<help>]" (control 33022 + 2i: wrapped over
// as many lines as it needs, the whole text also its tooltip, never taking
// the focus) and a value edit (33023 + 2i; a password edit for an
// enciphered column, the column's help as tooltip): Tab goes from value to
// value, then to OK and Cancel. For an existing row (key not 0) a value shows,
// by the column's type tested in this order: a duration as "DDDD hh:mm:ss",
// a point in time as a date text, a time of day as "hh:mm:ss", the integer
// kinds as numbers, anything else the cell text. OK normalises the texts the
// same way back: durations, dates and times become their seconds, the
// integer kinds their leading number ("12abc" gives "12"), any other text
// stays as typed. A value outside its column's range (ZRColumnValues:
// "Usage" 0, 1 or 2 of the distribution lists, the tables' ports and
// flags) is refused with a box naming the value, why and the column; the
// dialog stays open on that field. The rows scroll when the table has more
// than fit.
//
// Tables of more than 100 columns are refused: DoModal answers 2 (Cancel)
// without showing anything. GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "CZRDialog.h"
#include "CZRToolTipCtrl.h"

class CZRButton;
class CZREdit;
class QLabel;
class ZRGenericHandler;

class CZRRecordDetail : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 253;
  static constexpr int kMaxFields = 100;
  static constexpr int kFirstLabelId = 33022;
  static constexpr int kFirstValueId = 33023;

  // key 0: a new, empty record.
  CZRRecordDetail(ZRGenericHandler* table, const QString& captionWord, uint32_t key, QWidget* parent = nullptr);

  // 1 (OK) or 2 (Cancel).
  int DoModal();
  // The value text of a field after OK ("" past the last field).
  std::string GetFieldValue(int index) const;

  // What DoModal runs before showing and on OK (tests drive them directly).
  bool OnInitDialog();
  void OnOK();

 private:
  ZRGenericHandler* m_pTable;
  QString m_CaptionWord;
  uint32_t m_uKey;
  std::vector<QLabel*> m_Labels;
  std::vector<CZREdit*> m_Values;
  std::vector<std::string> m_Texts;
  CZRButton* m_pOk = nullptr;
  CZRButton* m_pCancel = nullptr;
  CZRToolTipCtrl m_ToolTip;
  bool m_bInitialized = false;
};
