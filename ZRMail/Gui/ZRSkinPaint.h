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
// Legibility: whatever the skin's colours, text and marks drawn on a skinned
// face (a button's caption, a check box's tick) stand out from it by the
// contrast ratio of WCAG 2.1 (1.4.3, 4.5:1): ZRLegibleInk keeps the skin's
// colour where it does and moves it towards black or white where it does
// not. A picture's brush carries the picture's mean colour, so code that
// reads a brush's colour (the style's bevels and boxes) gets the colour the
// picture shows, not black.
//
// All routines read the live application object (CZRApplication::Instance);
// without one nothing is skinned. GUI thread only.
#pragma once

#include <QBrush>
#include <QColor>
#include <QRect>

class QPainter;
class QPixmap;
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

// --- legibility ---------------------------------------------------------------------
inline constexpr double kZRMinContrast = 4.5;
// WCAG 2.1 relative luminance (0 black to 1 white) and contrast ratio (1 to 21).
double ZRRelativeLuminance(const QColor& colour);
double ZRContrastRatio(const QColor& first, const QColor& second);
// The mean colour of a picture's pixels (invalid for a null picture).
QColor ZRMeanColor(const QPixmap& picture);
// The colour to draw on face: preferred when it stands out by the minimum
// contrast with a margin, else preferred moved towards black or white
// (whichever stands out more) just far enough, else that extreme.
QColor ZRLegibleInk(const QColor& face, const QColor& preferred);
// A picture's tiling brush whose colour is the picture's mean colour.
QBrush ZRPictureBrush(const QPixmap& picture);
