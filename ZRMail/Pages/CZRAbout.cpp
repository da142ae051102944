// The about page (see CZRAbout.h).
#include "CZRAbout.h"

#include <QVBoxLayout>

#include "CZRApplication.h"
#include "ZRGuiText.h"
#include "ZRProgramProfile.h"
#include "ZRUpdateCheck.h"

namespace {

constexpr ZRAboutPanel::Ids kIds = {
    .program = "ZRMail",
    .ownProduct = 1003, .ownDate = 1006, .smtpProduct = 1007, .smtpDate = 1008, .pop3Product = 1009,
    .pop3Date = 1010,
    // Home, contact, news group, wiki feed, wiki, forum, questions.
    .links = {1004, 1005, 1084, 1085, 1011, 1012, 1013},
    .help = 1082, .splash = 1083, .check = 1089, .checkBeta = 1091, .abort = 1090,
};

}  // namespace

void CZRAbout::SetProgramPlaces(const QString& ownFile, const QString& folder) {
  ZRAboutPanel::SetProgramPlaces(ownFile, folder);
}

CZRAbout::CZRAbout() : CZRPropertyPage(kTemplate), m_pPanel(new ZRAboutPanel(kIds, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
}

void CZRAbout::LoadValuesOnPage() {
  m_pPanel->FillVersions();
  SetupToolTips();
  m_pPanel->CommonTips(m_ToolTip);
  const struct {
    int id;
    int tip;
  } numbered[] = {{1007, 211}, {1008, 212}, {1009, 213}, {1010, 214}, {1082, 216}, {1090, 218}};
  for (const auto& n : numbered) AddToolTip(ZRFindControl<QWidget>(this, n.id), n.tip);
  CZRApplication* app = CZRApplication::Instance();
  QString checkTip = app ? ZRLoadString(app->Profile(), 217) : QString();
  m_ToolTip.AddTool(ZRFindControl<QWidget>(this, kIds.check), checkTip + ZRUpdateSite::Current().base.toString());
  MarkPageReady();
}

bool CZRAbout::ApplyChangeOnPage() {
  if (IsPageModified()) SetPageModified(false);
  return true;
}
