// The console's main window (see CMainFrame.h).
#include "CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <vector>

#include "CZRColorDialog.h"
#include "CZRFormView.h"
#include "CZRMainDialogBar.h"
#include "CZRWinMailApp.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiText.h"
#include "ZRMenuResource.h"
#include "ZRSkinPaint.h"
#include "ZRWinMailTranslator.h"
#include "ZRWinMailViews.h"

namespace {

// The names under which RecordPlacement writes and PlaceWindow reads the settings; with a changed
// text, values stored before are no longer found.
constexpr const char* kPositionX = "ZRWinMail - Position x";
constexpr const char* kPositionY = "ZRWinMail - Position y";
constexpr const char* kSizeCx = "ZRWinMail - Size cx";
constexpr const char* kSizeCy = "ZRWinMail - Size cy";
constexpr const char* kIconic = "ZRWinMail - Iconic";
constexpr const char* kZoomed = "ZRWinMail - Zoomed";

// Accelerator table 128.
struct Accelerator {
  QKeySequence keys;
  int command;
};

// The commands go straight to OnCommand through MakeShortcuts. Two key combinations may share one
// command, as the two for undo do.
const std::vector<Accelerator>& Accelerators() {
  static const std::vector<Accelerator> table = {
      {QKeySequence(Qt::CTRL | Qt::Key_N), 32826},
      {QKeySequence(Qt::CTRL | Qt::Key_E), 32828},
      {QKeySequence(Qt::CTRL | Qt::Key_C), CMainFrame::kCmdCopy},
      {QKeySequence(Qt::CTRL | Qt::Key_X), CMainFrame::kCmdCut},
      {QKeySequence(Qt::CTRL | Qt::Key_V), CMainFrame::kCmdPaste},
      {QKeySequence(Qt::CTRL | Qt::Key_Z), CMainFrame::kCmdUndo},
      {QKeySequence(Qt::ALT | Qt::Key_Backspace), CMainFrame::kCmdUndo},
      {QKeySequence(Qt::SHIFT | Qt::Key_Insert), 197},
      {QKeySequence(Qt::SHIFT | Qt::Key_Delete), 137},
      {QKeySequence(Qt::SHIFT | Qt::Key_F2), 201},
      {QKeySequence(Qt::Key_F2), 220},
      {QKeySequence(Qt::CTRL | Qt::Key_L), 165},
      {QKeySequence(Qt::CTRL | Qt::Key_S), 168},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), 198},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), 200},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), 199},
      {QKeySequence(Qt::Key_F6), CMainFrame::kCmdNextPane},
      {QKeySequence(Qt::SHIFT | Qt::Key_F6), CMainFrame::kCmdPreviousPane},
      {QKeySequence(Qt::CTRL | Qt::Key_A), 32831},
      {QKeySequence(Qt::CTRL | Qt::Key_U), 32832},
  };
  return table;
}

// Tool bar 128, left to right (0: a separator), with the pictures the
// platform's style offers for them.
struct ToolButton {
  int command;
  QStyle::StandardPixmap picture;
};
constexpr ToolButton kToolBar[] = {
    {165, QStyle::SP_DialogOpenButton},
    {168, QStyle::SP_DialogSaveButton},
    {0, QStyle::SP_CustomBase},
    {CMainFrame::kCmdCut, QStyle::SP_TrashIcon},
    {CMainFrame::kCmdCopy, QStyle::SP_FileIcon},
    {CMainFrame::kCmdPaste, QStyle::SP_FileDialogNewFolder},
    {0, QStyle::SP_CustomBase},
    {CMainFrame::kCmdPrint, QStyle::SP_DriveFDIcon},
    {0, QStyle::SP_CustomBase},
    {CMainFrame::kGeneralView, QStyle::SP_ComputerIcon},
    {178, QStyle::SP_DirHomeIcon},
    {158, QStyle::SP_FileDialogDetailedView},
    {0, QStyle::SP_CustomBase},
    {177, QStyle::SP_DriveNetIcon},
    {0, QStyle::SP_CustomBase},
    {CMainFrame::kCmdAbout, QStyle::SP_MessageBoxInformation},
};

