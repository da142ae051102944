// The skin: pictures, gradients and tiles, control colours by switch, the
// skinned button's pictures, and captions and ticks that stay legible in
// every skin colour.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>

#include <QCheckBox>
#include <QVBoxLayout>

#include "CZRButton.h"
#include "CZRButtonOwnerDrawn.h"
#include "CZRDialog.h"
#include "CZREdit.h"
#include "ZRGuiResources.h"
#include "ZRGuiTestSupport.h"
#include "ZRSkinPaint.h"
#include "ZRSkinShots.h"
#include "ZRSys.h"

namespace {

using zr::test::GuiApp;
using zr::test::Name;
using zr::test::Near;
using zr::test::Solid;
using Keys = std::map<std::string, std::string>;

QImage Grab(QWidget& widget) {
  widget.show();
  return widget.grab().toImage();
}

TEST(Skin, WithoutPicturesBackgroundsAreGradientsAndFilesAreTiledFromTheCorner) {
  // The JPEG codec's library holds thread-local data. Qt unloads the image
  // plugin at exit, and the leak checker of this compiler then walks the
  // stale thread-local range and dies: keep the library loaded for good.
  static void* const kJpegKept = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_NODELETE);
  (void)kJpegKept;
  GuiApp gui;
  CZRDialog dialog(200);
  dialog.resize(200, 100);
  QImage shot = Grab(dialog);
  EXPECT_TRUE(Near(shot.pixelColor(1, 50), QColor(128, 128, 255))) << Name(shot.pixelColor(1, 50));
  EXPECT_TRUE(Near(shot.pixelColor(198, 50), QColor(192, 192, 255))) << Name(shot.pixelColor(198, 50));
  EXPECT_FALSE(gui->m_PicGrade0.IsImageLoaded());
  EXPECT_FALSE(gui->m_PicGrade0.GetBitmap().isNull()) << "the control brushes take the fallback bitmap 147";

  // Grade1 alone runs to a grey of its largest component (65280 -> 255).
  QImage alone(100, 10, QImage::Format_RGB32);
  QPainter painter(&alone);
  ZRPaintGrade1(painter, alone.rect());
  painter.end();
  EXPECT_TRUE(Near(alone.pixelColor(0, 5), QColor(160, 160, 255))) << Name(alone.pixelColor(0, 5));
  EXPECT_TRUE(Near(alone.pixelColor(99, 5), QColor(255, 255, 255))) << Name(alone.pixelColor(99, 5));

  // A Grade0.jpg of four 16x16 blocks is tiled from the rectangle's corner.
  QImage blocks(32, 32, QImage::Format_RGB32);
  const QColor tl(255, 0, 0), tr(0, 160, 0), bl(0, 0, 255), br(250, 250, 0);
  QPainter draw(&blocks);
  draw.fillRect(0, 0, 16, 16, tl);
  draw.fillRect(16, 0, 16, 16, tr);
  draw.fillRect(0, 16, 16, 16, bl);
  draw.fillRect(16, 16, 16, 16, br);
  draw.end();
  ASSERT_TRUE(blocks.save(QString::fromStdString(gui.skins + "/Grade0.jpg"), "JPG", 100));
  // The file was written after the GuiApp was built, so the pictures have to be loaded again
  // before IsImageLoaded turns true.
  gui.Load();
  EXPECT_TRUE(gui->m_PicGrade0.IsImageLoaded());
  QImage tiled(100, 100, QImage::Format_RGB32);
  QPainter tile(&tiled);
  ZRPaintGrade0(tile, QRect(10, 10, 80, 80));
  tile.end();
  // Offsets count from the rectangle's corner at 10: x 30 is offset 20, in the second block; x 46
  // is offset 36, which wraps at 32 to 4, the first block again; 62 is offset 52 and wraps to 20.
  // Keeping off the block edges, with a tolerance of 24, allows for JPEG's loss.
  const struct {
    int x, y;
    QColor colour;
  } points[] = {{14, 14, tl}, {30, 14, tr}, {14, 30, bl}, {30, 30, br}, {46, 14, tl}, {62, 62, br}};
  for (const auto& p : points)
    EXPECT_TRUE(Near(tiled.pixelColor(p.x, p.y), p.colour, 24)) << p.x << "," << p.y << ": " << Name(tiled.pixelColor(p.x, p.y));
}

