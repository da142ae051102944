// The console's load-test views (see CZRTestView.h).
#include "CZRTestView.h"

#include <QVBoxLayout>

namespace {

int FormOf(ZRLoadTestKind kind) {
  switch (kind) {
    case ZRLoadTestKind::Pop3:
      return CZRTestPop3View::kForm;
    case ZRLoadTestKind::Imap4:
      return CZRTestImap4View::kForm;
    case ZRLoadTestKind::Smtp:
      return CZRTestSmtpView::kForm;
  }
  return CZRTestPop3View::kForm;
}

}  // namespace

CZRTestView::CZRTestView(ZRLoadTestKind kind, QWidget* parent)
    : CZRFormView(FormOf(kind), parent),
      m_pPanel(new ZRLoadTestPanel(kind, ZRLoadTestPanel::Form::Console, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
  layout->addStretch(1);
  connect(m_pPanel, &ZRLoadTestPanel::runningChanged, this, &CZRFormView::busyChanged);
}

void CZRTestView::OnUpdate() {
  if (!IsInitialised()) {
    m_pPanel->Load();
    SetInitialised(true);
  }
  SetViewTitle(QString::fromUtf8(ZRLoadTestPanel::TitleOf(m_pPanel->Kind())));
}
