// CZRCheckBox: the platform's check box under the layer's name (the skin
// leaves it alone; its dialog's colours reach it as a button's).
#pragma once

#include <QCheckBox>

class CZRCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  using QCheckBox::QCheckBox;
};
