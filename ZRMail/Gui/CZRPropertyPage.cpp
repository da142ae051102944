// The base of the configuration sheet's pages (see CZRPropertyPage.h).
#include "CZRPropertyPage.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>

#include "CZRApplication.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "ZRTableWrite.h"
#include "ZRGenericHandler.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZROpenUrl.h"
#include "ZRSkinPaint.h"
#include "ZRSys.h"

// Carries a configuration page from its first show to its apply. The first show initialises the
// page, the ready flag holds back modified marks until its controls are filled, and apply hands
// over to the derived page. A choice in the page menu goes through the virtual OnCommand, so an
// override sees it too. Field edits form a chain in which each placement starts from the rectangle
// the one before it left.
const char* const kZRMakerSite = "https://www.quillmere.invalid/";

std::string ZRHelpIndexPath() {
  CZRApplication* app = CZRApplication::Instance();
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  return zr::sys::JoinPath(ZRGuiProgramDirectory(), std::string("Help/") + profile.programName + "/index.html");
}

CZRPropertyPage::CZRPropertyPage(int templateId, QWidget* parent)
    : QWidget(parent), m_ToolTip(this), m_iTemplateId(templateId) {
  if (templateId) ZRSetDialogId(this, templateId);
}

// The page owns the last popup menu, which ShowSystemMenu creates without a parent; the pointer is
// still null when no menu was shown.
CZRPropertyPage::~CZRPropertyPage() { delete m_pMenu; }

bool CZRPropertyPage::SetPageModified(bool modified) {
  bool previous = m_bModified;
  if (!m_bReady) return previous;
  m_bModified = modified;
  // Emitted on each call once the page is ready, even when the flag keeps its value, so a receiver
  // must accept repeats.
  Q_EMIT pageModified(modified);
  return previous;
}

void CZRPropertyPage::EnsureInitialized() {
  if (m_bInitialized) return;
  // Set before OnInitDialog runs, so a nested call from there returns at once instead of
  // initialising twice.
  m_bInitialized = true;
  OnInitDialog();
}

bool CZRPropertyPage::OnInitDialog() {
  LoadValuesOnPage();
  return true;
}

bool CZRPropertyPage::OnApply() { return ApplyChangeOnPage(); }

// Does not mark the page ready: a page that keeps this empty loader has to call MarkPageReady
// itself, or SetPageModified ignores its edits.
void CZRPropertyPage::LoadValuesOnPage() {}

bool CZRPropertyPage::OnCommand(int command) {
  // The top-level window that holds the page, so the window commands act on that and not on the
  // page widget.
  QWidget* frame = window();
  switch (command) {
    case kCmdHelp:
      OpenHelp(this);
      return true;
    case kCmdSite:
      OpenMakerSite(this);
      return true;
    case kCmdRestore:
      frame->showNormal();
      frame->raise();
      frame->activateWindow();
      return true;
    case kCmdMove:
      // The handle is null until the native window exists; the command still counts as handled
      // then.
      if (frame->windowHandle()) frame->windowHandle()->startSystemMove();
      return true;
    case kCmdMinimize:
      frame->showMinimized();
      return true;
    case kCmdMaximize:
      frame->showMaximized();
      return true;
    case kCmdClose:
      frame->close();
      return true;
    default:
      return false;
  }
}

void CZRPropertyPage::OpenHelp(QWidget* owner) { ZROpenUrl(QUrl::fromLocalFile(ZRQ(ZRHelpIndexPath())), owner); }

void CZRPropertyPage::OpenMakerSite(QWidget* owner) { ZROpenUrl(QUrl(QString::fromLatin1(kZRMakerSite)), owner); }

void CZRPropertyPage::SetupToolTips() {
  m_ToolTip.Create(this);
  m_ToolTip.SetMaxTipWidth(kTipWidth);
  m_ToolTip.SetDelayTime(kTipDelayMs);
  m_ToolTip.Activate(true);
}

void CZRPropertyPage::AddToolTip(QWidget* tool, int stringId) {
  CZRApplication* app = CZRApplication::Instance();
  QString text = ZRLoadString(app ? app->Profile() : ZRProfileForIdentity(), stringId);
  if (tool && !text.isEmpty()) m_ToolTip.AddTool(tool, text);
}

