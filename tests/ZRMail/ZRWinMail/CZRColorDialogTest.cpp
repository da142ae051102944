// The console's colour dialog through the colour chooser: what each Select
// button changes in the application (a picture's colour and brush, or a
// plain colour), the three keys it writes, and the choices that change
// nothing (a cancelled chooser, the two spare buttons).
#include <gtest/gtest.h>

#include <QPushButton>
#include <string>

#include "CZRColorDialog.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRWinMailTestSupport.h"

namespace {

int Key(const std::string& name) { return zr::test::WinMailApp().ReadGuiInt(name.c_str(), -1); }

TEST(ColorDialog, EachSelectButtonSetsItsColourAndWritesItsThreeKeys) {
  zr::test::ZRGuiFakeSeams seams;
  CZRApplication& app = zr::test::WinMailApp();
  CZRColorDialog dialog;
  const struct {
    int button;
    QColor chosen;
    const char* key;       // "ZRMail ZRWinMail <key> Red", Green, Blue
    int red, green, blue;  // written: 16-bit for a picture, 8-bit for a plain colour
    ZRPictures CZRApplication::*picture;
  } cases[] = {
      {1108, QColor(255, 0, 0), "Grade 0", 65280, 0, 0, &CZRApplication::m_PicGrade0},
      {1112, QColor(0, 128, 255), "Grade 2", 0, 32768, 65280, &CZRApplication::m_PicGrade2},
      {1115, QColor(1, 2, 3), "TextBkColor", 256, 512, 768, &CZRApplication::m_PicTextBkColor},
      {1121, QColor(200, 100, 50), "Header", 51200, 25600, 12800, &CZRApplication::m_PicHeader},
      {1124, QColor(10, 20, 30), "ToolTipBk", 10, 20, 30, nullptr},
      {1126, QColor(250, 240, 230), "Lite Color", 250, 240, 230, nullptr},
      {1131, QColor(0, 0, 64), "Dark Color", 0, 0, 64, nullptr},
  };
  for (const auto& c : cases) {
    seams.colors.answer = c.chosen;
    seams.colors.initials.clear();
    ZRFindControl<QPushButton>(&dialog, c.button)->click();
    ASSERT_EQ(seams.colors.initials.size(), 1u) << c.button;
    std::string prefix = std::string("ZRMail ZRWinMail ") + c.key;
    EXPECT_EQ(Key(prefix + " Red"), c.red) << c.key;
    EXPECT_EQ(Key(prefix + " Green"), c.green) << c.key;
    EXPECT_EQ(Key(prefix + " Blue"), c.blue) << c.key;
    if (c.picture) {
      const ZRPictures& picture = app.*c.picture;
      EXPECT_EQ(picture.GetQColor(), c.chosen) << c.key;
      EXPECT_EQ(picture.GetBrush().style(), Qt::SolidPattern) << "a chosen colour fills plain: " << c.key;
      EXPECT_EQ(picture.GetBrush().color(), c.chosen) << c.key;
    }
  }
  EXPECT_EQ(app.m_Dark.value, 64u << 16) << "the composed value, red in the low byte";

  // The chooser opens on the colour in force; Cancel changes nothing.
  seams.colors.answer = QColor();
  seams.colors.initials.clear();
  ZRFindControl<QPushButton>(&dialog, 1108)->click();
  ASSERT_EQ(seams.colors.initials.size(), 1u);
  EXPECT_EQ(seams.colors.initials[0], QColor(255, 0, 0));
  EXPECT_EQ(Key("ZRMail ZRWinMail Grade 0 Red"), 65280);
  // The two spare buttons ask nothing.
  for (int spare : {1133, 1135}) ZRFindControl<QPushButton>(&dialog, spare)->click();
  EXPECT_EQ(seams.colors.initials.size(), 1u);
}

}  // namespace
