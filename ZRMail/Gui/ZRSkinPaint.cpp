// The skin's painting and control-colour routines (see ZRSkinPaint.h).
#include "ZRSkinPaint.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPixmap>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "CZRApplication.h"

namespace {

using App = CZRApplication;

// Paints skinned backgrounds, answers which colours a control takes, and picks inks that can be
// read on a given face. The colour routines look up a row by control kind, and Answer resolves it
// against the live application object, so a changed switch or picture counts from the next call.
// ZRApplyCtlColorToChildren walks a widget tree, finds each control's kind, asks the given routine
// and puts the answer into the palette. There ZRLegibleInk adjusts the selected text by contrast
// ratio. Palettes already set do not follow later changes until the colours are applied again.
QColor Color8(const ZRPictures& picture) { return picture.GetQColor(); }

// One row of a control-colour table. A null switch applies always.
struct CtlRow {
  // Both are pointers to members, so the tables can be constants built before any application
  // object exists; Answer reads the values through the live object.
  int App::*switchMember;
  ZRPictures App::*picture;
  bool transparent;
};

// Returns the default answer, with applied false, when there is no application object, when
// m_iColored is 0 or when the row's own switch is 0. A caller must test applied before it uses the
// brush or the text colour.
ZRCtlColorAnswer Answer(const CtlRow& row) {
  ZRCtlColorAnswer answer;
  App* app = App::Instance();
  if (!app || !app->m_iColored) return answer;
  if (row.switchMember && !(app->*row.switchMember)) return answer;
  answer.applied = true;
  answer.brush = (app->*row.picture).GetBrush();
  // Only the low byte of each component is used, which keeps it in the 0 to 255 range QColor
  // accepts.
  answer.text = QColor(app->m_Dark.red & 0xFF, app->m_Dark.green & 0xFF, app->m_Dark.blue & 0xFF);
  answer.transparent = row.transparent;
  return answer;
}

// Gives a valid index for any number: -1 and 9 both become 7, the last row. Each table therefore
// needs eight rows in the order of ZRCtlKind.
int Clamp(int kind) { return kind < 0 || kind > kCtlStatic ? kCtlOther : kind; }

// Rows by kind: message box, edit, list box, button, dialog, scroll bar,
// static, other.
constexpr CtlRow kCtlColor[] = {
    {&App::m_iColoredCtlMsgBox, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlEdit, &App::m_PicTextBkColor, false},
    {&App::m_iColoredCtlListBox, &App::m_PicGrade0, false},
    {&App::m_iColoredCtlBtn, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlDlg, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlScrollBar, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlStatic, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlDlg, &App::m_PicGrade0, true},
};

// Differs from kCtlColor in three rows: list boxes and dialogs take m_PicGrade1, with list box
// text transparent, and the last row has no switch, so it follows m_iColored alone.
constexpr CtlRow kCtlColorList[] = {
    {&App::m_iColoredCtlMsgBox, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlEdit, &App::m_PicTextBkColor, false},
    {&App::m_iColoredCtlListBox, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlBtn, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlDlg, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlScrollBar, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlStatic, &App::m_PicGrade0, true},
    {nullptr, &App::m_PicGrade0, true},
};

// Differs from kCtlColor in two rows: list box text is transparent, and the last row has no switch
// of its own.
constexpr CtlRow kCtlColorListBox[] = {
    {&App::m_iColoredCtlMsgBox, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlEdit, &App::m_PicTextBkColor, false},
    {&App::m_iColoredCtlListBox, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlBtn, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlDlg, &App::m_PicGrade0, true},
    {&App::m_iColoredCtlScrollBar, &App::m_PicGrade1, true},
    {&App::m_iColoredCtlStatic, &App::m_PicGrade0, true},
    {nullptr, &App::m_PicGrade0, true},
};

}  // namespace

int ZRPaintSkin(QPainter& painter, const QRect& rect, const ZRPictures& picture, const ZRPictures* second) {
  if (picture.IsImageLoaded()) {
    painter.save();
    // Ties the tiles to the rectangle's corner; otherwise they would line up with the painter's
    // own origin and shift with the rectangle's position. Save and restore keep the changed origin
    // from the caller.
    painter.setBrushOrigin(rect.topLeft());
    painter.fillRect(rect, picture.GetBrush());
    painter.restore();
    return 1;
  }
  QColor left = Color8(picture);
  QColor right;
  if (second) {
    right = Color8(*second);
  } else {
    // The components are 16 bits wide here and the shift keeps the high byte: a largest component
    // of 51200 gives grey 200.
    int top = std::max({picture.GetRed(), picture.GetGreen(), picture.GetBlue()});
    int grey = (top >> 8) & 0xFF;
    right = QColor(grey, grey, grey);
  }
  // QRect::right() is the last pixel inside, so 1 is added to reach the true edge: a rectangle
  // from 0 with width 100 ends its gradient at 100, not 99. Both points share one y, which makes
  // the gradient horizontal.
  QLinearGradient gradient(QPointF(rect.left(), rect.top()), QPointF(rect.right() + 1, rect.top()));
  gradient.setColorAt(0, left);
  gradient.setColorAt(1, right);
  painter.fillRect(rect, gradient);
  return 1;
}

