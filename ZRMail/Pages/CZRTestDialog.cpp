// The load-test dialogs (see CZRTestDialog.h).
#include "CZRTestDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "CZRButton.h"
#include "ZRGuiText.h"

namespace {

int TemplateOf(ZRLoadTestKind kind) {
  switch (kind) {
    case ZRLoadTestKind::Pop3:
      return 201;
    case ZRLoadTestKind::Imap4:
      return 202;
    case ZRLoadTestKind::Smtp:
      return 203;
  }
  // Reached only by a value outside the three kinds, which then gets the POP3 template.
  return 201;
}

}  // namespace

CZRTestDialog::CZRTestDialog(ZRLoadTestKind kind, QWidget* parent)
    : CZRDialog(TemplateOf(kind), parent),
      m_pPanel(new ZRLoadTestPanel(kind, ZRLoadTestPanel::Form::Dialog, this)) {
  setWindowTitle(QString::fromUtf8(ZRLoadTestPanel::TitleOf(kind)));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
  auto* cancel = new CZRButton(QStringLiteral("Cancel"), this);
  ZRSetControlId(cancel, 2);
  m_pPanel->Buttons()->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, &CZRTestDialog::reject);
  // The panel's signal turns Cancel off for the length of a run and on again after it. Escape does
  // not go through the button, so reject() has its own check.
  connect(m_pPanel, &ZRLoadTestPanel::runningChanged, cancel, [cancel](bool running) { cancel->setEnabled(!running); });
  resize(560, 380);
  // Loading comes last, when the panel is laid out and its running signal is connected to Cancel.
  m_pPanel->Load();
}

CZRTestDialog::~CZRTestDialog() = default;

void CZRTestDialog::reject() {
  if (IsRunning()) return;  // a run ends before the dialog does
  CZRDialog::reject();
}

void CZRTestDialog::closeEvent(QCloseEvent* event) {
  // An ignored close event leaves the window open. The test comes before the base class sees the
  // event, so nothing is torn down during a run.
  if (IsRunning()) {
    event->ignore();
    return;
  }
  CZRDialog::closeEvent(event);
}
