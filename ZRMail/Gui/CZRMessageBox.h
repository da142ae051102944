// CZRMessageBox: the skinned question and notice box that every dialog,
// page and view of both desktop programs uses (dialog 160).
//
// The box shows its text in a read-only edit (1051), an icon (1084) and,
// by the button set, Yes (6) and No (7) for set 4, OK (1) and Cancel (2)
// for set 1, OK alone for any other set. The icon says what the box is: a
// question (sets 4 and 1, unless told otherwise), a notice (OK alone), or
// an error (Error, and every box the caller marks so: a failure or a
// refusal). Every box and window of both programs spells the button "OK". The default button
// (6 or 7 with set 4, 1 or 2 with set 1; OK for any other set) has the
// focus, so Enter answers it. Each button ends the box with its number;
// closing the window (or Escape) answers 2. The caption is the program's
// name string (the profile's product-name string).
//
// When a responder is in place (ZRGuiSeams::SetResponder), DoModal asks it
// instead of showing anything: tests answer and record every question.
// GUI thread only.
#pragma once

#include <QString>

#include "CZRDialog.h"
#include "ZRGuiSeams.h"

class QLabel;
class QPlainTextEdit;
class CZRButton;

class CZRMessageBox : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 160;
  enum Button { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };
  enum ButtonSet { kOk = 0, kOkCancel = 1, kYesNo = 4 };

  // The text from the program's string table ("" when the number has none).
  CZRMessageBox(int stringId, int buttons, int defaultButton, QWidget* parent = nullptr);
  CZRMessageBox(const QString& text, int buttons, int defaultButton, QWidget* parent = nullptr);

  // A failure or refusal: OK alone, the error icon.
  static int Error(const QString& text, QWidget* parent = nullptr);
  static int Error(int stringId, QWidget* parent = nullptr);
  // A notice: OK alone, the information icon.
  static int Notice(const QString& text, QWidget* parent = nullptr);

  void SetIcon(ZRMessageIcon icon) { m_Icon = icon; }
  ZRMessageIcon Icon() const { return m_Icon; }

  // The number of the button pressed: 6, 7, 1 or 2.
  int DoModal();
  ZRMessageQuestion Question() const { return {m_Text, m_iButtons, m_iDefault, m_Icon}; }

 protected:
  // Sets caption, text, icon and buttons (OnInitDialog); DoModal runs it.
  void InitDialog();
  void reject() override;

 private:
  void Build();
  void MakeDefault(CZRButton* button);

  QString m_Text;
  int m_iButtons;
  int m_iDefault;
  ZRMessageIcon m_Icon;
  QPlainTextEdit* m_pEdit = nullptr;
  CZRButton* m_pYes = nullptr;
  CZRButton* m_pNo = nullptr;
  QLabel* m_pIcon = nullptr;
  CZRButton* m_pCancel = nullptr;
  CZRButton* m_pOk = nullptr;
};
