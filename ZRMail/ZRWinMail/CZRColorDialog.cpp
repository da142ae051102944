// The console's colour dialog (see CZRColorDialog.h).
#include "CZRColorDialog.h"

#include <QGridLayout>
#include <QPushButton>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZREdit.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

namespace {

using App = CZRApplication;

// One row of the dialog: the label edit, its text, the Select button, and
// what the button changes (a picture with its 16-bit colour, or a plain
// colour), under which key prefix.
struct ColorRow {
  int label;
  const char* text;
  int button;
  // A working row sets either picture and skin together or plain alone. OnSelect tests only
  // picture and then uses skin or plain unchecked, so a half-filled row would dereference a null
  // member pointer.
  ZRPictures App::*picture;
  ZRSkinColor App::*skin;
  ZRPlainColor App::*plain;
  // Null marks a row whose button does nothing; OnSelect stops on it before touching the member
  // pointers.
  const char* key;  // "ZRMail ZRWinMail <key> Red" ...
};

// The order here is the layout: the first seven rows fill the left half of the grid, the next
// seven the right. A fifteenth row would land on grid row 0 of the right half, over the eighth.
constexpr ColorRow kRows[] = {
    {1109, "Grade Dark Colors", 1108, &App::m_PicGrade0, &App::m_Grade0, nullptr, "Grade 0"},
    {1111, "Grade Half Colors", 1110, &App::m_PicGrade1, &App::m_Grade1, nullptr, "Grade 1"},
    {1113, "Grade Lite Colors", 1112, &App::m_PicGrade2, &App::m_Grade2, nullptr, "Grade 2"},
    {1114, "Text Background Color", 1115, &App::m_PicTextBkColor, &App::m_TextBkColor, nullptr, "TextBkColor"},
    {1116, "Buttons Text Color", 1117, &App::m_PicButton, &App::m_Button, nullptr, "Button"},
    {1118, "Tabs Text Color", 1119, &App::m_PicTabs, &App::m_Tabs, nullptr, "Tabs"},
    {1120, "Header Text Color", 1121, &App::m_PicHeader, &App::m_Header, nullptr, "Header"},
    {1123, "ToolTip Foreground Color", 1122, nullptr, nullptr, &App::m_ToolTip, "ToolTip"},
    {1125, "ToolTip Background Color", 1124, nullptr, nullptr, &App::m_ToolTipBk, "ToolTipBk"},
    {1127, "Lite Color (White)", 1126, nullptr, nullptr, &App::m_Lite, "Lite Color"},
    {1128, "Half Color (Gray)", 1129, nullptr, nullptr, &App::m_Half, "Half Color"},
    {1130, "Dark Color (Black)", 1131, nullptr, nullptr, &App::m_Dark, "Dark Color"},
    {1132, "", 1133, nullptr, nullptr, nullptr, nullptr},
    {1134, "", 1135, nullptr, nullptr, nullptr, nullptr},
};

// Red sits in the lowest byte, the reverse of the usual RRGGBB order: 0x336699 gives red 0x99,
// green 0x66, blue 0x33.
QColor FromComposed(uint32_t value) { return QColor(int(value & 0xFF), int(value >> 8 & 0xFF), int(value >> 16 & 0xFF)); }

// The inverse of FromComposed, with alpha dropped: red 255, green 128, blue 0 gives 0x0080FF.
uint32_t Composed(const QColor& colour) {
  return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}

// For the key "Grade 0" the names written are "ZRMail ZRWinMail Grade 0 Red", then Green and Blue.
// The components go out in the caller's scale, 16-bit for pictures and 8-bit for plain colours.
void WriteComponents(App& app, const char* key, int red, int green, int blue) {
  std::string prefix = std::string("ZRMail ZRWinMail ") + key;
  app.WriteGuiInt((prefix + " Red").c_str(), red);
  app.WriteGuiInt((prefix + " Green").c_str(), green);
  app.WriteGuiInt((prefix + " Blue").c_str(), blue);
}

// findChildren descends through all levels, so nested controls are updated too. Null is accepted
// because the dialog may have no parent.
void Repaint(QWidget* window) {
  if (!window) return;
  ZRApplyCtlColorToChildren(window, &ZRCtlColor);
  window->update();
  for (QWidget* child : window->findChildren<QWidget*>()) child->update();
}

}  // namespace

CZRColorDialog::CZRColorDialog(QWidget* parent) : CZRDialog(kTemplate, parent) {
  setWindowTitle(QStringLiteral("Color Dialog"));
  auto* grid = new QGridLayout(this);
  int index = 0;
  for (const ColorRow& row : kRows) {
    auto* label = new CZREdit(this);
    ZRSetControlId(label, row.label);
    label->setReadOnly(true);
    label->setText(QString::fromLatin1(row.text));
    auto* button = new CZRButton(QStringLiteral("Select"), this);
    ZRSetControlId(button, row.button);
    // Index 9, for example, goes to grid row 2, with its label in column 2 and its button in
    // column 3.
    int column = index < 7 ? 0 : 2;
    grid->addWidget(label, index % 7, column);
    grid->addWidget(button, index % 7, column + 1);
    // Copied so that the lambda holds the number itself and not the loop's row, which is gone when
    // the click comes.
    int id = row.button;
    connect(button, &QPushButton::clicked, this, [this, id] { OnSelect(id); });
    ++index;
  }
  // Done only closes the dialog: each colour was applied and written when it was selected, so
  // nothing is left to commit here or to roll back.
  auto* done = new CZRButton(QStringLiteral("Done"), this);
  ZRSetControlId(done, 1);
  grid->addWidget(done, 7, 3);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

void CZRColorDialog::OnSelect(int buttonId) {
  App* app = App::Instance();
  if (!app) return;
  const ColorRow* row = nullptr;
  for (const ColorRow& candidate : kRows)
    if (candidate.button == buttonId) row = &candidate;
  if (!row || !row->key) return;
  QColor initial = row->picture ? (app->*row->picture).GetQColor() : FromComposed((app->*row->plain).value);
  QColor chosen;
  // Leaving here on a cancelled or invalid choice comes before any assignment, so colours and
  // settings stay as they were.
  if (!ZRGuiSeams::ColorChooser().ChooseColor(this, initial, chosen) || !chosen.isValid()) return;
  if (row->picture) {
    ZRPictures& picture = app->*row->picture;
    // The picture takes the colour first, because the skin components are then read back from it
    // and written to the settings; reading them earlier would store the old colour.
    picture.SetColor(Composed(chosen));
    ZRSkinColor& skin = app->*row->skin;
    skin = {picture.GetRed(), picture.GetGreen(), picture.GetBlue()};
    WriteComponents(*app, row->key, skin.red, skin.green, skin.blue);
  } else {
    ZRPlainColor& plain = app->*row->plain;
    plain.red = chosen.red();
    plain.green = chosen.green();
    plain.blue = chosen.blue();
    // Must follow the three assignments, so that the composed value, which the chooser opens on
    // next time, matches them.
    plain.Compose();
    WriteComponents(*app, row->key, plain.red, plain.green, plain.blue);
  }
  Repaint(this);
  Repaint(parentWidget());
}
