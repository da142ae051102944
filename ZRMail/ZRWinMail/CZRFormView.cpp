// The console's view base (see CZRFormView.h).
#include "CZRFormView.h"

#include <QPainter>

#include "CZRApplication.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiText.h"
#include "ZRSkinPaint.h"
#include "ZRTableWrite.h"
#include "ZRUpdateCheck.h"

CZRFormView::CZRFormView(int formId, QWidget* parent) : QWidget(parent), m_iFormId(formId) {
  ZRSetDialogId(this, formId);
}

// The base owns the menu a derived view puts in m_pMenu; deleting null is harmless when there is
// none.
CZRFormView::~CZRFormView() { delete m_pMenu; }

// Returns the flag as it was before the call, even when the change is ignored. The signal goes out
// only on a real change, so setting the same value twice emits once.
bool CZRFormView::SetModified(bool modified) {
  bool previous = m_bModified;
  if (!m_bInitialised) return previous;
  m_bModified = modified;
  if (previous != modified) Q_EMIT modifiedChanged(modified);
  return previous;
}

void CZRFormView::SetViewTitle(const QString& what) {
  if (!m_pDocument) return;
  QString product;
  // Without an application the product stays empty and the title starts with " - ".
  if (CZRApplication* app = CZRApplication::Instance()) product = ZRLoadString(app->Profile(), 101);
  m_pDocument->SetTitle(QStringLiteral("%1 - %2 - %3").arg(product, kZRProductVersion, what));
}

bool CZRFormView::OnCommand(int) { return false; }

// A view with something to load or write has to override this and answer for both commands itself;
// passing them on to this base disables them.
CZRFormView::CommandState CZRFormView::GetCommandState(int command) const {
  // Load and Write belong to the views that have something to load and write.
  if (command == kCmdLoad || command == kCmdWrite) return CommandState::Disabled;
  return CommandState::Unknown;
}

// Has to run before the first AddToolTip, which adds to the control created here.
void CZRFormView::SetupToolTips() {
  m_ToolTip.Create(this);
  m_ToolTip.SetMaxTipWidth(kTipWidth);
  m_ToolTip.SetDelayTime(kTipDelayMs);
  m_ToolTip.Activate(true);
}

// A null tool or an empty text adds nothing, so callers can pass the result of a control search
// directly.
void CZRFormView::AddToolTip(QWidget* tool, int stringId) {
  CZRApplication* app = CZRApplication::Instance();
  QString text = app ? ZRLoadString(app->Profile(), stringId) : QString();
  if (tool && !text.isEmpty()) m_ToolTip.AddTool(tool, text);
}

// The box is modal and write runs before this returns, so the callback may capture the caller's
// locals. The modified flag is not cleared here, whatever the answer; that is left to write.
void CZRFormView::AskSaveOnLeave(const std::function<void()>& write) {
  if (!IsModified()) return;
  CZRMessageBox box(QString::fromLatin1(kSaveQuestion), CZRMessageBox::kYesNo, CZRMessageBox::kIdYes, this);
  if (box.DoModal() == CZRMessageBox::kIdYes) write();
}

void CZRFormView::ShowWriteFailure(const std::string& file) {
  ZRShowWriteFailure(file, QStringLiteral("in the View"), this);
}

void CZRFormView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  // Qt allows one active painter per widget, so this one ends before the base handler runs.
  painter.end();
  QWidget::paintEvent(event);
}
