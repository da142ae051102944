// The configuration tool's property sheet (see CZRSheet.h).
#include "CZRSheet.h"

#include <QCloseEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "CZRButton.h"
#include "CZRButtonOwnerDrawn.h"
#include "CZRMailApp.h"
#include "CZRMessageBox.h"
#include "CZRPages.h"
#include "CZRPropertyPage.h"
#include "CZRSettingsPage.h"
#include "CZRSplashDialog.h"
#include "CZRWebInfo.h"
#include "ZRGuiResources.h"
#include "ZRGuiText.h"

namespace {

template <class Page>
CZRPropertyPage* Make() {
  return new Page;
}

// Accelerator table 192: key, command.
struct Accelerator {
  QKeySequence key;
  int command;
};

const std::vector<Accelerator>& Accelerators() {
  static const std::vector<Accelerator> rows = {
      {QKeySequence(Qt::CTRL | Qt::Key_N), 32775},
      {QKeySequence(Qt::CTRL | Qt::Key_E), 32776},
      {QKeySequence(Qt::SHIFT | Qt::Key_Insert), 175},
      {QKeySequence(Qt::SHIFT | Qt::Key_Delete), 200},
      {QKeySequence(Qt::Key_F2), 32787},
      {QKeySequence(Qt::SHIFT | Qt::Key_F2), 174},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), 178},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), 177},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), 176},
      {QKeySequence(Qt::CTRL | Qt::Key_A), 195},
      {QKeySequence(Qt::CTRL | Qt::Key_U), 196},
      {QKeySequence(Qt::CTRL | Qt::Key_F1), 57560},
      {QKeySequence(Qt::ALT | Qt::Key_F4), 191},
  };
  return rows;
}

// Tab order: the first seven pages, the user pages by "New User
// Management", then the rest.
const int kFirstTabs[] = {129, 133, 130, 131, 161, 166, 132};
const int kLastTabs[] = {137, 142, 139, 141, 167, 143, 144, 145, 138, 168, 169, 170, 9, 100, 140};

std::vector<int> UserTabs(int newUserManagement) {
  if (newUserManagement == 1) return {165};
  if (newUserManagement == 2) return {134, 135, 136, 165};
  return {134, 135, 136};
}

}  // namespace

const std::vector<CZRSheet::PageRow>& CZRSheet::PageTable() {
  static const std::vector<PageRow> rows = {
      {129, "General", Make<CZRPage01>},
      {133, "Smtp Settings Page 1", Make<CZRPage02A>},
      {130, "Smtp Settings Page 2", Make<CZRPage02B>},
      {131, "Pop3 Settings", Make<CZRPage03>},
      {161, "Other Settings 1", Make<CZRPage03B>},
      {166, "Other Settings 2", Make<CZRPage03C>},
      {132, "Rules Settings", Make<CZRPage04>},
      {134, "Smtp Users", Make<CZRPage05>},
      {135, "Pop3 Users", Make<CZRPage06>},
      {136, "Pop3 Retriever", Make<CZRPage07>},
      {137, "Friends Settings", Make<CZRPage081>},
      {142, "Spam Settings", Make<CZRPage082>},
      {139, "Hostnames Allowed Settings", Make<CZRPage08A>},
      {141, "Hostnames Denied Settings", Make<CZRPage08B>},
      {167, "Domains Names", Make<CZRPage08C>},
      {138, "Base 64 Decoding Tool", Make<CZRPage09>},
      {143, "Spammers Addresses", Make<CZRPage0A>},
      {144, "Distribution Lists and E/Mail Aliases", Make<CZRPage0B>},
      {145, "Whois Internet Ranges", Make<CZRPage0C>},
      {165, "Users Settings", Make<CZRPage0D>},
      {168, "Headers After", Make<CZRPage10A>},
      {169, "Headers Before", Make<CZRPage10B>},
      {170, "Dispatching Rules", Make<CZRPage10C>},
      {100, "About ZRMail", Make<CZRAbout>},
      {140, "Web Information", Make<CZRWebInfo>},
      {9, "Who Is Information", Make<CZRWhoIsSearch>},
  };
  return rows;
}

