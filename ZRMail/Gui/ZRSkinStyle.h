// ZRSkinStyle: the skin's part of the widget style, over Fusion: the menu
// items of menus a CZRMenuOwnerDraw prepared (measured and drawn by that
// object) and the tabs of tab bars marked with the property "zrSkinned"
// (filled with the skin, the Tabs picture stretched over it with AND, the
// text centred in Dark), while "Colored" and the matching switch ("Colored
// Menu", "Colored Tab Ctrl") are on; and the boxes of check boxes and radio
// buttons, filled with the colour their palette gives (a skinned control's
// picture colour) and marked in a colour that stands out from it by the
// minimum contrast (ZRLegibleInk), so ticked and unticked always differ;
// and read-only line edits, filled with the colour around them (their
// palette's Window) so they look read-only. Everything else is Fusion's.
//
// ZRInstallSkinStyle sets it as the application's style when "Colored" is
// on and leaves the platform's style alone otherwise. GUI thread only.
#pragma once

#include <QProxyStyle>

class ZRSkinStyle : public QProxyStyle {
  Q_OBJECT

 public:
  ZRSkinStyle();

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
};

// True when the style was installed.
bool ZRInstallSkinStyle();