// Looks the text up at the moment of the call and gives it back unchanged when there is no
// translation, so a menu must be rebuilt to change its language.
QString Translated(const char* text) { return QCoreApplication::translate(ZRWinMailTranslator::kContext, text); }

// The commands that are off while m_iNewUserManagement is 1. OnCommand refuses them and
// UpdateCommandStates greys them, both by this test.
bool IsUserTableCommand(int command) { return command == 148 || command == 149 || command == 150; }

}  // namespace

// The bars are built before the first view, so the command states can be updated while some
// members are not set yet. The handlers therefore test m_pView, and UpdateCommandStates tests
// m_pToolBar.
CMainFrame::CMainFrame(CZRWinMailDoc* document, QWidget* parent) : QMainWindow(parent), m_pDocument(document) {
  setObjectName(QStringLiteral("ZRWinMailFrame"));
  PlaceWindow();
  connect(m_pDocument, &CZRWinMailDoc::titleChanged, this,
          [this](const QString& title) { setWindowTitle(title + QStringLiteral(" - ZRWinMail")); });
  RebuildMenu();
  MakeToolBar();
  m_pSearchToolBar = addToolBar(QStringLiteral("Search"));
  m_pSearchToolBar->setObjectName(QStringLiteral("c%1").arg(0xE805));
  m_pSearchBar = new CZRMainDialogBar(m_pSearchToolBar);
  m_pSearchToolBar->addWidget(m_pSearchBar);
  connect(m_pSearchBar, &CZRMainDialogBar::command, this, [this](int id) {
    if (m_pView) m_pView->OnCommand(id);
  });
  MakeStatusBar();
  MakeShortcuts();
  // Undo, cut, copy and paste depend on which widget has the focus, so the states are worked out
  // again at each focus change.
  connect(qApp, &QApplication::focusChanged, this, [this] { UpdateCommandStates(); });
  setWindowTitle(m_pDocument->GetTitle() + QStringLiteral(" - ZRWinMail"));
  // The first view goes to ShowView directly, because SwitchView does nothing without a current
  // view to leave.
  ShowView(ZRCreateView(kGeneralView, this), kGeneralView);
}

CMainFrame::~CMainFrame() {
  // The views die in the base's destructor and move the focus: this frame
  // is no longer there to update its commands.
  disconnect(qApp, nullptr, this, nullptr);
}

// --- placement --------------------------------------------------------------------------

void CMainFrame::PlaceWindow() {
  CZRApplication* app = CZRApplication::Instance();
  // A missing value reads as -1, which fails the range test below and leads to the default
  // placement.
  int x = app ? app->ReadGuiInt(kPositionX, -1) : -1;
  int y = app ? app->ReadGuiInt(kPositionY, -1) : -1;
  int cx = app ? app->ReadGuiInt(kSizeCx, -1) : -1;
  int cy = app ? app->ReadGuiInt(kSizeCy, -1) : -1;
  QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
  int w = screen.width();
  int h = screen.height();
  // Only a corner on the primary screen is taken over. On a 1920 x 1080 screen a stored x of 2000
  // is refused, and the window goes to 240, 135 with a size of 1440 x 810. A good corner with a
  // missing width or height still gets three quarters of the screen for that one.
  if (x >= 0 && x < w && y >= 0 && y < h) {
    move(x, y);
    resize(cx > 0 ? cx : w * 3 / 4, cy > 0 ? cy : h * 3 / 4);
  } else {
    move(w / 8, h / 8);
    resize(w * 3 / 4, h * 3 / 4);
  }
}

void CMainFrame::RecordPlacement() {
  CZRApplication* app = CZRApplication::Instance();
  if (!app) return;
  bool minimised = isMinimized();
  // A window can be minimised and maximised at once; minimised wins here, so at most one of the
  // two values is 1.
  bool maximised = !minimised && isMaximized();
  app->WriteGuiInt(kIconic, minimised ? 1 : 0);
  app->WriteGuiInt(kZoomed, maximised ? 1 : 0);
  // A minimised window lies off the screen: its position is not kept.
  if (minimised) return;
  QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
  // The corner is that of the frame, as move() expects it, while width() and height() leave the
  // frame out, as resize() does. Mixing the two would shift or grow the window at each start.
  QPoint corner = frameGeometry().topLeft();
  // The same bounds as in PlaceWindow, so what is stored can be taken over on the same screen. A
  // corner outside them leaves the earlier position and size stored.
  if (corner.x() < 0 || corner.x() >= screen.width() || corner.y() < 0 || corner.y() >= screen.height()) return;
  app->WriteGuiInt(kPositionX, corner.x());
  app->WriteGuiInt(kPositionY, corner.y());
  app->WriteGuiInt(kSizeCx, width());
  app->WriteGuiInt(kSizeCy, height());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The view may refuse, and it is asked before anything is recorded or saved, so a refused close
  // changes nothing here.
  if (m_pView && !m_pView->CanLeave()) {
    event->ignore();
    return;
  }
  RecordPlacement();
  if (m_pView) m_pView->SaveModificationsOnLeave();
  event->accept();
}

