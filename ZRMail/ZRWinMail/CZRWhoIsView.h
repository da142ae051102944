// CZRWhoIsView: the console's "Who Is Information" view (form 217): the
// whois panel the configuration tool's page shares (ZRWhoisPanel), without
// the abort hook: Abort hides the rest of the answer, while the lookup
// itself still asks every server it would have asked. The tooltips are
// made at the first update; every update sets the title "... - Who Is
// Information". GUI thread only.
#pragma once

#include "CZRFormView.h"
#include "ZRWhoisPanel.h"

class CZRWhoIsView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 217;

  explicit CZRWhoIsView(QWidget* parent = nullptr);
  void OnUpdate() override;
  ZRWhoisPanel& Panel() { return *m_pPanel; }

 private:
  ZRWhoisPanel* m_pPanel;
};
