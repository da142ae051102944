// The skin's painting and control-colour routines, shared by every skinned
// window of both desktop programs.
//
// Painting (each returns 1 when it painted, 0 when it left the work to the
// caller):
// - ZRPaintSkin fills a rectangle with a picture: tiled from the
//   rectangle's top-left corner when its image came from the skins folder,
//   else a horizontal gradient from the picture's colour (left) to the
//   second picture's colour or, without a second picture, to a grey of the
//   largest of the picture's three components (right).
// - ZRPaintWindowSkin paints a widget's whole rectangle when "Colored" and
//   "Colored Background" are on; ZREraseBackground with Grade0 → Grade2,
//   ZREraseBackgroundGrade2 with Grade2 alone (the report list).
// - ZRPaintGrade0/1/2 paint without looking at the switches (their
//   callers do).
//
// Control colours: the answer of a skinned window for one kind of control
// (the platform's kinds: message box 0, edit 1, list box 2, button 3,
// dialog 4, scroll bar 5, static 6, above 6 other): whether the skin
// applies, the brush of a picture, the Dark text colour and whether the
// text background is transparent. Each routine is a table of rows; with
// "Colored" 0, or the row's switch 0, the answer is "not applied" and the
// caller keeps the platform's palette untouched. ZRApplyCtlColor puts an
// applied answer into a widget's palette (Window, Base and Button brushes,
// the text roles in Dark).
//
// All routines read the live application object (CZRApplication::Instance);
// without one nothing is skinned. GUI thread only.
#pragma once

#include <QBrush>
#include <QColor>
#include <QRect>

class QPainter;
class QWidget;
class ZRPictures;

int ZRPaintSkin(QPainter& painter, const QRect& rect, const ZRPictures& picture, const ZRPictures* second);
int ZRPaintWindowSkin(QWidget* window, QPainter& painter, const ZRPictures& picture, const ZRPictures* second);
int ZREraseBackground(QWidget* window, QPainter& painter);
int ZREraseBackgroundGrade2(QWidget* window, QPainter& painter);
int ZRPaintGrade0(QPainter& painter, const QRect& rect);
int ZRPaintGrade1(QPainter& painter, const QRect& rect);
int ZRPaintGrade2(QPainter& painter, const QRect& rect);

enum ZRCtlKind { kCtlMsgBox = 0, kCtlEdit = 1, kCtlListBox = 2, kCtlBtn = 3, kCtlDlg = 4, kCtlScrollBar = 5, kCtlStatic = 6, kCtlOther = 7 };

struct ZRCtlColorAnswer {
  bool applied = false;
  QBrush brush;       // the picture's brush
  QColor text;        // the Dark colour
  bool transparent = false;
};

ZRCtlColorAnswer ZRCtlColor(int kind);
ZRCtlColorAnswer ZRCtlColorEdit(int kind);
ZRCtlColorAnswer ZRCtlColorList(int kind);
ZRCtlColorAnswer ZRCtlColorListBox(int kind);
ZRCtlColorAnswer ZRCtlColorButton(int kind);

// The kind a widget asks its colours for (a line edit is an edit, a label a
// static, ...).
int ZRCtlKindOf(const QWidget* widget);
// Puts an applied answer into the widget's palette; does nothing otherwise.
void ZRApplyCtlColor(QWidget* widget, const ZRCtlColorAnswer& answer);
// For every control under root that is not skinned by a class of its own
// (property "zrSkinned"), the routine's answer for its kind.
void ZRApplyCtlColorToChildren(QWidget* root, ZRCtlColorAnswer (*routine)(int kind));
