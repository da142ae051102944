// CZRMenuOwnerDraw: the context menus of pages and views, drawn with the
// skin when "Colored" and "Colored Menu" are on.
//
// A menu is loaded from the program's menu resources (ZRMenuResource.h);
// SelectSubMenu picks the pop-up that TrackPopupMenu shows. Items are
// addressed by command (flags without kByPosition) or by position. Item
// bitmaps (SetMenuItemBitmaps) show in the item's left margin: as the
// item's icon when the platform draws, in the skin's margin box when the
// skin draws (Prepare marks every pop-up for ZRSkinStyle, which asks
// MeasureItem and DrawItem here).
//
// TrackPopupMenu shows the pop-up at a screen point and hands the chosen
// command to the owner: with kReturnCmd it returns the command, otherwise
// it calls the owner's invokable OnCommand(int) and returns true when an
// item was chosen. GUI thread only; the object owns its menus.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <memory>

#include "ZRMenuResource.h"

class QAction;
class QMenu;
class QPainter;
class QStyleOptionMenuItem;
class QWidget;

class CZRMenuOwnerDraw : public QObject {
  Q_OBJECT

 public:
  enum Flags {
    kByCommand = 0x0000,
    kGrayed = 0x0001,
    kDisabled = 0x0002,
    kByPosition = 0x0400,
    kReturnCmd = 0x0100,
  };

  CZRMenuOwnerDraw();
  ~CZRMenuOwnerDraw() override;

  // From the program's menus (the live application's profile).
  bool LoadMenu(int resourceId);
  bool LoadMenu(const ZRMenuResource& resource);
  bool SelectSubMenu(int position);
  QMenu* GetCurrentPopup() const { return m_pPopup; }
  QMenu* GetMenu() const { return m_pMenu.get(); }

  int SetMenuItemBitmaps(int item, int flags, const QPixmap* unchecked, const QPixmap* checked);
  // The previous state (kGrayed/kDisabled bits), -1 for an unknown item,
  // 0 without a current pop-up.
  int EnableMenuItem(int item, int flags);
  int TrackPopupMenu(int flags, int x, int y, QWidget* owner, const QRect* rect = nullptr);
  void Prepare(QWidget* owner);
  QSize GetBitmapArea() const { return m_BitmapArea; }

  // What the skin style asks for one item of a prepared pop-up.
  QSize MeasureItem(const QStyleOptionMenuItem& option, const QAction* action) const;
  void DrawItem(QPainter& painter, const QStyleOptionMenuItem& option, const QAction* action) const;

  // The menu object that prepared a pop-up (null when none).
  static CZRMenuOwnerDraw* OwnerOf(const QWidget* popup);

 private:
  QAction* FindItem(int item, int flags) const;
  void MarkOwnerDrawn(QMenu* menu);

  std::unique_ptr<QMenu> m_pMenu;
  QPointer<QWidget> m_pOwner;
  QMenu* m_pPopup = nullptr;
  QSize m_BitmapArea{0, 0};
};