void CMainFrame::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  // The painter must be ended before the base class paints, since a widget can have only one
  // active painter.
  painter.end();
  QMainWindow::paintEvent(event);
}

// --- bars and menus ------------------------------------------------------------------------

QAction* CMainFrame::MakeAction(int command) {
  // There is one action per command, shared by menu and tool bar, so one setEnabled or setChecked
  // shows in both. A rebuilt menu finds its actions here again and only changes their text.
  if (QAction* found = m_Actions.value(command)) return found;
  auto* action = new QAction(this);
  action->setData(command);
  if (command == kCmdEnglish || command == kCmdFrench || command == kCmdToolBar || command == kCmdStatusBar)
    action->setCheckable(true);
  connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
  m_Actions.insert(command, action);
  return action;
}

void CMainFrame::RebuildMenu() {
  CZRApplication* app = CZRApplication::Instance();
  const ZRMenuResource* resource = nullptr;
  // Without an application object or a menu 128 in its profile, the bar is emptied and stays
  // empty.
  if (app)
    for (size_t i = 0; i < app->Profile().menuCount; ++i)
      if (app->Profile().menus[i].id == 128) resource = &app->Profile().menus[i];
  QMenuBar* bar = menuBar();
  // Deleted later, not at once, because a language command can come from an item of one of these
  // menus, which is then still in use. The actions belong to the frame and outlive the menus.
  for (QMenu* old : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
  bar->clear();
  if (!resource) return;
  // The chain of menus being filled: a row of depth d goes into open[d - 1]. For a top menu, a
  // submenu at depth 1, an item at depth 2 and an item at depth 1, the chain has 1, 2, 2 and 1
  // entries, so the last item is back in the top menu.
  std::vector<QMenu*> open;
  for (size_t i = 0; i < resource->count; ++i) {
    const ZRMenuRow& row = resource->rows[i];
    if (row.depth == 0) {
      QMenu* top = bar->addMenu(Translated(row.text));
      connect(top, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
      open.assign(1, top);
      continue;
    }
    // A row deeper than the open menus has no parent and is skipped, as is one that comes before
    // the first top menu. A negative depth becomes a huge size_t and is skipped too.
    if (size_t(row.depth) > open.size()) continue;
    open.resize(size_t(row.depth));
    QMenu* menu = open.back();
    // Command 0 has two meanings: without text the row is a separator, with text it opens a
    // submenu for the deeper rows that follow.
    if (row.command == 0 && !*row.text) {
      menu->addSeparator();
    } else if (row.command == 0) {
      open.push_back(menu->addMenu(Translated(row.text)));
    } else {
      QAction* action = MakeAction(row.command);
      action->setText(Translated(row.text));
      menu->addAction(action);
    }
  }
  // New actions start enabled and unchecked, so the states are set before the menu is first seen.
  UpdateCommandStates();
}

void CMainFrame::MakeToolBar() {
  m_pToolBar = addToolBar(QStringLiteral("Standard"));
  // The name holds the bar's id in decimal, here "c59392".
  m_pToolBar->setObjectName(QStringLiteral("c%1").arg(0xE800));
  m_pToolBar->setIconSize(QSize(16, 15));
  for (const ToolButton& button : kToolBar) {
    if (!button.command) {
      m_pToolBar->addSeparator();
      continue;
    }
    // Usually the action the menu has already made, so the picture is set on the shared action.
    QAction* action = MakeAction(button.command);
    action->setIcon(style()->standardIcon(button.picture));
    m_pToolBar->addAction(action);
  }
  // Puts the search bar, which the constructor adds next, on a row of its own.
  addToolBarBreak();
}

void CMainFrame::MakeShortcuts() {
  for (const Accelerator& accelerator : Accelerators()) {
    // A shortcut calls OnCommand without going through the action, so a greyed action does not
    // stop it. The checks in OnCommand are needed for this path.
    auto* shortcut = new QShortcut(accelerator.keys, this);
    int command = accelerator.command;
    connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
  }
}

void CMainFrame::MakeStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("c%1").arg(0xE801));
  // The lock-key panes stay blank: the keys' states are not the program's to read.
  for (QLabel*& pane : m_pLockPanes) {
    // pane is a reference to the array's element, so the label is stored in m_pLockPanes itself.
    pane = new QLabel(bar);
    pane->setMinimumWidth(40);
    bar->addPermanentWidget(pane);
  }
}

