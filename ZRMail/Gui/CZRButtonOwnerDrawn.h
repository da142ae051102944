// CZRButtonOwnerDrawn: the skinned button without the always flag: its
// pictures show only while "Colored" and "Colored Button" are on.
#pragma once

#include "CZRButton.h"

class CZRButtonOwnerDrawn : public CZRButton {
  Q_OBJECT

 public:
  explicit CZRButtonOwnerDrawn(QWidget* parent = nullptr);
  void SetBitmapIds(int normal, int selected, int focus, int disabled, bool fit);
};