// Whatever colour the skin gives a face (the colour dialog sets any), a
// button's caption, enabled (Dark) or disabled (Lite), and a check box's
// tick stand out from it by 4.5:1; a picture's brush carries its colour.
TEST(Skin, CaptionsAndTicksStandOutInEverySkinColour) {
  GuiApp gui;
  zr::test::SkinStyle skin;
  QPixmap grade0 = gui->m_PicGrade0.GetBitmap();
  ASSERT_FALSE(grade0.isNull());
  // Qt gives a brush made from a pixmap the colour black, so code that asks this brush for its
  // colour would take any picture for a black face; the picture's mean colour has to be put in
  // instead.
  EXPECT_TRUE(Near(gui->m_PicGrade0.GetBrush().color(), ZRMeanColor(grade0), 1)) << "not the brush's black";
  // The faces run from black to white. Grey 118 is the tightest: by the WCAG formula white on it
  // reaches about 4.54:1 and black about 4.62:1, so either ink only just passes.
  const QColor faces[] = {ZRMeanColor(grade0), QColor(0, 0, 0),     QColor(255, 255, 255), QColor(118, 118, 118),
                          QColor(0, 0, 128),   QColor(255, 255, 0), QColor(200, 200, 200), QColor(64, 64, 64)};
  for (const QColor& face : faces) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QPixmap picture = Solid(80, 24, face);
    auto* button = new CZRButton(QStringLiteral("Start Retriever"), &window);
    button->SetStateBitmaps(&picture, &picture, &picture, &picture);
    layout->addWidget(button);
    auto* box = new QCheckBox(QStringLiteral("Retriever Enable"), &window);
    QPalette palette = box->palette();
    // The box gets the face as its Base picture and black as its Text colour, so on the dark faces
    // a tick drawn in the palette's own colour would not stand out; another ink is needed there.
    palette.setBrush(QPalette::Base, ZRPictureBrush(Solid(16, 16, face)));
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    box->setPalette(palette);
    layout->addWidget(box);
    window.show();
    for (const std::string& wrong : zr::test::IllegibleButtons(&window)) ADD_FAILURE() << Name(face) << ": " << wrong;
    for (const std::string& wrong : zr::test::FaintCheckBoxes(&window)) ADD_FAILURE() << Name(face) << ": " << wrong;
    // The preferred colour may equal the face: (64,64,64) on itself has a ratio of 1:1, so
    // ZRLegibleInk must then return something other than what it was asked for.
    for (const QColor& preferred : {QColor(0, 0, 0), QColor(255, 255, 255), QColor(64, 64, 64)})
      EXPECT_GE(ZRContrastRatio(face, ZRLegibleInk(face, preferred)), 4.5) << Name(face) << " " << Name(preferred);
  }
  EXPECT_EQ(ZRLegibleInk(QColor(255, 255, 255), QColor(0, 0, 0)), QColor(0, 0, 0)) << "the skin's colour where it stands out";
}

TEST(Skin, SwitchesDecideWhichControlsTakeTheSkin) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    bool dialogSkinned, editSkinned;
  } cases[] = {
      {"all on", {}, true, true},
      {"edits off", {{"Colored Ctl Edit", "0"}}, true, false},
      {"skin off", {{"Colored", "0"}}, false, false},
  };
  QLineEdit plain;
  // Read before this test builds a GuiApp, this is the measure of an edit without a skin; an edit
  // counts as skinned when its Base brush differs from it.
  const QBrush platformBase = plain.palette().brush(QPalette::Base);
  for (const Case& c : cases) {
    // Each case has its own GuiApp with its own switches. An empty map leaves dialog and edits
    // skinned; Colored at 0 takes the edits along with the dialog, though their own switch is not
    // set.
    GuiApp gui(c.keys);
    CZRDialog dialog(100);
    auto* label = new QLabel("Static", &dialog);
    auto* edit = new CZREdit(&dialog);
    dialog.resize(160, 60);
    QImage shot = Grab(dialog);
    bool dialogSkinned = !label->palette().brush(QPalette::Window).texture().isNull();
    EXPECT_EQ(dialogSkinned, c.dialogSkinned) << c.name;
    bool editSkinned = edit->palette().brush(QPalette::Base) != platformBase;
    EXPECT_EQ(editSkinned, c.editSkinned) << c.name;
    bool gradient = Near(shot.pixelColor(1, 30), QColor(128, 128, 255));
    EXPECT_EQ(gradient, c.dialogSkinned) << c.name;
  }
}

