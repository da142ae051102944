// CZRColorDialog: the console's "Color Dialog" (dialog 256, File > Color
// Settings): the skin's colours picked with the colour chooser, applied at
// once (the dialog and its parent repainted with the new colours) and
// written into the GUI settings file, where both desktop programs find them
// at their next start.
//
// Buttons 1108 ... 1121 change a picture's colour (Grade 0, 1, 2,
// TextBkColor, Button, Tabs, Header): ZRPictures::SetColor (its brush
// becomes plain, so a picture loaded from a file now fills with the
// colour), the application's 16-bit components and their three keys.
// Buttons 1122 ... 1131 change a plain colour (ToolTip, ToolTipBk, Lite,
// Half, Dark): the composed value and its 8-bit components and keys.
// 1133 and 1135 do nothing; a cancelled chooser changes nothing. The
// chooser opens on the colour in force. GUI thread only.
#pragma once

#include "CZRDialog.h"

class CZRButton;
class CZREdit;

class CZRColorDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 256;

  explicit CZRColorDialog(QWidget* parent = nullptr);

  // What a Select button does (also what a click on it runs).
  void OnSelect(int buttonId);
};