// A result of 0 means that nothing was drawn, so the caller has to paint the background itself.
// The painter must work in the window's own coordinates, as rect() starts at 0, 0.
int ZRPaintWindowSkin(QWidget* window, QPainter& painter, const ZRPictures& picture, const ZRPictures* second) {
  App* app = App::Instance();
  if (!window || !app || !app->Skinned(&App::m_iColoredBackground)) return 0;
  return ZRPaintSkin(painter, window->rect(), picture, second);
}

int ZREraseBackground(QWidget* window, QPainter& painter) {
  App* app = App::Instance();
  if (!app) return 0;
  return ZRPaintWindowSkin(window, painter, app->m_PicGrade0, &app->m_PicGrade2);
}

int ZREraseBackgroundGrade2(QWidget* window, QPainter& painter) {
  App* app = App::Instance();
  if (!app) return 0;
  return ZRPaintWindowSkin(window, painter, app->m_PicGrade2, nullptr);
}

int ZRPaintGrade0(QPainter& painter, const QRect& rect) {
  App* app = App::Instance();
  return app ? ZRPaintSkin(painter, rect, app->m_PicGrade0, &app->m_PicGrade2) : 0;
}

int ZRPaintGrade1(QPainter& painter, const QRect& rect) {
  App* app = App::Instance();
  return app ? ZRPaintSkin(painter, rect, app->m_PicGrade1, nullptr) : 0;
}

int ZRPaintGrade2(QPainter& painter, const QRect& rect) {
  App* app = App::Instance();
  return app ? ZRPaintSkin(painter, rect, app->m_PicGrade2, nullptr) : 0;
}

ZRCtlColorAnswer ZRCtlColor(int kind) { return Answer(kCtlColor[Clamp(kind)]); }
ZRCtlColorAnswer ZRCtlColorList(int kind) { return Answer(kCtlColorList[Clamp(kind)]); }
ZRCtlColorAnswer ZRCtlColorListBox(int kind) { return Answer(kCtlColorListBox[Clamp(kind)]); }

// The kind is ignored: each caller gets the edit colours with an opaque text background.
ZRCtlColorAnswer ZRCtlColorEdit(int) {
  ZRCtlColorAnswer answer = Answer({&App::m_iColoredCtlEdit, &App::m_PicTextBkColor, false});
  answer.transparent = false;
  return answer;
}

// Only the switch depends on the kind: statics follow m_iColoredCtlStatic, all others
// m_iColoredCtlBtn. The picture is m_PicGrade0 for both.
ZRCtlColorAnswer ZRCtlColorButton(int kind) {
  int App::*switchMember = kind == kCtlStatic ? &App::m_iColoredCtlStatic : &App::m_iColoredCtlBtn;
  return Answer({switchMember, &App::m_PicGrade0, true});
}

// The casts match derived classes too, so a check box counts as a button and a tree or table view
// as a list box. A message box comes out as a dialog, since kCtlMsgBox is not returned here. A
// null widget, or a class not listed such as a combo box, gives kCtlOther.
int ZRCtlKindOf(const QWidget* widget) {
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
      qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget))
    return kCtlEdit;
  if (qobject_cast<const QAbstractItemView*>(widget)) return kCtlListBox;
  if (qobject_cast<const QAbstractButton*>(widget)) return kCtlBtn;
  if (qobject_cast<const QScrollBar*>(widget)) return kCtlScrollBar;
  if (qobject_cast<const QLabel*>(widget) || qobject_cast<const QGroupBox*>(widget)) return kCtlStatic;
  if (qobject_cast<const QDialog*>(widget)) return kCtlDlg;
  return kCtlOther;
}

void ZRApplyCtlColor(QWidget* widget, const ZRCtlColorAnswer& answer) {
  if (!widget || !answer.applied) return;
  QPalette palette = widget->palette();
  // The Disabled group is left alone, so a disabled control keeps the colours it had.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setBrush(group, QPalette::Window, answer.brush);
    palette.setBrush(group, QPalette::Base, answer.brush);
    palette.setBrush(group, QPalette::Button, answer.brush);
    palette.setColor(group, QPalette::WindowText, answer.text);
    palette.setColor(group, QPalette::Text, answer.text);
    palette.setColor(group, QPalette::ButtonText, answer.text);
  }
  // A selected row's text stands out from the selection colour as the
  // skin's text does from its face.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::HighlightedText,
                     ZRLegibleInk(palette.color(group, QPalette::Highlight), palette.color(group, QPalette::HighlightedText)));
  // Set once, after all roles are in the copy, so the widget gets a single palette change.
  widget->setPalette(palette);
  // An opaque text background is the brush under the text; a transparent
  // one lets the parent's painting show.
  if (!qobject_cast<QLineEdit*>(widget)) widget->setAutoFillBackground(!answer.transparent);
}