TEST(Skin, ControlColourTablesFollowTheirRows) {
  GuiApp gui(Keys{{"Colored Ctl ListBox", "0"}});
  EXPECT_FALSE(ZRCtlColor(kCtlListBox).applied);
  // With the list box switch off the general table answers not applied, while the list's own table
  // still applies its row for 99.
  ZRCtlColorAnswer list = ZRCtlColorList(99);  // "other": always applied in the list's table
  EXPECT_TRUE(list.applied);
  EXPECT_TRUE(list.transparent);
  ZRCtlColorAnswer edit = ZRCtlColor(kCtlEdit);
  EXPECT_TRUE(edit.applied);
  EXPECT_FALSE(edit.transparent);
  // Equal cache keys mean that both pixmaps share the same contents in Qt, which a comparison of
  // colours could not show. The two lines below tell the tables apart: for the same kCtlDlg one
  // gives Grade0, the other Grade1.
  EXPECT_EQ(edit.brush.texture().cacheKey(), gui->m_PicTextBkColor.GetBrush().texture().cacheKey());
  EXPECT_EQ(ZRCtlColorListBox(kCtlDlg).brush.texture().cacheKey(), gui->m_PicGrade0.GetBrush().texture().cacheKey());
  EXPECT_EQ(ZRCtlColorList(kCtlDlg).brush.texture().cacheKey(), gui->m_PicGrade1.GetBrush().texture().cacheKey());
  EXPECT_TRUE(ZRCtlColorButton(kCtlStatic).applied);
}

// Each bitmap number is replaced by a solid picture whose colour is worked out from the number, so
// the centre pixel tells which one a button took: 149 gives (149, 19, 145). The replacements are
// not tied to the fixture object, so TearDown removes them.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {148, 149, 150, 151, 244, 245, 246}) ZRReplaceBitmapResource(id, Solid(40, 20, Colour(id)));
    ZRReplaceBitmapResource(244, Solid(30, 12, Colour(244)));
  }
  void TearDown() override { ZRClearBitmapReplacements(); }
  static QColor Colour(int id) { return QColor(id % 256, (id * 7) % 256, (id * 13) % 256); }
  static QColor Centre(const QPixmap& picture) { return picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2); }
};

TEST_F(ButtonTest, TheStateDecidesThePictureAndSelectedComesFirst) {
  GuiApp gui;
  CZRButton button("OK", nullptr);
  button.show();
  EXPECT_EQ(Centre(button.CurrentBitmap()), Colour(149));
  button.setFocus();
  button.activateWindow();
  if (button.hasFocus()) {
    EXPECT_EQ(Centre(button.CurrentBitmap()), Colour(151));
  }
  button.setDown(true);
  EXPECT_EQ(Centre(button.CurrentBitmap()), Colour(148)) << "selected before focus";
  button.setDown(false);
  button.setEnabled(false);
  EXPECT_EQ(Centre(button.CurrentBitmap()), Colour(150));
  button.setEnabled(true);
  QImage shot = button.grab().toImage();
  EXPECT_TRUE(Near(shot.pixelColor(2, shot.height() / 2), Colour(149)) || Near(shot.pixelColor(2, shot.height() / 2), Colour(151)))
      << "the picture is stretched over the button";

  QPixmap own = Solid(10, 10, Qt::magenta);
  button.SetStateBitmaps(&own, nullptr, nullptr, nullptr);
  button.setDown(true);
  EXPECT_EQ(Centre(button.CurrentBitmap()), QColor(Qt::magenta)) << "the normal state picture stands in for the others";
}

