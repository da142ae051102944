// The console's about view (see CZRAboutView.h).
#include "CZRAboutView.h"

#include <QVBoxLayout>

#include "ZRGuiText.h"

namespace {

constexpr ZRAboutPanel::Ids kIds = {
    .program = "ZRWinMail",
    .ownProduct = CZRAboutView::kOwnProduct, .ownDate = CZRAboutView::kOwnDate,
    .smtpProduct = CZRAboutView::kSmtpProduct, .smtpDate = CZRAboutView::kSmtpDate,
    .pop3Product = CZRAboutView::kPop3Product, .pop3Date = CZRAboutView::kPop3Date,
    // Home, contact, news group, wiki feed, wiki, forum, questions.
    .links = {1003, 1005, 1084, 1087, 1006, 1008, 1010},
    .help = CZRAboutView::kHelp, .splash = CZRAboutView::kSplash, .check = CZRAboutView::kCheck,
    .checkBeta = CZRAboutView::kCheckBeta, .abort = CZRAboutView::kAbort,
};

// AddToolTip looks this number up in the string table, and OnUpdate uses it for seven controls at
// once.
constexpr int kNoHelpHere = 102;

}  // namespace

void CZRAboutView::SetProgramPlaces(const QString& ownFile, const QString& folder) {
  ZRAboutPanel::SetProgramPlaces(ownFile, folder);
}

// The panel is created with this view as its parent, so Qt destroys it with the view and no
// destructor is needed here.
CZRAboutView::CZRAboutView(QWidget* parent) : CZRFormView(kForm, parent), m_pPanel(new ZRAboutPanel(kIds, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
}

void CZRAboutView::OnUpdate() {
  // Tips and version texts are set up once per view; later updates skip to the title.
  // SetupToolTips comes first because it creates the tooltip control that CommonTips and
  // AddToolTip then fill.
  if (!IsInitialised()) {
    SetupToolTips();
    m_pPanel->CommonTips(m_ToolTip);
    for (int id : {kSmtpProduct, kSmtpDate, kPop3Product, kPop3Date, kHelp, kCheck, kAbort})
      AddToolTip(ZRFindControl<QWidget>(this, id), kNoHelpHere);
    m_pPanel->FillVersions();
    // Set last, since SetModified ignores changes until this flag is on.
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("About"));
}
