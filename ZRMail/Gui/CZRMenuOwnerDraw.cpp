// The skinned context menus (see CZRMenuOwnerDraw.h).
#include "CZRMenuOwnerDraw.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include "CZRApplication.h"
#include "ZRSkinPaint.h"

namespace {

// Dynamic property names: the first goes on a QMenu and points back to its CZRMenuOwnerDraw, the
// other two go on a QAction and carry its pictures.
constexpr const char* kOwnerProperty = "zrMenuOwner";
constexpr const char* kUnchecked = "zrUnchecked";
constexpr const char* kChecked = "zrChecked";

// An action without the property gives a null pixmap of width and height 0, so Prepare can measure
// it unchecked.
QPixmap Picture(const QAction* action, const char* name) { return action->property(name).value<QPixmap>(); }

QString ItemText(const QStyleOptionMenuItem& option) { return option.text; }

}  // namespace

CZRMenuOwnerDraw::CZRMenuOwnerDraw() = default;
CZRMenuOwnerDraw::~CZRMenuOwnerDraw() = default;

// An id the profile does not list returns false before anything is touched, so a menu loaded
// earlier stays current.
bool CZRMenuOwnerDraw::LoadMenu(int resourceId) {
  CZRApplication* app = CZRApplication::Instance();
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  for (size_t i = 0; i < profile.menuCount; ++i)
    if (profile.menus[i].id == resourceId) return LoadMenu(profile.menus[i]);
  return false;
}

bool CZRMenuOwnerDraw::LoadMenu(const ZRMenuResource& resource) {
  // The pop-up pointer points into the old menu, so it is cleared before reset deletes that menu.
  // SelectSubMenu must run again after each load.
  m_pPopup = nullptr;
  m_pMenu.reset(ZRBuildMenu(resource, nullptr));
  return m_pMenu != nullptr;
}

bool CZRMenuOwnerDraw::SelectSubMenu(int position) {
  // Cleared first, so a bad position or an item without a submenu leaves no pop-up, and
  // TrackPopupMenu then returns 0.
  m_pPopup = nullptr;
  if (!m_pMenu) return false;
  QList<QAction*> actions = m_pMenu->actions();
  if (position < 0 || position >= actions.size() || !actions[position]->menu()) return false;
  m_pPopup = actions[position]->menu();
  return true;
}

// Searches the current pop-up only, not the submenus below it. Positions count from 0 and include
// separators; a search by command skips separators, whose empty data would otherwise match command
// 0.
QAction* CZRMenuOwnerDraw::FindItem(int item, int flags) const {
  if (!m_pPopup) return nullptr;
  QList<QAction*> actions = m_pPopup->actions();
  if (flags & kByPosition) return item >= 0 && item < actions.size() ? actions[item] : nullptr;
  for (QAction* action : actions)
    if (!action->isSeparator() && action->data().toInt() == item) return action;
  return nullptr;
}

int CZRMenuOwnerDraw::SetMenuItemBitmaps(int item, int flags, const QPixmap* unchecked, const QPixmap* checked) {
  QAction* action = FindItem(item, flags);
  if (!action) return 0;
  // A null pointer stores an invalid QVariant, which removes the dynamic property and so the
  // picture.
  action->setProperty(kUnchecked, unchecked ? QVariant::fromValue(*unchecked) : QVariant());
  action->setProperty(kChecked, checked ? QVariant::fromValue(*checked) : QVariant());
  // The platform shows the picture in the item's margin as its icon.
  action->setIcon(unchecked ? QIcon(*unchecked) : QIcon());
  return 1;
}

int CZRMenuOwnerDraw::EnableMenuItem(int item, int flags) {
  if (!m_pPopup) return 0;
  QAction* action = FindItem(item, flags);
  if (!action) return -1;
  // An item disabled through either flag reports kGrayed. Flags with neither bit enable it:
  // kByPosition alone enables, kByPosition | kGrayed (0x0401) disables.
  int previous = action->isEnabled() ? 0 : kGrayed;
  action->setEnabled(!(flags & (kGrayed | kDisabled)));
  return previous;
}