TEST_F(ButtonTest, SkinFilesServeOnlyTheSkinNumbersAndFitTakesThePictureSize) {
  GuiApp gui;
  zr::sys::MakeDirs(gui.skins);
  for (const char* file : {"ButtonNormal.jpg", "ButtonSelected.jpg", "ButtonFocus.jpg", "ButtonDisabled.jpg"})
    ASSERT_TRUE(Solid(50, 20, QColor(10, 200, 10)).save(QString::fromStdString(gui.skins + "/" + file), "JPG"));

  CZRButton skin("Apply", nullptr);
  skin.SetBitmapIds(149, 148, 151, 150, false, false);
  EXPECT_EQ(skin.StateFile(CZRButton::kNormal), QString::fromStdString(gui.skins + "/ButtonNormal.jpg"));
  EXPECT_TRUE(Near(Centre(skin.CurrentBitmap()), QColor(10, 200, 10), 20));

  CZRButton refresh("", nullptr);
  refresh.SetBitmapIds(244, 245, 244, 246, true, false);
  // The four files are still in the folder, but 244 to 246 are not skin numbers, so no state may
  // name a file and the numbered bitmaps are used.
  for (int state = 0; state < CZRButton::kStates; ++state) EXPECT_TRUE(refresh.StateFile(state).isEmpty()) << state;
  EXPECT_EQ(Centre(refresh.CurrentBitmap()), Colour(244));
  EXPECT_EQ(refresh.size(), QSize(30, 12));

  CZRButton none("", nullptr);
  // Only the normal number is 0 here; the other three are given, yet none of them stands in for
  // the normal picture.
  none.SetBitmapIds(0, 148, 151, 150, false, false);
  EXPECT_TRUE(none.CurrentBitmap().isNull()) << "number 0: the frame is drawn instead";
}

TEST_F(ButtonTest, TheButtonSwitchAndTheAlwaysFlagDecideWhetherPicturesShow) {
  GuiApp gui(Keys{{"Colored Button", "0"}});
  CZRButton plain("A", nullptr);
  EXPECT_FALSE(plain.SkinDrawing());
  CZRButton always("B", nullptr);
  // The last flag makes the button draw its pictures although Colored Button is 0. The owner-drawn
  // button's call below has no such flag, and it follows the switch.
  always.SetBitmapIds(149, 148, 151, 150, false, true);
  EXPECT_TRUE(always.SkinDrawing());
  CZRButtonOwnerDrawn owner;
  owner.SetBitmapIds(149, 148, 151, 150, false);
  EXPECT_FALSE(owner.SkinDrawing());
}

TEST(Edit, ValuesConvertByKindAndGetValueKeepsTwoPlacesOfItsCapacity) {
  GuiApp gui;
  CZREdit edit;
  edit.SetDeltaValue(86400);
  EXPECT_EQ(edit.text(), "0001 00:00:00");
  EXPECT_EQ(edit.GetKind(), 0x4000);
  EXPECT_EQ(edit.GetDeltaValue(), 86400);
  // The text stays the same; the kind 0x4000 left by SetDeltaValue makes it read as days and time,
  // so one day comes back as 86400 seconds.
  edit.setText("0001 00:00:00");
  std::string text;
  edit.GetValueText(text);
  EXPECT_EQ(text, "86400");

  edit.setText("01:00:00");
  edit.GetTimeText(text);
  EXPECT_EQ(text, "3600");
  EXPECT_EQ(edit.GetKind(), 0x8000);

  edit.SetIntValue(-42);
  edit.GetValueText(text);
  EXPECT_EQ(text, "-42");

  edit.SetKind(1);
  edit.setText("abcdefghijklmnop");
  char buffer[10];
  memset(buffer, 'x', sizeof buffer);
  // Two places of the capacity are kept back: 10 leaves 8 letters, and 8 is returned. The filler
  // of x would show a missing terminator. A capacity of 1 leaves no room for letters, but the
  // terminator is still written.
  EXPECT_EQ(edit.GetValue(buffer, 10), 8);
  EXPECT_STREQ(buffer, "abcdefgh");
  EXPECT_EQ(edit.GetValue(buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
