// CZREmptyPage: a page with its template and caption and nothing on it:
// the place of a page whose content comes later. It loads nothing and
// writes nothing. GUI thread only.
#pragma once

#include "CZRPropertyPage.h"

class CZREmptyPage : public CZRPropertyPage {
  Q_OBJECT

 public:
  explicit CZREmptyPage(int templateId, QWidget* parent = nullptr) : CZRPropertyPage(templateId, parent) {}
  void LoadValuesOnPage() override { MarkPageReady(); }
  bool ApplyChangeOnPage() override { return true; }
};