void CZRMenuOwnerDraw::MarkOwnerDrawn(QMenu* menu) {
  // Stored as QObject* because OwnerOf reads that type back before it casts.
  menu->setProperty(kOwnerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  int position = 0;
  for (QAction* action : menu->actions()) {
    action->setProperty("zrPosition", position++);
    // Submenus are marked too, each numbering its own items from 0.
    if (action->menu()) MarkOwnerDrawn(action->menu());
  }
}

void CZRMenuOwnerDraw::Prepare(QWidget* owner) {
  m_pOwner = owner;
  if (m_pMenu) MarkOwnerDrawn(m_pMenu.get());
  // The margin is shared by all items, so it takes the largest width and height among both
  // pictures of each item, plus 8. One 16x16 picture gives 24x24; no pictures give 8x8.
  int width = 0, height = 0;
  if (m_pPopup) {
    for (QAction* action : m_pPopup->actions()) {
      for (const char* name : {kChecked, kUnchecked}) {
        QPixmap picture = Picture(action, name);
        width = std::max(width, picture.width());
        height = std::max(height, picture.height());
      }
    }
  }
  m_BitmapArea = QSize(width + 8, height + 8);
}

int CZRMenuOwnerDraw::TrackPopupMenu(int flags, int x, int y, QWidget* owner, const QRect*) {
  CZRApplication* app = CZRApplication::Instance();
  // This must come before exec, since MeasureItem and DrawItem rely on the margin size that
  // Prepare computes.
  if (app && app->Skinned(&CZRApplication::m_iColoredMenu)) Prepare(owner);
  if (!m_pPopup) return 0;
  QAction* chosen = m_pPopup->exec(QPoint(x, y));
  // Dismissing the menu gives 0, so with kReturnCmd a command numbered 0 could not be told from no
  // choice.
  int command = chosen ? chosen->data().toInt() : 0;
  if (flags & kReturnCmd) return command;
  if (!chosen) return 0;
  // The direct call runs OnCommand to its end before TrackPopupMenu returns.
  if (owner) QMetaObject::invokeMethod(owner, "OnCommand", Qt::DirectConnection, Q_ARG(int, command));
  return 1;
}

CZRMenuOwnerDraw* CZRMenuOwnerDraw::OwnerOf(const QWidget* popup) {
  if (!popup) return nullptr;
  // An unmarked pop-up yields a null QObject, which qobject_cast passes on as null.
  return qobject_cast<CZRMenuOwnerDraw*>(popup->property(kOwnerProperty).value<QObject*>());
}

// Width is the margin, 4 pixels of gap and the text; height is the larger of margin and font. With
// a 24x24 margin, a text 100 wide measures 128. A separator or an item without text becomes a
// strip 2 high and 36 wide.
QSize CZRMenuOwnerDraw::MeasureItem(const QStyleOptionMenuItem& option, const QAction*) const {
  QString text = ItemText(option);
  int width = m_BitmapArea.width() + 4;
  int height = 0;
  if (!text.isEmpty() && option.menuItemType != QStyleOptionMenuItem::Separator) {
    height = m_BitmapArea.height();
    QFontMetrics metrics(QApplication::font());
    // One tab stop: the accelerator text stands apart from the item's text.
    QString expanded = text;
    // Eight spaces stand in for the tab, reserving room between the label and the accelerator that
    // DrawItem aligns to the right.
    expanded.replace('\t', QStringLiteral("        "));
    width += metrics.horizontalAdvance(expanded);
    height = std::max(height, metrics.height());
  } else {
    height = std::max(height, 2);
    width += 8;
  }
  return QSize(width, height);
}

void CZRMenuOwnerDraw::DrawItem(QPainter& painter, const QStyleOptionMenuItem& option, const QAction* action) const {
  QRect rect = option.rect;
  bool selected = option.state & QStyle::State_Selected;
  bool disabled = !(option.state & QStyle::State_Enabled);
  ZRPaintGrade2(painter, rect);
  const QPalette& palette = option.palette;
  QColor text = disabled ? palette.color(QPalette::Disabled, QPalette::Text)
                         : (selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
  // Left margin with the item's picture in a box.
  ZRPaintGrade1(painter, rect);
  QPixmap picture = action ? Picture(action, kUnchecked) : QPixmap();
  if (!picture.isNull()) {
    // Both corners are inclusive: a picture 16 wide gives a box from left + 4 to left + 24, which
    // is 21 pixels.
    QRect box(QPoint(rect.left() + 4, rect.top() + 4), QPoint(rect.left() + 8 + picture.width(), rect.top() + 8 + picture.height()));
    if (selected) {
      QStyleOptionButton frame;
      frame.rect = box;
      frame.palette = palette;
      frame.state = QStyle::State_Enabled | QStyle::State_Raised;
      QApplication::style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &frame, &painter);
    }
    // The target is one pixel larger than the picture each way, so a 16x16 picture is stretched to
    // 17x17.
    painter.drawPixmap(box.left() + 1, box.top() + 1, picture.width() + 1, picture.height() + 1, picture);
  }
  // The text area starts where the margin ends, so labels line up whether or not an item has a
  // picture.
  QRect rest = rect.adjusted(m_BitmapArea.width(), 0, 0, 0);
  QString label = ItemText(option);
  if (label.isEmpty() || option.menuItemType == QStyleOptionMenuItem::Separator) {
    ZRPaintGrade1(painter, rest);
    return;
  }
  ZRPaintGrade0(painter, rest);
  rest.adjust(4, 0, 0, 0);
  painter.setPen(text);
  painter.setFont(QApplication::font());
  int tab = label.indexOf('\t');
  QString main = tab < 0 ? label : label.left(tab);
  painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, main);
  if (tab >= 0) {
    QString accelerator = label.mid(tab + 1);
    // Keeps the accelerator 8 pixels off the right edge.
    QRect right = rest.adjusted(0, 0, -8, 0);
    painter.drawText(right, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, accelerator);
  }
}
