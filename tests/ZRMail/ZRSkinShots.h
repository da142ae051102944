// Pixel checks of a window drawn in the default skin, for the screenshot
// tests of both desktop programs: every push button, enabled and disabled,
// shows a caption or picture that stands out from its face, and every check
// box looks different ticked and unticked, its tick standing out from its
// box. "Stands out" is the contrast ratio of WCAG 2.1 (1.4.3), computed
// here on its own. With ZR_SHOTS_DIR set, the rendered windows are saved
// there as PNG files for a person to look at.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZRGuiText.h"
#include "ZRSkinStyle.h"

namespace zr::test {

inline constexpr double kLegible = 4.5;

inline double Luminance(const QColor& colour) {
  auto linear = [](int channel) {
    double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

inline double Contrast(const QColor& a, const QColor& b) {
  double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The face of an area: its median pixel by luminance (a caption or a mark
// covers the lesser part of it).
inline QColor Face(const QImage& image, const QRect& area) {
  std::vector<QColor> pixels;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) pixels.push_back(image.pixelColor(x, y));
  if (pixels.empty()) return QColor();
  std::nth_element(pixels.begin(), pixels.begin() + long(pixels.size() / 2), pixels.end(),
                   [](const QColor& a, const QColor& b) { return Luminance(a) < Luminance(b); });
  return pixels[pixels.size() / 2];
}

// The pixels of an area that stand out from face by at least ratio.
inline int Standing(const QImage& image, const QRect& area, const QColor& face, double ratio) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (Contrast(image.pixelColor(x, y), face) >= ratio) ++count;
  return count;
}

inline std::string Label(const QWidget* widget) {
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  std::string text = button ? button->text().toStdString() : std::string();
  return widget->objectName().toStdString() + " \"" + text + "\"";
}

// Every visible push button under window, as it is and with its enabled
// state flipped: what is wrong, one line each (empty: all legible).
inline std::vector<std::string> IllegibleButtons(QWidget* window) {
  std::vector<std::string> wrong;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (!button->isVisible()) continue;
    const bool enabled = button->isEnabled();
    for (bool state : {enabled, !enabled}) {
      button->setEnabled(state);
      QImage image = button->grab().toImage();
      QRect inside = image.rect().adjusted(3, 3, -3, -3);
      QColor face = Face(image, inside);
      int standing = Standing(image, inside, face, kLegible);
      if (standing < 6)
        wrong.push_back(Label(button) + (state ? " enabled" : " disabled") + ": " + std::to_string(standing) +
                        " pixels stand out from its face " + face.name().toStdString());
    }
    button->setEnabled(enabled);
  }
  return wrong;
}

// Every visible check box under window, unticked and ticked (its signals
// held back): the box's pixels differ and the tick stands out from the box.
inline std::vector<std::string> FaintCheckBoxes(QWidget* window) {
  std::vector<std::string> wrong;
  for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
    if (!box->isVisible()) continue;
    const bool checked = box->isChecked();
    const bool blocked = box->blockSignals(true);
    QStyleOptionButton option;
    option.initFrom(box);
    QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    box->setChecked(false);
    QImage off = box->grab().toImage();
    box->setChecked(true);
    QImage on = box->grab().toImage();
    box->setChecked(checked);
    box->blockSignals(blocked);
    int differing = 0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
      for (int x = indicator.left(); x <= indicator.right(); ++x)
        if (off.pixel(x, y) != on.pixel(x, y)) ++differing;
    QRect inside = indicator.adjusted(2, 2, -2, -2);
    int tick = Standing(on, inside, Face(off, inside), kLegible);
    if (differing == 0 || tick < 4)
      wrong.push_back(Label(box) + ": " + std::to_string(differing) + " pixels differ, " + std::to_string(tick) +
                      " of the tick stand out from the box " + Face(off, inside).name().toStdString());
  }
  return wrong;
}

// The window as an image, kept in $ZR_SHOTS_DIR/<name>.png when set.
inline QImage Shot(QWidget* window, const std::string& name) {
  QImage image = window->grab().toImage();
  if (const char* folder = getenv("ZR_SHOTS_DIR")) {
    QDir().mkpath(QString::fromUtf8(folder));
    image.save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
  }
  return image;
}

// The skin's style for a scope, as the programs install it at start.
struct SkinStyle {
  SkinStyle() { QApplication::setStyle(new ZRSkinStyle); }
  ~SkinStyle() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
};

}  // namespace zr::test
