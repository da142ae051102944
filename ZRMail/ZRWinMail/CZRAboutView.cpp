// The console's about view (see CZRAboutView.h).
#include "CZRAboutView.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>
#include <map>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRDownloadDialog.h"
#include "CZREdit.h"
#include "CZRPropertyPage.h"
#include "CZRSplashDialog.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZRProductLinks.h"
#include "ZRUpdateCheck.h"
#include "ZRUpdateFlow.h"
#include "ZRVersionInfo.h"

namespace {

QString g_OwnFile;
QString g_Folder;

// The console's buttons of the product's places.
int LinkId(ZRProductLink link) {
  switch (link) {
    case ZRProductLink::Home:
      return 1003;
    case ZRProductLink::Contact:
      return 1005;
    case ZRProductLink::NewsGroup:
      return 1084;
    case ZRProductLink::WikiChanges:
      return 1087;
    case ZRProductLink::Wiki:
      return 1006;
    case ZRProductLink::Forum:
      return 1008;
    case ZRProductLink::Questions:
      return 1010;
  }
  return 0;
}

constexpr int kNoHelpHere = 102;

CZREdit* Field(QWidget* parent, int id) {
  auto* edit = new CZREdit(parent);
  edit->setReadOnly(true);
  ZRSetControlId(edit, id);
  return edit;
}

CZRButton* Button(QWidget* parent, int id, const QString& caption) {
  auto* button = new CZRButton(caption, parent);
  ZRSetControlId(button, id);
  return button;
}

}  // namespace

void CZRAboutView::SetProgramPlaces(const QString& ownFile, const QString& folder) {
  g_OwnFile = ownFile;
  g_Folder = folder;
}

CZRAboutView::CZRAboutView(QWidget* parent)
    : CZRFormView(kForm, parent), m_pCheck(new ZRUpdateCheck("ZRWinMail", this)) {
  auto* layout = new QGridLayout(this);
  int row = 0;
  const struct {
    const char* label;
    int product;
    int date;
  } versions[] = {{"ZRWinMail", kOwnProduct, kOwnDate},
                  {"Smtp Program", kSmtpProduct, kSmtpDate},
                  {"Pop3 Program", kPop3Product, kPop3Date}};
  for (const auto& v : versions) {
    layout->addWidget(new QLabel(QString::fromUtf8(v.label), this), row, 0);
    layout->addWidget(Field(this, v.product), row, 1);
    layout->addWidget(Field(this, v.date), row++, 2);
  }
  int column = 0;
  for (const ZRProductLinkRow& link : ZRProductLinks()) {
    CZRButton* button = Button(this, LinkId(link.link), QString::fromUtf8(link.caption));
    QUrl address(link.address);
    connect(button, &QPushButton::clicked, this, [address] { ZRGuiSeams::UrlOpener().Open(address); });
    layout->addWidget(button, row + column / 4, column % 4);
    ++column;
  }
  row += 2;
  CZRButton* help = Button(this, kHelp, QStringLiteral("Help"));
  connect(help, &QPushButton::clicked, this, [] { CZRPropertyPage::OpenHelp(); });
  CZRButton* splash = Button(this, kSplash, QStringLiteral("Splash"));
  connect(splash, &QPushButton::clicked, this, [] { CZRSplashDialog::Show(); });
  CZRButton* check = Button(this, kCheck, QStringLiteral("Check for Updates"));
  connect(check, &QPushButton::clicked, this, [this] { OnCheck(false); });
  CZRButton* beta = Button(this, kCheckBeta, QStringLiteral("Check for Beta Updates"));
  connect(beta, &QPushButton::clicked, this, [this] { OnCheck(true); });
  CZRButton* abort = Button(this, kAbort, QStringLiteral("Abort Download"));
  connect(abort, &QPushButton::clicked, this, [] { CZRDownloadDialog::AbortRunning(); });
  int at = 0;
  for (CZRButton* button : {help, splash, check, beta, abort}) {
    layout->addWidget(button, row + at / 4, at % 4);
    ++at;
  }
  layout->setRowStretch(row + 2, 1);
  connect(m_pCheck, &ZRUpdateCheck::checked, this, [this](const ZRUpdateCheck::Result& result) {
    for (int id : {kCheck, kCheckBeta}) ZRFindControl<QWidget>(this, id)->setEnabled(true);
    ZRUpdateFlow::Answer(result, this);
  });
}

void CZRAboutView::FillVersion(const QString& file, int productId, int dateId) {
  std::map<std::string, std::string> values;
  zr::sys::ReadVersionSection(ZRU8(file), values);
  ZRFindControl<CZREdit>(this, productId)->setText(ZRQ(values["ProductName"]));
  ZRFindControl<CZREdit>(this, dateId)->setText(ZRQ(values["LegalCopyright"]));
}

void CZRAboutView::OnUpdate() {
  if (!IsInitialised()) {
    SetupToolTips();
    m_ToolTip.AddTool(ZRFindControl<QWidget>(this, kOwnProduct), QStringLiteral("Quillmere - ZRWinMail"));
    m_ToolTip.AddTool(ZRFindControl<QWidget>(this, kOwnDate), QString::fromLatin1(kZRProductVersion));
    for (int id : {kSmtpProduct, kSmtpDate, kPop3Product, kPop3Date, kHelp, kCheck, kAbort})
      AddToolTip(ZRFindControl<QWidget>(this, id), kNoHelpHere);
    for (const ZRProductLinkRow& link : ZRProductLinks())
      m_ToolTip.AddTool(ZRFindControl<QWidget>(this, LinkId(link.link)), link.tip);
    QString own = g_OwnFile.isEmpty() ? QCoreApplication::applicationFilePath() : g_OwnFile;
    QString folder = g_Folder.isEmpty() ? QCoreApplication::applicationDirPath() : g_Folder;
    FillVersion(own, kOwnProduct, kOwnDate);
    FillVersion(QDir(folder).filePath(QStringLiteral("ZRSmtp")), kSmtpProduct, kSmtpDate);
    FillVersion(QDir(folder).filePath(QStringLiteral("ZRPop3")), kPop3Product, kPop3Date);
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("About"));
}

void CZRAboutView::OnCheck(bool beta) {
  if (m_pCheck->IsRunning()) return;
  for (int id : {kCheck, kCheckBeta}) ZRFindControl<QWidget>(this, id)->setEnabled(false);
  m_pCheck->Check(beta);
  // A check that could not start answers at once.
  if (!m_pCheck->IsRunning())
    for (int id : {kCheck, kCheckBeta}) ZRFindControl<QWidget>(this, id)->setEnabled(true);
}
