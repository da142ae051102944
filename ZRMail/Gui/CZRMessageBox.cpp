// The skinned question and notice box (see CZRMessageBox.h).
#include "CZRMessageBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

namespace {

// Without a live application the profile comes from the program's identity, so string numbers can
// still be resolved.
const ZRProgramProfile& Profile() {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->Profile() : ZRProfileForIdentity();
}

}  // namespace

CZRMessageBox::CZRMessageBox(int stringId, int buttons, int defaultButton, QWidget* parent)
    : CZRMessageBox(ZRLoadString(Profile(), stringId), buttons, defaultButton, parent) {}

// The icon follows from the button set, and SetIcon can replace it until DoModal runs. Build only
// creates the widgets; text, icon and visible buttons are filled in by InitDialog.
CZRMessageBox::CZRMessageBox(const QString& text, int buttons, int defaultButton, QWidget* parent)
    : CZRDialog(kTemplate, parent),
      m_Text(text),
      m_iButtons(buttons),
      m_iDefault(defaultButton),
      m_Icon(buttons == kYesNo || buttons == kOkCancel ? ZRMessageIcon::Question : ZRMessageIcon::Information) {
  Build();
}

int CZRMessageBox::Error(const QString& text, QWidget* parent) {
  CZRMessageBox box(text, kOk, kIdOk, parent);
  // Set before DoModal, because both InitDialog and the Question handed to a responder read the
  // icon then.
  box.SetIcon(ZRMessageIcon::Error);
  return box.DoModal();
}

int CZRMessageBox::Error(int stringId, QWidget* parent) { return Error(ZRLoadString(Profile(), stringId), parent); }

int CZRMessageBox::Notice(const QString& text, QWidget* parent) {
  return CZRMessageBox(text, kOk, kIdOk, parent).DoModal();
}

// Creates all four buttons whatever the set is; InitDialog later shows the ones that belong to it.
void CZRMessageBox::Build() {
  m_pEdit = new QPlainTextEdit(this);
  ZRSetControlId(m_pEdit, 1051);
  m_pEdit->setReadOnly(true);
  m_pEdit->setFrameShape(QFrame::NoFrame);
  // Keeps the read-only text out of the focus order, so the keyboard stays with the buttons.
  m_pEdit->setFocusPolicy(Qt::NoFocus);
  m_pIcon = new QLabel(this);
  ZRSetControlId(m_pIcon, 1084);
  m_pYes = new CZRButton(QStringLiteral("&Yes"), this);
  ZRSetControlId(m_pYes, kIdYes);
  m_pNo = new CZRButton(QStringLiteral("&No"), this);
  ZRSetControlId(m_pNo, kIdNo);
  m_pCancel = new CZRButton(QStringLiteral("&Cancel"), this);
  ZRSetControlId(m_pCancel, kIdCancel);
  m_pOk = new CZRButton(QStringLiteral("&Ok"), this);
  ZRSetControlId(m_pOk, kIdOk);

  auto* top = new QHBoxLayout;
  top->addWidget(m_pIcon, 0, Qt::AlignTop);
  top->addWidget(m_pEdit, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (CZRButton* button : {m_pYes, m_pNo, m_pOk, m_pCancel}) {
    // With auto-default on, a button would become the default just by getting the focus. Off,
    // Enter keeps to the one MakeDefault chose.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(380, 160);

  // The number given to done is what exec returns, and so the answer of DoModal.
  connect(m_pYes, &QPushButton::clicked, this, [this] { done(kIdYes); });
  connect(m_pNo, &QPushButton::clicked, this, [this] { done(kIdNo); });
  connect(m_pOk, &QPushButton::clicked, this, [this] { done(kIdOk); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { done(kIdCancel); });
}

void CZRMessageBox::MakeDefault(CZRButton* button) {
  button->setDefault(true);
  button->setFocus(Qt::OtherFocusReason);
}

void CZRMessageBox::InitDialog() {
  setWindowTitle(ZRLoadString(Profile(), Profile().productNameString));
  m_pEdit->setPlainText(m_Text);
  QApplication::beep();
  QStyle::StandardPixmap icon = m_Icon == ZRMessageIcon::Error         ? QStyle::SP_MessageBoxCritical
                                : m_Icon == ZRMessageIcon::Information ? QStyle::SP_MessageBoxInformation
                                                                       : QStyle::SP_MessageBoxQuestion;
  m_pIcon->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
  // Every button starts hidden, disabled and not default, so one outside the set cannot be reached
  // by its mnemonic and a repeated DoModal starts afresh.
  for (CZRButton* button : {m_pYes, m_pNo, m_pCancel, m_pOk}) {
    button->hide();
    button->setEnabled(false);
    button->setDefault(false);
  }
  auto offer = [](CZRButton* button) {
    button->show();
    button->setEnabled(true);
  };
  // Buttons are offered before MakeDefault because a disabled widget does not accept the focus. A
  // default from outside the set, such as kIdOk here, makes neither button the default.
  if (m_iButtons == kYesNo) {
    offer(m_pYes);
    offer(m_pNo);
    if (m_iDefault == kIdYes) MakeDefault(m_pYes);
    if (m_iDefault == kIdNo) MakeDefault(m_pNo);
  } else if (m_iButtons == kOkCancel) {
    offer(m_pOk);
    offer(m_pCancel);
    if (m_iDefault == kIdOk) MakeDefault(m_pOk);
    if (m_iDefault == kIdCancel) MakeDefault(m_pCancel);
  } else {
    // The requested default is ignored here, as OK is the only choice.
    offer(m_pOk);
    MakeDefault(m_pOk);
  }
}

// QDialog's own reject would answer 0. This gives 2 even for a box with OK alone, so callers can
// tell Escape from a pressed OK.
void CZRMessageBox::reject() { done(kIdCancel); }

int CZRMessageBox::DoModal() {
  // Asked before InitDialog, so with a responder there is no beep and no window, and its answer is
  // returned unchanged.
  if (IZRMessageResponder* responder = ZRGuiSeams::Responder()) return responder->Answer(Question());
  InitDialog();
  return exec();
}