// Colours what lies below root, not root itself. Children that are windows, or have zrSkinned set,
// are skipped with everything under them, so the property must be set before this call.
void ZRApplyCtlColorToChildren(QWidget* root, ZRCtlColorAnswer (*routine)(int kind)) {
  if (!root || !routine) return;
  // Controls get their kind's colours; containers pass them on to their
  // own children; the inner parts of a control (a view's viewport, a spin
  // box's edit) stay the control's.
  for (QObject* object : root->children()) {
    // children() also holds objects that are not widgets, such as layouts; the cast gives null for
    // them.
    QWidget* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || child->property("zrSkinned").toBool()) continue;
    int kind = ZRCtlKindOf(child);
    if (kind == kCtlOther)
      ZRApplyCtlColorToChildren(child, routine);
    else
      ZRApplyCtlColor(child, routine(kind));
  }
}

// --- legibility ---------------------------------------------------------------------

namespace {

// The aim: the minimum with a margin for anti-aliased edges.
constexpr double kAimedContrast = 5.0;

// Turns a gamma-coded sRGB channel into linear light, with 0 giving 0 and 255 giving 1. Channels
// up to 10 use the straight part (10 / 255 is about 0.039), those from 11 on the power curve.
double Linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// With t from 0 to 1 no component goes negative, so adding 0.5 before the cut to int rounds to
// nearest: from 0 to 255 at 0.05 gives 12.75, hence 13.
QColor Mix(const QColor& from, const QColor& to, double t) {
  return QColor(int(from.red() + (to.red() - from.red()) * t + 0.5), int(from.green() + (to.green() - from.green()) * t + 0.5),
                int(from.blue() + (to.blue() - from.blue()) * t + 0.5));
}

}  // namespace

double ZRRelativeLuminance(const QColor& colour) {
  return 0.2126 * Linear(colour.red()) + 0.7152 * Linear(colour.green()) + 0.0722 * Linear(colour.blue());
}

// The order of the colours does not matter, as the lighter one goes on top. The 0.05 also keeps
// the divisor above zero for black: white on black is 1.05 / 0.05 = 21.
double ZRContrastRatio(const QColor& first, const QColor& second) {
  double a = ZRRelativeLuminance(first), b = ZRRelativeLuminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The early return for a null picture also keeps the division below from having a count of zero.
QColor ZRMeanColor(const QPixmap& picture) {
  if (picture.isNull()) return QColor();
  // The fixed 32-bit format is what allows each scan line to be read as an array of QRgb.
  QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
  double red = 0, green = 0, blue = 0;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      red += qRed(line[x]);
      green += qGreen(line[x]);
      blue += qBlue(line[x]);
    }
  }
  // Widened to double before the multiplication, so a large picture cannot overflow int.
  double count = double(image.width()) * image.height();
  return QColor(int(red / count + 0.5), int(green / count + 0.5), int(blue / count + 0.5));
}

// Tries up to twenty equal steps towards black or white and returns the first ink that reaches
// 5.0, so the skin's colour changes as little as the steps allow. On a white face, ink 200, 200,
// 200 moves towards black: step 8 gives 120 at about 4.4, step 9 gives 110 at about 5.1 and is
// returned.
QColor ZRLegibleInk(const QColor& face, const QColor& preferred) {
  if (ZRContrastRatio(face, preferred) >= kAimedContrast) return preferred;
  QColor black(0, 0, 0), white(255, 255, 255);
  QColor extreme = ZRContrastRatio(face, black) >= ZRContrastRatio(face, white) ? black : white;
  for (int step = 1; step <= 20; ++step) {
    QColor ink = Mix(preferred, extreme, step / 20.0);
    if (ZRContrastRatio(face, ink) >= kAimedContrast) return ink;
  }
  // Reached on mid-tone faces where neither black nor white gets to 5.0. The better of the two
  // still gives at least about 4.58 there, above kZRMinContrast.
  return extreme;
}

QBrush ZRPictureBrush(const QPixmap& picture) {
  QBrush brush(picture);
  // The brush keeps its texture pattern, so fills still show the picture; the colour serves code
  // that asks the brush for one.
  brush.setColor(ZRMeanColor(picture));
  return brush;
}
