// The setup package's download (see ZRDownload.h).
#include "ZRDownload.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include "ZRGuiSeams.h"
#include "ZRUpdateCheck.h"

namespace {

// Fetches one setup package at a time into a temporary file and keeps it only if every check
// passes. Start refuses or sets up the state, Received writes and hashes each block, and Finished
// judges the ended transfer. Every ending after a successful Start goes through End, which drops
// an uncommitted file, frees this process-wide slot and emits finished. Received stops a bad
// transfer by noting the cause in a member and aborting the reply; Finished then reads that cause.
ZRDownload* g_pRunning = nullptr;

QString PackageName(const QUrl& url) {
  QString name = url.fileName();
  // The name comes from the address and is used inside the folder, so an empty name or one with a
  // leading dot, such as "..", gives way to a fixed one.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')))
    name = QStringLiteral("OvaSetup.msi");
  return name;
}

int64_t NowMs() { return ZRGuiSeams::Clock()->MonotonicMs(); }

}  // namespace

ZRDownload::ZRDownload(QObject* parent) : QObject(parent), m_pNetwork(new QNetworkAccessManager(this)) {}

ZRDownload::~ZRDownload() {
  if (m_pReply) {
    // Disconnected first, because abort emits finished, which would call back into an object being
    // destroyed.
    m_pReply->disconnect(this);
    m_pReply->abort();
    m_pReply->deleteLater();
    m_pReply = nullptr;
  }
  if (m_pFile) m_pFile->cancelWriting();
  if (g_pRunning == this) g_pRunning = nullptr;
}

bool ZRDownload::AnyRunning() { return g_pRunning != nullptr; }

QString ZRDownload::ProgressLine(int64_t total, int64_t expected, int64_t seconds) {
  double rate = seconds > 0 ? double(total) / double(seconds) : 0.0;
  int64_t remaining = 0;
  // A rate above 1 keeps the whole-number divisor from being 0. For 1048576 of 3145728 bytes after
  // 4 seconds the rate is 262144 and 8 seconds remain.
  if (seconds > 0 && rate > 1 && total < expected) remaining = (expected - total) / int64_t(rate);
  // QString::asprintf formats numbers as the C locale does, whatever the user's.
  return QString::asprintf("Downloaded %6d Kb at %7.2f Kb/s (remains %2d:%02d)", int(total / 1024), rate / 1024.0,
                           int(remaining / 60), int(remaining % 60));
}

bool ZRDownload::Start(const QUrl& package, int64_t expectedSize, const QString& sha256, const QString& folder) {
  // A SHA-256 in hexadecimal has 64 characters. All refusals come before any member changes, so a
  // refused call leaves the object as it was.
  if (g_pRunning || m_pReply || sha256.size() != 64) return false;
  QNetworkRequest request;
  QString path = package.path();
  if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  // The package is fetched from the update site only, with its rules.
  QUrl site = ZRUpdateSite::Current().base;
  if (package.scheme() != QLatin1String("https") || package.host() != site.host() || package.port() != site.port())
    return false;
  QString base = site.path();
  // The closing slash makes the prefix end at a whole folder: with "/updates/", the path
  // "/updates2/a.msi" is refused.
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  if (!package.path().startsWith(base)) return false;
  if (!ZRUpdateSite::MakeRequest(package.path().mid(base.size()), "ZRMail", "Download Agent", request)) return false;

  m_Expected = sha256.toLower().toLatin1();
  // Two sizes are kept: the announced one limits the body, 0 meaning none, while m_iExpected also
  // has a stand-by value for the progress display.
  m_iAnnounced = expectedSize > 0 ? expectedSize : 0;
  m_iExpected = expectedSize < 1 ? kAssumedSize : expectedSize;
  m_iTotal = 0;
  m_bAborted = false;
  m_bTooLong = false;
  m_WriteError.clear();
  m_Hash.reset();
  m_iStartMs = NowMs();
  g_pRunning = this;

  QDir().mkpath(folder);
  m_pFile = std::make_unique<QSaveFile>(QDir(folder).filePath(PackageName(package)));
  if (!m_pFile->open(QIODevice::WriteOnly)) {
    QString error = QStringLiteral("Cannot write %1").arg(m_pFile->fileName());
    m_pFile.reset();
    // The failure is reported from the event loop, so finished comes after Start has returned
    // true, as with any other ending.
    QTimer::singleShot(0, this, [this, error] { End(Outcome::Failed, error); });
    return true;
  }
  m_pNetwork->setProxy(ZRUpdateSite::Current().systemProxy ? QNetworkProxy::DefaultProxy : QNetworkProxy::NoProxy);
  m_pReply = m_pNetwork->get(request);
  connect(m_pReply, &QNetworkReply::readyRead, this, &ZRDownload::Received);
  connect(m_pReply, &QNetworkReply::finished, this, &ZRDownload::Finished);
  return true;
}