// --- commands ------------------------------------------------------------------------------

bool CMainFrame::IsFrameCommand(int command) const {
  // Keep this list in step with the cases in OnCommand: UpdateCommandStates enables what is named
  // here without asking the view, and a command left out follows the view's state.
  switch (command) {
    case kCmdAbout:
    case kCmdColors:
    case kCmdEnglish:
    case kCmdFrench:
    case kCmdExit:
    case kCmdToolBar:
    case kCmdStatusBar:
    case kCmdUndo:
    case kCmdCut:
    case kCmdCopy:
    case kCmdPaste:
    case kCmdPrint:
    case kCmdNextPane:
    case kCmdPreviousPane:
      return true;
    default:
      return ZRIsViewCommand(command);
  }
}

void CMainFrame::OnCommand(int command) {
  CZRWinMailApp* app = CZRWinMailApp::Instance();
  // View commands are sorted out first; the switch below sees only the others.
  if (ZRIsViewCommand(command)) {
    // With "New User Management" 1 the users view manages these tables.
    if (IsUserTableCommand(command) && app && app->m_iNewUserManagement == 1) return;
    SwitchView(command);
    return;
  }
  switch (command) {
    case kCmdAbout:
      // About is a view in the main window, not a box, so the current view can refuse to be left
      // for it.
      SwitchView(133);
      return;
    case kCmdColors: {
      CZRColorDialog dialog(this);
      dialog.exec();
      return;
    }
    case kCmdEnglish:
    case kCmdFrench:
      // The language is set before the menu is rebuilt, as the texts are looked up during the
      // rebuild. Choosing the current language again unchecks its action by the click, and the
      // update at the end of RebuildMenu checks it again.
      if (app) app->SetLanguage(command == kCmdFrench);
      RebuildMenu();
      return;
    case kCmdExit:
      // Runs through closeEvent, so the view can still refuse and the placement is recorded.
      close();
      return;
    case kCmdToolBar:
      // isHidden() tells whether the bar itself was hidden, whereas isVisible() would also be
      // false while the frame is not shown. The search bar copies the result instead of being
      // toggled, so the two cannot get out of step.
      m_pToolBar->setHidden(!m_pToolBar->isHidden());
      m_pSearchToolBar->setHidden(m_pToolBar->isHidden());
      UpdateCommandStates();
      return;
    case kCmdStatusBar:
      statusBar()->setHidden(!statusBar()->isHidden());
      UpdateCommandStates();
      return;
    case kCmdUndo:
    case kCmdCut:
    case kCmdCopy:
    case kCmdPaste:
      EditCommand(command);
      return;
    case kCmdPrint:
    case kCmdNextPane:
    case kCmdPreviousPane:
      // Taken without any effect, so these commands do not reach the view.
      return;
    default:
      break;
  }
  // Every other command is the current view's, when it takes it now.
  if (m_pView && m_pView->GetCommandState(command) == CZRFormView::CommandState::Enabled) m_pView->OnCommand(command);
}

void CMainFrame::EditCommand(int command) {
  // The command goes to the widget with the focus if it is a line edit or a plain text box. With
  // another widget, or none, both casts give null and nothing happens.
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    if (command == kCmdUndo) line->undo();
    if (command == kCmdCut) line->cut();
    if (command == kCmdCopy) line->copy();
    if (command == kCmdPaste) line->paste();
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
    if (command == kCmdUndo) text->undo();
    if (command == kCmdCut) text->cut();
    if (command == kCmdCopy) text->copy();
    if (command == kCmdPaste) text->paste();
  }
}

