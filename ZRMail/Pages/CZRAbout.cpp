// The about page (see CZRAbout.h).
#include "CZRAbout.h"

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
#include "CZRSplashDialog.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZRProgramProfile.h"
#include "ZRUpdateCheck.h"
#include "ZRUpdateFlow.h"
#include "ZRVersionInfo.h"

namespace {

QString g_OwnFile;
QString g_Folder;

// The product's places (reserved names: a build that names none reaches nobody).
const char* const kContact = "mailto:contact@quillmere.invalid";
const char* const kNewsGroup = "news://news.quillmere.invalid/quillmere";
const char* const kWiki = "https://wiki.quillmere.invalid/";
const char* const kForum = "https://forum.quillmere.invalid/";
const char* const kQuestions = "https://faq.quillmere.invalid/";

// The link buttons: id, caption, address, tooltip ("" = the address).
struct LinkRow {
  int id;
  const char* caption;
  QString address;
  QString tip;
};

std::vector<LinkRow> Links() {
  QString wiki = QString::fromLatin1(kWiki);
  return {
      {1004, "Home Page", QString::fromLatin1(kZRMakerSite), {}},
      {1005, "Contact", QString::fromLatin1(kContact), {}},
      {1084, "News Group", QString::fromLatin1(kNewsGroup), {}},
      {1085, "Wiki Changes", wiki + QStringLiteral("index.php?title=Special:Recentchanges&feed=rss"), wiki},
      {1011, "Wiki", wiki, {}},
      {1012, "Forum", QString::fromLatin1(kForum), {}},
      {1013, "Questions", QString::fromLatin1(kQuestions), {}},
  };
}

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

void CZRAbout::SetProgramPlaces(const QString& ownFile, const QString& folder) {
  g_OwnFile = ownFile;
  g_Folder = folder;
}

CZRAbout::CZRAbout() : CZRPropertyPage(kTemplate), m_pCheck(new ZRUpdateCheck("ZRMail", this)) {
  auto* layout = new QGridLayout(this);
  int row = 0;
  const struct {
    const char* label;
    int product;
    int date;
  } versions[] = {{"ZRMail", 1003, 1006}, {"Smtp Program", 1007, 1008}, {"Pop3 Program", 1009, 1010}};
  for (const auto& v : versions) {
    layout->addWidget(new QLabel(QString::fromUtf8(v.label), this), row, 0);
    layout->addWidget(Field(this, v.product), row, 1);
    layout->addWidget(Field(this, v.date), row++, 2);
  }
  int column = 0;
  for (const LinkRow& link : Links()) {
    CZRButton* button = Button(this, link.id, QString::fromUtf8(link.caption));
    QUrl address(link.address);
    connect(button, &QPushButton::clicked, this, [address] { ZRGuiSeams::UrlOpener().Open(address); });
    layout->addWidget(button, row + column / 4, column % 4);
    ++column;
  }
  row += 2;
  CZRButton* help = Button(this, 1082, QStringLiteral("Help"));
  connect(help, &QPushButton::clicked, this, [] { OpenHelp(); });
  CZRButton* splash = Button(this, 1083, QStringLiteral("Splash"));
  connect(splash, &QPushButton::clicked, this, [] { CZRSplashDialog::Show(); });
  CZRButton* check = Button(this, 1089, QStringLiteral("Check for Updates"));
  connect(check, &QPushButton::clicked, this, [this] { OnCheck(false); });
  CZRButton* beta = Button(this, 1091, QStringLiteral("Check for Beta Updates"));
  connect(beta, &QPushButton::clicked, this, [this] { OnCheck(true); });
  CZRButton* abort = Button(this, 1090, QStringLiteral("Abort Download"));
  connect(abort, &QPushButton::clicked, this, [] { CZRDownloadDialog::AbortRunning(); });
  int at = 0;
  for (CZRButton* button : {help, splash, check, beta, abort}) {
    layout->addWidget(button, row + at / 4, at % 4);
    ++at;
  }
  layout->setRowStretch(row + 2, 1);
  connect(m_pCheck, &ZRUpdateCheck::checked, this, [this](const ZRUpdateCheck::Result& result) {
    for (int id : {1089, 1091}) ZRFindControl<QWidget>(this, id)->setEnabled(true);
    ZRUpdateFlow::Answer(result, this);
  });
}

void CZRAbout::FillVersion(const QString& file, int productId, int dateId) {
  std::map<std::string, std::string> values;
  zr::sys::ReadVersionSection(ZRU8(file), values);
  ZRFindControl<CZREdit>(this, productId)->setText(ZRQ(values["ProductName"]));
  ZRFindControl<CZREdit>(this, dateId)->setText(ZRQ(values["LegalCopyright"]));
}

void CZRAbout::LoadValuesOnPage() {
  QString own = g_OwnFile.isEmpty() ? QCoreApplication::applicationFilePath() : g_OwnFile;
  QString folder = g_Folder.isEmpty() ? QCoreApplication::applicationDirPath() : g_Folder;
  FillVersion(own, 1003, 1006);
  FillVersion(QDir(folder).filePath(QStringLiteral("ZRSmtp")), 1007, 1008);
  FillVersion(QDir(folder).filePath(QStringLiteral("ZRPop3")), 1009, 1010);

  SetupToolTips();
  m_ToolTip.AddTool(ZRFindControl<QWidget>(this, 1003), QStringLiteral("Quillmere - ZRMail"));
  m_ToolTip.AddTool(ZRFindControl<QWidget>(this, 1006), QString::fromLatin1(kZRProductVersion));
  const struct {
    int id;
    int tip;
  } numbered[] = {{1007, 211}, {1008, 212}, {1009, 213}, {1010, 214}, {1082, 216}, {1090, 218}};
  for (const auto& n : numbered) AddToolTip(ZRFindControl<QWidget>(this, n.id), n.tip);
  for (const LinkRow& link : Links())
    m_ToolTip.AddTool(ZRFindControl<QWidget>(this, link.id), link.tip.isEmpty() ? link.address : link.tip);
  CZRApplication* app = CZRApplication::Instance();
  QString checkTip = app ? ZRLoadString(app->Profile(), 217) : QString();
  m_ToolTip.AddTool(ZRFindControl<QWidget>(this, 1089), checkTip + ZRUpdateSite::Current().base.toString());
  MarkPageReady();
}

bool CZRAbout::ApplyChangeOnPage() {
  if (IsPageModified()) SetPageModified(false);
  return true;
}

void CZRAbout::OnCheck(bool beta) {
  if (m_pCheck->IsRunning()) return;
  for (int id : {1089, 1091}) ZRFindControl<QWidget>(this, id)->setEnabled(false);
  m_pCheck->Check(beta);
  // A check that could not start answers at once.
  if (!m_pCheck->IsRunning())
    for (int id : {1089, 1091}) ZRFindControl<QWidget>(this, id)->setEnabled(true);
}
