// CZRWebInfoView: the console's "Web Site" view (form 163): the product's
// information page in the embedded browser (control 1001) filling the view.
// A view navigates once, at its first update (a new view, made each time the
// command is chosen, navigates again); every update sets the title
// "... - Web Information". Leaving asks nothing. GUI thread only.
#pragma once

#include "CZRFormView.h"

class CExplorer1;

class CZRWebInfoView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 163;
  static constexpr int kBrowserId = 1001;

  explicit CZRWebInfoView(QWidget* parent = nullptr);
  CExplorer1& Browser() { return *m_pExplorer; }
  void OnUpdate() override;

 private:
  CExplorer1* m_pExplorer;
};