void CZRPropertyPage::ShowWriteFailure(const std::string& file) {
  ZRShowWriteFailure(file, QStringLiteral("on the Page"), this);
}

// --- field layout ---------------------------------------------------------------------------

void CZRPropertyPage::RememberListRect(QWidget* list) {
  if (!list) return;
  // Stored in page coordinates, so the list may sit in a nested container as long as the page is
  // its ancestor. Call this again after the list moves or changes size.
  m_ListRect = QRect(list->mapTo(this, QPoint(0, 0)), list->size());
}

void CZRPropertyPage::PlaceFirstField(QWidget* field, int width) {
  if (!field) return;
  // QRect's bottom() is the last row inside the list, hence the + 1. A list at (10, 20) of 300 by
  // 100 ends at row 119, so the field starts at (11, 124); width 80 makes it 79 wide, columns 11
  // to 89.
  QRect rect(m_ListRect.left() + 1, m_ListRect.bottom() + 1 + kFieldGap, width > 1 ? width - 1 : 1, kFieldHeight);
  // setGeometry counts from the field's own parent, so the page rectangle is mapped into that
  // parent first.
  field->setGeometry(QRect(field->parentWidget() ? field->parentWidget()->mapFrom(this, rect.topLeft())
                                                 : rect.topLeft(),
                           rect.size()));
  m_LastField = rect;
}

void CZRPropertyPage::PlaceNextField(QWidget* field, int width) {
  if (!field) return;
  // One column stays free between fields, which keeps them in step with the table columns: after a
  // field ending at 89 the next starts at 91, 80 right of the one before.
  QRect rect(m_LastField.right() + 2, m_LastField.top(), width > 1 ? width - 1 : 1, kFieldHeight);
  field->setGeometry(QRect(field->parentWidget() ? field->parentWidget()->mapFrom(this, rect.topLeft())
                                                 : rect.topLeft(),
                           rect.size()));
  m_LastField = rect;
}

void CZRPropertyPage::PlaceFirstFieldForColumn(QWidget* field, ZRGenericHandler* table, int column) {
  // Without a table the width is 0, which PlaceFirstField turns into a field 1 pixel wide.
  PlaceFirstField(field, table ? table->GetColumnWidth(column) : 0);
}

void CZRPropertyPage::PlaceNextFieldForColumn(QWidget* field, ZRGenericHandler* table, int column) {
  PlaceNextField(field, table ? table->GetColumnWidth(column) : 0);
}

// --- events ----------------------------------------------------------------------------------

void CZRPropertyPage::showEvent(QShowEvent* event) {
  EnsureInitialized();
  // Comes after the initialisation so that controls made in OnInitDialog are coloured too.
  ZRApplyCtlColorToChildren(this, &ZRCtlColor);
  QWidget::showEvent(event);
}

void CZRPropertyPage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  painter.end();
  QWidget::paintEvent(event);
}

void CZRPropertyPage::contextMenuEvent(QContextMenuEvent* event) { ShowSystemMenu(event->globalPos()); }

void CZRPropertyPage::ShowSystemMenu(const QPoint& globalPoint) {
  if (!rect().contains(mapFromGlobal(globalPoint))) return;
  delete m_pMenu;
  // Stored before loading, so that an early return below leaves the menu owned by the page.
  m_pMenu = new CZRMenuOwnerDraw;
  if (!m_pMenu->LoadMenu(kSystemMenu) || !m_pMenu->SelectSubMenu(0)) return;
  CZRApplication* app = CZRApplication::Instance();
  if (app) m_pMenu->SetMenuItemBitmaps(kCmdClose, CZRMenuOwnerDraw::kByCommand, &app->m_BmpDelete, &app->m_BmpDelete);
  m_pMenu->EnableMenuItem(kCmdMaximize, CZRMenuOwnerDraw::kGrayed);
  // The choice comes back as the result; 0 or less runs nothing.
  int command = m_pMenu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, globalPoint.x(), globalPoint.y(), this);
  if (command > 0) OnCommand(command);
}