void CMainFrame::UpdateCommandStates() {
  CZRWinMailApp* app = CZRWinMailApp::Instance();
  QWidget* focus = QApplication::focusWidget();
  bool edit = qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
  for (auto it = m_Actions.begin(); it != m_Actions.end(); ++it) {
    int command = it.key();
    QAction* action = it.value();
    bool enabled;
    // The order of the tests matters. The edit commands and Print are frame commands too, and
    // IsFrameCommand further down would enable them regardless of focus.
    if (IsUserTableCommand(command))
      enabled = !app || app->m_iNewUserManagement != 1;
    else if (command == kCmdUndo || command == kCmdCut || command == kCmdCopy || command == kCmdPaste)
      enabled = edit;
    else if (command == kCmdPrint)
      enabled = false;
    else if (IsFrameCommand(command))
      enabled = true;
    else
      enabled = m_pView && m_pView->GetCommandState(command) == CZRFormView::CommandState::Enabled;
    action->setEnabled(enabled);
  }
  // Without an application object English counts as the language in use.
  bool french = app && app->IsFrench();
  if (QAction* a = Action(kCmdEnglish)) a->setChecked(!french);
  if (QAction* a = Action(kCmdFrench)) a->setChecked(french);
  // The constructor's RebuildMenu gets here before the tool bar is made, hence the test for null.
  if (QAction* a = Action(kCmdToolBar)) a->setChecked(m_pToolBar && !m_pToolBar->isHidden());
  if (QAction* a = Action(kCmdStatusBar)) a->setChecked(!statusBar()->isHidden());
}

// --- views ------------------------------------------------------------------------------------

void CMainFrame::SwitchView(int command) {
  // Choosing the view already shown does nothing: it is neither saved nor built again.
  if (command == m_iCurrentView) return;
  if (!m_pView) return;
  if (!ZRIsViewCommand(command)) return;
  // The old view is asked first and saved second, before the new one is built. After a refusal,
  // both the view and the recorded command are as they were.
  if (!m_pView->CanLeave()) return;
  m_pView->SaveModificationsOnLeave();
  CZRWinMailApp* app = CZRWinMailApp::Instance();
  int previous = app ? app->GetCurrentView() : m_iCurrentView;
  // The new view reads the recorded command (the table view picks its table by it).
  if (app) app->SetCurrentView(command);
  CZRFormView* view = ZRCreateView(command, this);
  if (!view) {
    // No view could be made: the old one is still in place, so its command is recorded again. Its
    // changes have been saved by then.
    if (app) app->SetCurrentView(previous);
    return;
  }
  ShowView(view, command);
}

void CMainFrame::ShowView(CZRFormView* view, int command) {
  if (!view) return;
  CZRWinMailApp* app = CZRWinMailApp::Instance();
  // SwitchView has recorded the command already; this one serves the constructor, which calls
  // ShowView directly.
  if (app) app->SetCurrentView(command);
  // Takes the old widget out without deleting it. setCentralWidget would otherwise dispose of it
  // while m_pView still points to the view inside.
  QWidget* old = takeCentralWidget();
  // The view needs its document before OnUpdate below is called.
  view->SetDocument(m_pDocument);
  connect(view, &CZRFormView::modifiedChanged, this, [this] { UpdateCommandStates(); });
  // A form view scrolls when the window is smaller than its form.
  auto* scroller = new QScrollArea(this);
  scroller->setObjectName(QStringLiteral("c%1").arg(0xE900));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  // The scroll area now owns the view, so deleting the area later deletes the view with it.
  scroller->setWidget(view);
  setCentralWidget(scroller);
  // Set before the focus moves: setFocus can trigger focusChanged, and UpdateCommandStates then
  // asks m_pView for its states.
  m_pView = view;
  m_iCurrentView = command;
  view->show();
  view->OnUpdate();
  view->setFocus();
  // Deleted last, when neither m_pView nor the focus is on the old view any more. On the first
  // call old is null, and the delete does nothing.
  delete old;
  UpdateCommandStates();
}
