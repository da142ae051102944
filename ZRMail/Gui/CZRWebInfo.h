// CZRWebInfo: the configuration sheet's page "Web Information" (template
// 140): the product's information page in the embedded browser (control
// 1068). It navigates once, when first shown; later activations keep what
// the person browsed to. Apply writes nothing. GUI thread only.
#pragma once

#include "CExplorer1.h"
#include "CZRPropertyPage.h"

class CZRWebInfo : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 140;
  static constexpr int kBrowserId = 1068;
  // The product's information page, shipped with the program.
  static constexpr const char* kInfoPage = "qrc:/zrgui/web/info.html";

  explicit CZRWebInfo(QWidget* parent = nullptr);

  CExplorer1& Browser() { return *m_pExplorer; }
  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;

 private:
  CExplorer1* m_pExplorer;
};