CZRSheet::CZRSheet(int newUserManagement, bool modeless, QWidget* parent)
    : CZRDialog(0, parent), m_bModeless(modeless) {
  setObjectName(QStringLiteral("ZRSheet"));
  CZRApplication* app = CZRApplication::Instance();
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  setWindowTitle(ZRLoadString(profile, profile.productNameString));
  setWindowIcon(QIcon(ZRLoadBitmap(profile, kWindowIcon)));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
  for (const PageRow& row : PageTable()) {
    CZRPropertyPage* page = row.make();
    page->setWindowTitle(QString::fromUtf8(row.caption));
    connect(page, &CZRPropertyPage::pageModified, this, [this](bool modified) {
      if (modified) SetPending(true);
      UpdatePending();
    });
    m_Pages.push_back(page);
  }
  auto* layout = new QVBoxLayout(this);
  m_pTabs = new QTabWidget(this);
  ZRSetControlId(m_pTabs, kTabControlId);
  m_pTabs->tabBar()->setUsesScrollButtons(true);
  if (app && app->Skinned(&CZRApplication::m_iColoredTabCtrl)) m_pTabs->tabBar()->setProperty("zrSkinned", true);
  layout->addWidget(m_pTabs, 1);
  BuildTabs(newUserManagement);
  BuildButtons();
  BuildAccelerators();
  if (m_bModeless) BuildTray();
  connect(m_pTabs, &QTabWidget::currentChanged, this, [this] {
    if (CZRPropertyPage* page = CurrentPage()) page->OnSetActive();
  });
  // The size the pages were laid out for, within the screen.
  QSize size(860, 620);
  if (QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
}

CZRSheet::~CZRSheet() {
  // Pages without a tab have no parent.
  for (CZRPropertyPage* page : m_Pages)
    if (!page->parent()) delete page;
}

void CZRSheet::BuildTabs(int newUserManagement) {
  std::vector<int> order(std::begin(kFirstTabs), std::end(kFirstTabs));
  for (int id : UserTabs(newUserManagement)) order.push_back(id);
  order.insert(order.end(), std::begin(kLastTabs), std::end(kLastTabs));
  for (int id : order) {
    CZRPropertyPage* page = Page(id);
    if (!page) continue;
    // A page taller or wider than the screen scrolls inside its tab: the
    // sheet itself fits a small screen (800x600) whole.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    m_pTabs->addTab(scroll, page->windowTitle());
  }
}

QWidget* CZRSheet::TabOf(CZRPropertyPage* page) const {
  for (int i = 0; page && i < m_pTabs->count(); ++i) {
    auto* scroll = qobject_cast<QScrollArea*>(m_pTabs->widget(i));
    if (scroll && scroll->widget() == page) return scroll;
  }
  return nullptr;
}

void CZRSheet::BuildButtons() {
  CZRApplication* app = CZRApplication::Instance();
  bool skinned = app && app->Skinned(&CZRApplication::m_iColoredApply);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  m_pOk = new CZRButton(QStringLiteral("OK"), this);
  m_pCancel = new CZRButton(QStringLiteral("Cancel"), this);
  m_pHelp = new CZRButton(QStringLiteral("Help"), this);
  auto* apply = new CZRButtonOwnerDrawn(this);
  apply->setText(QStringLiteral("&Apply"));
  m_pApply = apply;
  const int ids[] = {1, 2, kHelpId, kApplyId};
  CZRButton* buttons[] = {m_pOk, m_pCancel, m_pHelp, m_pApply};
  for (int i = 0; i < 4; ++i) {
    ZRSetControlId(buttons[i], ids[i]);
    if (!skinned) buttons[i]->SetBitmapIds(0, 0, 0, 0, false, false);
    row->addWidget(buttons[i]);
  }
  m_pOk->setDefault(true);
  m_pApply->setEnabled(false);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  connect(m_pOk, &QPushButton::clicked, this, &CZRSheet::accept);
  connect(m_pCancel, &QPushButton::clicked, this, &CZRSheet::reject);
  connect(m_pHelp, &QPushButton::clicked, this, [this] { CZRPropertyPage::OpenHelp(this); });
  connect(m_pApply, &QPushButton::clicked, this, [this] { OnApplyButton(); });
}

void CZRSheet::BuildAccelerators() {
  for (const Accelerator& row : Accelerators()) {
    auto* shortcut = new QShortcut(row.key, this);
    shortcut->setContext(Qt::WindowShortcut);
    int command = row.command;
    connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
  }
}

void CZRSheet::BuildTray() {
  CZRApplication* app = CZRApplication::Instance();
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  m_pTrayMenu = new QMenu(this);
  const struct {
    const char* text;
    int command;
  } items[] = {{"&Restore", kScRestore}, {"Mi&nimize", kScMinimize}, {"&Close", kScClose}};
  for (const auto& item : items) {
    QAction* action = m_pTrayMenu->addAction(QString::fromUtf8(item.text));
    action->setData(item.command);
    int command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
  }
  m_pTray = new QSystemTrayIcon(QIcon(ZRLoadBitmap(profile, kTrayIcon)), this);
  m_pTray->setToolTip(ZRLoadString(profile, profile.productNameString).left(127));
  m_pTray->setContextMenu(m_pTrayMenu);
  connect(m_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) OnCommand(kScRestore);
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) m_pTray->show();
}

