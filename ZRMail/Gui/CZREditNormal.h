// CZREditNormal: the skinned edit the pages use for plain values; the same
// behaviour as CZREdit under its own name.
#pragma once

#include "CZREdit.h"

class CZREditNormal : public CZREdit {
  Q_OBJECT

 public:
  using CZREdit::CZREdit;
};
