// The download window (see CZRDownloadDialog.h).
#include "CZRDownloadDialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "CZRMessageBox.h"
#include "CZRProgressCtrl.h"
#include "ZRGuiText.h"
#include "ZRUpdateCheck.h"

namespace {

CZRDownloadDialog* g_pWindow = nullptr;

}  // namespace

CZRDownloadDialog::CZRDownloadDialog(QWidget* parent)
    : CZRDialog(kTemplate, parent), m_pDownload(new ZRDownload(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("Downloading Quillmere"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("KiloBytes Downloaded and Speed"), this));
  m_pProgress = new CZRProgressCtrl(this);
  ZRSetControlId(m_pProgress, 1090);
  layout->addWidget(m_pProgress);
  m_pLine = new QLineEdit(this);
  m_pLine->setReadOnly(true);
  ZRSetControlId(m_pLine, 1091);
  layout->addWidget(m_pLine);
  resize(420, 110);
  connect(m_pDownload, &ZRDownload::progress, this, [this](qint64 total, const QString& line) {
    m_pProgress->setValue(int(std::min<qint64>(total, m_pProgress->maximum())));
    m_pLine->setText(line);
  });
  connect(m_pDownload, &ZRDownload::finished, this, &CZRDownloadDialog::Finished);
}

CZRDownloadDialog* CZRDownloadDialog::Running() { return g_pWindow; }

void CZRDownloadDialog::AbortRunning() {
  if (g_pWindow) g_pWindow->m_pDownload->Abort();
}

CZRDownloadDialog* CZRDownloadDialog::Open(const QUrl& package, int64_t expectedSize, const QString& sha256,
                                           QWidget* parent) {
  if (g_pWindow || ZRDownload::AnyRunning()) {
    CZRMessageBox::Error(QStringLiteral("A Download is Already Running"), parent);
    return nullptr;
  }
  auto* window = new CZRDownloadDialog(parent);
  if (!window->m_pDownload->Start(package, expectedSize, sha256, ZRUpdateSite::DownloadFolder())) {
    delete window;
    CZRMessageBox::Error(QStringLiteral("The Download Cannot be Started\r\nTry to download it directly from web site"),
                         parent);
    return nullptr;
  }
  // The bar runs to the announced size (3500000 bytes without one).
  window->m_pProgress->setRange(0, int(std::min<int64_t>(window->m_pDownload->ProgressRange(), INT32_MAX)));
  window->m_pLine->setText(ZRDownload::ProgressLine(0, window->m_pDownload->ProgressRange(), 0));
  g_pWindow = window;
  window->show();
  return window;
}

void CZRDownloadDialog::Finished(ZRDownload::Outcome outcome, const QString& path, const QString& error) {
  if (g_pWindow == this) g_pWindow = nullptr;
  QWidget* owner = parentWidget();
  close();
  if (outcome == ZRDownload::Outcome::Saved)
    CZRMessageBox::Notice(
        QStringLiteral("The Setup Package was Saved as\r\n%1\r\nInstall it with your package manager").arg(path), owner);
  else if (outcome == ZRDownload::Outcome::Failed)
    CZRMessageBox::Error(QStringLiteral("The Download Failed: %1\r\nNothing was Kept").arg(error), owner);
}

void CZRDownloadDialog::closeEvent(QCloseEvent* event) {
  // Closing the window while it transfers is an abort.
  if (m_pDownload->IsRunning()) {
    m_pDownload->Abort();
    event->ignore();
    return;
  }
  if (g_pWindow == this) g_pWindow = nullptr;
  CZRDialog::closeEvent(event);
}