QStringList CZRSheet::TabCaptions() const {
  QStringList captions;
  for (int i = 0; i < m_pTabs->count(); ++i) captions << m_pTabs->tabText(i);
  return captions;
}

CZRPropertyPage* CZRSheet::Page(int templateId) const {
  for (CZRPropertyPage* page : m_Pages)
    if (page->TemplateId() == templateId) return page;
  return nullptr;
}

CZRPropertyPage* CZRSheet::CurrentPage() const {
  auto* scroll = qobject_cast<QScrollArea*>(m_pTabs->currentWidget());
  return scroll ? qobject_cast<CZRPropertyPage*>(scroll->widget()) : nullptr;
}

bool CZRSheet::SetCurrentPage(int templateId) {
  CZRPropertyPage* page = Page(templateId);
  int index = page ? m_pTabs->indexOf(TabOf(page)) : -1;
  if (index < 0) return false;
  m_pTabs->setCurrentIndex(index);
  page->EnsureInitialized();
  return true;
}

void CZRSheet::SetPending(bool pending) {
  m_bPending = pending;
  UpdatePending();
}

bool CZRSheet::AnyPageModified() const {
  for (CZRPropertyPage* page : m_Pages)
    if (page->IsPageModified()) return true;
  return false;
}

void CZRSheet::UpdatePending() { m_pApply->setEnabled(AnyPageModified()); }

bool CZRSheet::ApplyPages() {
  bool ok = true;
  for (CZRPropertyPage* page : m_Pages)
    if (page->IsInitialized() && !page->OnApply()) ok = false;
  SetPending(AnyPageModified());
  return ok;
}

void CZRSheet::OnApplyButton() {
  if (!AnyPageModified()) return;
  // What was written takes effect when the services start again: offered
  // as after the apply-all question's Yes (the person asked to apply).
  ZRServiceFiles before = ZRServiceFiles::Take();
  if (!ApplyPages()) return;
  // Only a write of a file the services read is worth a restart.
  if (CZRMailApp* app = CZRMailApp::Instance()) app->OfferRestart(before);
}

bool CZRSheet::OnCommand(int command) {
  if (CZRPropertyPage* page = CurrentPage())
    if (page->OnCommand(command)) return true;
  switch (command) {
    case kScMinimize:
      if (m_bModeless) HideToTray();
      else showMinimized();
      return true;
    case kScRestore:
      showNormal();
      raise();
      activateWindow();
      return true;
    case kScClose:
      if (!m_bModeless) {
        close();
        return true;
      }
      if (CZRMailApp* app = CZRMailApp::Instance())
        if (app->ApplyAllChanges() == 2) return true;
      return OnCommand(kReallyClose);
    case kReallyClose:
      m_bReallyClosing = true;
      if (m_pTray) m_pTray->hide();
      done(QDialog::Rejected);
      close();
      return true;
    case CZRPropertyPage::kCmdHelp:
      CZRPropertyPage::OpenHelp(this);
      return true;
    default:
      return false;
  }
}