void ZRDownload::Abort() {
  if (!m_pReply) return;
  m_bAborted = true;
  m_pReply->abort();
}

void ZRDownload::Received() {
  if (!m_pReply || !m_pFile) return;
  QByteArray data = m_pReply->readAll();
  if (data.isEmpty()) return;
  int64_t limit = m_iAnnounced > 0 ? m_iAnnounced : kMaxPackage;
  // Tested before writing, so the block that goes over the limit never reaches the file.
  if (m_iTotal + data.size() > limit) {
    m_bTooLong = true;
    m_pReply->abort();
    return;
  }
  if (m_pFile->write(data) != data.size()) {
    // The text is saved before the abort, which may run Finished and drop the file before it
    // returns.
    m_WriteError = m_pFile->errorString();
    m_pReply->abort();
    return;
  }
  // Only blocks written in full are hashed and counted, so the checksum speaks for the bytes in
  // the file.
  m_Hash.addData(data);
  m_iTotal += data.size();
  Q_EMIT progress(m_iTotal, ProgressLine(m_iTotal, m_iExpected, (NowMs() - m_iStartMs) / 1000));
}

void ZRDownload::Finished() {
  QNetworkReply* reply = m_pReply;
  // Reads what is still buffered. It must come before m_pReply is cleared, since Received does
  // nothing without a reply.
  if (reply->error() == QNetworkReply::NoError) Received();
  m_pReply = nullptr;
  reply->deleteLater();
  // The causes noted here are tested before the reply's own error, which after an abort would only
  // say that the operation was cancelled.
  if (m_bAborted) return End(Outcome::Aborted, QString());
  if (!m_WriteError.isEmpty()) return End(Outcome::Failed, m_WriteError);
  if (m_bTooLong) return End(Outcome::Failed, QStringLiteral("The Package is Larger than Announced"));
  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status != 200)
    return End(Outcome::Failed, reply->errorString());
  // A server may send no length; then the checksum alone shows a short body.
  QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && length.toLongLong() != m_iTotal)
    return End(Outcome::Failed, QStringLiteral("The Transfer Ended Early"));
  // toHex gives lower case, which is why Start lowered the expected text.
  if (m_Hash.result().toHex() != m_Expected)
    return End(Outcome::Failed, QStringLiteral("The Package's SHA-256 Does Not Match"));
  QString path = m_pFile->fileName();
  if (!m_pFile->commit()) {
    QString error = m_pFile->errorString();
    m_pFile.reset();
    return End(Outcome::Failed, error);
  }
  // With the file let go, End finds nothing to cancel and the committed package stays.
  m_pFile.reset();
  m_SavedPath = path;
  End(Outcome::Saved, QString());
}

void ZRDownload::End(Outcome outcome, const QString& error) {
  if (m_pFile) {
    m_pFile->cancelWriting();
    m_pFile->commit();  // after cancelWriting: removes the temporary file, keeps nothing
    m_pFile.reset();
  }
  // Freed before the signal, so a receiver of finished can start the next download.
  if (g_pRunning == this) g_pRunning = nullptr;
  Q_EMIT finished(outcome, m_SavedPath, error);
  m_SavedPath.clear();
}
