// The about panel (see ZRAboutPanel.h).
#include "ZRAboutPanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>
#include <map>

#include "CZRButton.h"
#include "CZRDownloadDialog.h"
#include "CZREdit.h"
#include "CZRPropertyPage.h"
#include "CZRSplashDialog.h"
#include "CZRToolTipCtrl.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZROpenUrl.h"
#include "ZRProductLinks.h"
#include "ZRUpdateCheck.h"
#include "ZRUpdateFlow.h"
#include "ZRVersionInfo.h"

namespace {

// Builds the about screen as one grid of version fields, link buttons and action buttons, and runs
// the update checks. The constructor makes the controls and gives them the host's numbers; the
// other methods find them again by those numbers, so no pointers to them are kept. FillVersions
// and CommonTips are separate calls, for the host to make on the finished panel. A check goes from
// OnCheck into m_pCheck and comes back through its checked signal, which turns the buttons on
// again and hands the result to ZRUpdateFlow. The two strings here are shared by all panels of the
// process.
QString g_OwnFile;
QString g_Folder;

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

// The link's enum value is the index, so the host's table must keep the enum's order.
int LinkId(const ZRAboutPanel::Ids& ids, ZRProductLink link) { return ids.links[static_cast<size_t>(link)]; }

}  // namespace

// Takes effect at the next FillVersions; fields already filled keep their texts.
void ZRAboutPanel::SetProgramPlaces(const QString& ownFile, const QString& folder) {
  g_OwnFile = ownFile;
  g_Folder = folder;
}

ZRAboutPanel::ZRAboutPanel(const Ids& ids, QWidget* parent)
    : QWidget(parent), m_Ids(ids), m_pCheck(new ZRUpdateCheck(ids.program, this)) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  const struct {
    const char* label;
    int product;
    int date;
  } versions[] = {{ids.program, ids.ownProduct, ids.ownDate},
                  {"Smtp Program", ids.smtpProduct, ids.smtpDate},
                  {"Pop3 Program", ids.pop3Product, ids.pop3Date}};
  for (const auto& v : versions) {
    layout->addWidget(new QLabel(QString::fromUtf8(v.label), this), row, 0);
    layout->addWidget(Field(this, v.product), row, 1);
    layout->addWidget(Field(this, v.date), row++, 2);
  }
  // Four links go in a row: the fifth, column 4, lands one row down at column 0.
  int column = 0;
  for (const ZRProductLinkRow& link : ZRProductLinks()) {
    CZRButton* button = Button(this, LinkId(ids, link.link), QString::fromUtf8(link.caption));
    QUrl address(link.address);
    // The address is captured by value, because the local one ends with this pass of the loop.
    connect(button, &QPushButton::clicked, this, [this, address] { ZROpenUrl(address, this); });
    layout->addWidget(button, row + column / 4, column % 4);
    ++column;
  }
  // The three version rows end at row 3; two more are left for up to eight links, so the action
  // buttons begin at row 5.
  row += 2;
  CZRButton* help = Button(this, ids.help, QStringLiteral("Help"));
  connect(help, &QPushButton::clicked, this, [this] { CZRPropertyPage::OpenHelp(this); });
  CZRButton* splash = Button(this, ids.splash, QStringLiteral("Splash"));
  connect(splash, &QPushButton::clicked, this, [this] { CZRSplashDialog::Show(window()); });
  CZRButton* check = Button(this, ids.check, QStringLiteral("Check for Updates"));
  connect(check, &QPushButton::clicked, this, [this] { OnCheck(false); });
  CZRButton* beta = Button(this, ids.checkBeta, QStringLiteral("Check for Beta Updates"));
  connect(beta, &QPushButton::clicked, this, [this] { OnCheck(true); });
  CZRButton* abort = Button(this, ids.abort, QStringLiteral("Abort Download"));
  connect(abort, &QPushButton::clicked, this, [] { CZRDownloadDialog::AbortRunning(); });
  int at = 0;
  for (CZRButton* button : {help, splash, check, beta, abort}) {
    layout->addWidget(button, row + at / 4, at % 4);
    ++at;
  }
  // Five buttons take rows 5 and 6, so the empty row 7 gets the spare height and the controls stay
  // together at the top.
  layout->setRowStretch(row + 2, 1);
  connect(m_pCheck, &ZRUpdateCheck::checked, this, [this](const ZRUpdateCheck::Result& result) {
    // The buttons come back on first, so they do not wait for whatever the answer asks.
    EnableChecks(true);
    ZRUpdateFlow::Answer(result, this);
  });
}

// Looking up a missing key in the map gives an empty string, so a file without version values
// clears both fields instead of failing.
void ZRAboutPanel::FillVersion(const QString& file, int productId, int dateId) {
  std::map<std::string, std::string> values;
  zr::sys::ReadVersionSection(ZRU8(file), values);
  // The version shows beside the name, not only in a tooltip.
  std::string product = values["ProductName"];
  if (!values["FileVersion"].empty()) product += " " + values["FileVersion"];
  ZRFindControl<CZREdit>(this, productId)->setText(ZRQ(product));
  ZRFindControl<CZREdit>(this, dateId)->setText(ZRQ(values["LegalCopyright"]));
}

void ZRAboutPanel::FillVersions() {
  // Each place falls back on its own: with only the folder set, the program's own file is still
  // the running one.
  QString own = g_OwnFile.isEmpty() ? QCoreApplication::applicationFilePath() : g_OwnFile;
  QString folder = g_Folder.isEmpty() ? QCoreApplication::applicationDirPath() : g_Folder;
  FillVersion(own, m_Ids.ownProduct, m_Ids.ownDate);
  FillVersion(QDir(folder).filePath(QStringLiteral("ZRSmtp")), m_Ids.smtpProduct, m_Ids.smtpDate);
  FillVersion(QDir(folder).filePath(QStringLiteral("ZRPop3")), m_Ids.pop3Product, m_Ids.pop3Date);
}

void ZRAboutPanel::CommonTips(CZRToolTipCtrl& tips) {
  tips.AddTool(ZRFindControl<QWidget>(this, m_Ids.ownProduct),
               QStringLiteral("Quillmere - ") + QString::fromUtf8(m_Ids.program));
  tips.AddTool(ZRFindControl<QWidget>(this, m_Ids.ownDate), QString::fromLatin1(kZRProductVersion));
  for (const ZRProductLinkRow& link : ZRProductLinks())
    tips.AddTool(ZRFindControl<QWidget>(this, LinkId(m_Ids, link.link)), link.tip);
}

void ZRAboutPanel::EnableChecks(bool enabled) {
  // Both buttons start the same m_pCheck, so they go on and off together.
  for (int id : {m_Ids.check, m_Ids.checkBeta}) ZRFindControl<QWidget>(this, id)->setEnabled(enabled);
}

void ZRAboutPanel::OnCheck(bool beta) {
  // One check at a time: a second request is dropped, not queued.
  if (m_pCheck->IsRunning()) return;
  EnableChecks(false);
  m_pCheck->Check(beta);
  // A check that could not start answers at once.
  if (!m_pCheck->IsRunning()) EnableChecks(true);
}