bool CZRSheet::AskBeforeClosing() {
  CZRMailApp* app = CZRMailApp::Instance();
  return !app || app->ApplyAllChanges() != 2;
}

void CZRSheet::accept() {
  if (m_bModeless) {
    OnCommand(kScClose);
    return;
  }
  if (!AskBeforeClosing()) return;
  m_bReallyClosing = true;
  CZRDialog::accept();
}

void CZRSheet::reject() {
  if (m_bModeless) {
    OnCommand(kScClose);
    return;
  }
  if (!AskBeforeClosing()) return;
  m_bReallyClosing = true;
  CZRDialog::reject();
}

void CZRSheet::HideToTray() {
  if (m_pTray && QSystemTrayIcon::isSystemTrayAvailable()) hide();
  else showMinimized();
}

void CZRSheet::closeEvent(QCloseEvent* event) {
  if (m_bReallyClosing) {
    event->accept();
    return;
  }
  event->ignore();
  if (m_bModeless) {
    HideToTray();
    return;
  }
  reject();
}

void CZRSheet::changeEvent(QEvent* event) {
  CZRDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && m_bModeless && (windowState() & Qt::WindowMinimized) && m_pTray &&
      QSystemTrayIcon::isSystemTrayAvailable())
    hide();
}

void CZRSheet::showEvent(QShowEvent* event) {
  CZRDialog::showEvent(event);
  // The splash shows once per process.
  static bool splashShown = false;
  if (!splashShown) {
    splashShown = true;
    CZRSplashDialog::Show(this);
  }
  if (CZRPropertyPage* page = CurrentPage()) page->EnsureInitialized();
  // Fitted now, and again as the window manager frames and places it (its
  // frame is known only from then on: moveEvent, resizeEvent).
  m_bFitPending = true;
  QTimer::singleShot(0, this, [this] { FitScreen(); });
  // A settings file that cannot be read is said once, over the sheet.
  if (!m_bToldUnreadable) {
    m_bToldUnreadable = true;
    QString text = CZRSettingsPage::UnreadableFilesText();
    if (!text.isEmpty()) QTimer::singleShot(0, this, [this, text] { CZRMessageBox::Error(text, this); });
  }
}

void CZRSheet::moveEvent(QMoveEvent* event) {
  CZRDialog::moveEvent(event);
  if (m_bFitPending) FitScreen();
}

void CZRSheet::resizeEvent(QResizeEvent* event) {
  CZRDialog::resizeEvent(event);
  if (m_bFitPending) FitScreen();
}

void CZRSheet::FitScreen() {
  QScreen* screen = this->screen();
  if (!isVisible() || !screen || isMaximized() || isFullScreen()) return;
  QRect room = screen->availableGeometry();
  QRect frame = frameGeometry();
  // Once a frame is around the sheet, this fit is the last: where the person
  // moves it afterwards is theirs (without a window manager nobody does).
  if (frame != geometry()) m_bFitPending = false;
  if (room.contains(frame)) return;
  // The frame (title bar, borders) counts: the sheet's own size is what the
  // screen leaves once the frame is around it, so its button row stays on
  // the screen (the pages scroll inside their tabs).
  QSize decoration = frame.size() - size();
  resize(size().boundedTo(room.size() - decoration).expandedTo(minimumSize()));
  QRect placed = frameGeometry();
  int x = std::clamp(placed.x(), room.left(), std::max(room.left(), room.right() + 1 - placed.width()));
  int y = std::clamp(placed.y(), room.top(), std::max(room.top(), room.bottom() + 1 - placed.height()));
  move(x, y);
}
