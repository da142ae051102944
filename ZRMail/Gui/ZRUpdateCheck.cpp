// The update check (see ZRUpdateCheck.h).
#include "ZRUpdateCheck.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStandardPaths>

#ifndef ZR_UPDATE_SITE
// Fetches the update file from the site and reports the result through the checked signal. Check
// has MakeRequest build the request and starts it; Finished takes the reply, parses it and, if
// that works, has MakeRequest build the package's address too. The site settings are one object
// shared by the whole process, which Current reads and Set replaces, so a change takes effect with
// the next request. m_pReply is set while a transfer runs and keeps a second Check from starting.
#define ZR_UPDATE_SITE "https://update.quillmere.invalid/"
#endif

namespace {

ZRUpdateSite& SiteInForce() {
  // Built on first use. Current hands out a reference to this object, so a later Set shows through
  // references already held.
  static ZRUpdateSite site = ZRUpdateSite::Default();
  return site;
}

}  // namespace

ZRUpdateSite ZRUpdateSite::Default() {
  ZRUpdateSite site;
  site.base = QUrl(QStringLiteral(ZR_UPDATE_SITE));
  return site;
}

QString ZRUpdateSite::DownloadFolder() {
  const ZRUpdateSite& site = Current();
  if (!site.downloadFolder.isEmpty()) return site.downloadFolder;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  return folder.isEmpty() ? QDir::homePath() : folder;
}

const ZRUpdateSite& ZRUpdateSite::Current() { return SiteInForce(); }
void ZRUpdateSite::Set(const ZRUpdateSite& site) { SiteInForce() = site; }

bool ZRUpdateSite::MakeRequest(const QString& path, const char* program, const char* agent, QNetworkRequest& request) {
  const ZRUpdateSite& site = Current();
  if (site.base.scheme() != QLatin1String("https") || site.base.host().isEmpty()) return false;
  // The slash must be there before the path is glued on: a base ending in "/a" would otherwise
  // give "/aOva/updateMSI.txt".
  QString base = site.base.toString();
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  request = QNetworkRequest(QUrl(base + path));
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Quillmere - %1 %2/%3 %4")
                        .arg(QLatin1String(program), QLatin1String(agent), QLatin1String(kZRProductVersion), base));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(site.timeoutMs);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!site.authorities.isEmpty()) tls.addCaCertificates(site.authorities);
  request.setSslConfiguration(tls);
  return true;
}

ZRUpdateCheck::ZRUpdateCheck(const char* program, QObject* parent)
    : QObject(parent), m_Program(program), m_pNetwork(new QNetworkAccessManager(this)) {}

ZRUpdateCheck::~ZRUpdateCheck() {
  // The disconnect comes first because abort emits finished, which would run Finished on an object
  // being destroyed.
  if (m_pReply) {
    m_pReply->disconnect(this);
    m_pReply->abort();
  }
}

bool ZRUpdateCheck::Check(bool beta) {
  if (m_pReply) return false;
  m_bBeta = beta;
  QNetworkRequest request;
  // Without a request the default Result already says NoSession; checked is emitted before Check
  // returns, so the caller's slot runs inside this call.
  if (!ZRUpdateSite::MakeRequest(beta ? QStringLiteral("Ova/updateBetaMSI.txt") : QStringLiteral("Ova/updateMSI.txt"),
                                 m_Program, "Check Agent", request)) {
    Result result;
    result.beta = beta;
    Q_EMIT checked(result);
    return true;
  }
  m_pNetwork->setProxy(ZRUpdateSite::Current().systemProxy ? QNetworkProxy::DefaultProxy : QNetworkProxy::NoProxy);
  if (ZRUpdateSite::Current().systemProxy) QNetworkProxyFactory::setUseSystemConfiguration(true);
  m_pReply = m_pNetwork->get(request);
  // The file is a few lines: a longer answer is not read to its end.
  m_pReply->setReadBufferSize(qint64(kMaxUpdateFile) + 1);
  // The buffer holds one byte more than the limit, so an answer that is too long can be noticed:
  // 4096 bytes pass, 4097 abort. The abort ends in Finished with an error, hence NotLocated.
  connect(m_pReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    if (received > qint64(kMaxUpdateFile)) m_pReply->abort();
  });
  connect(m_pReply, &QNetworkReply::finished, this, &ZRUpdateCheck::Finished);
  return true;
}

void ZRUpdateCheck::Finished() {
  QNetworkReply* reply = m_pReply;
  // Cleared before checked is emitted, so that a slot may start the next check. The reply is still
  // emitting its signal, so it is deleted later.
  m_pReply = nullptr;
  reply->deleteLater();
  Result result;
  result.beta = m_bBeta;
  result.outcome = Outcome::NotLocated;
  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status == 200) {
    QByteArray body = reply->read(qint64(kMaxUpdateFile));
    if (ParseUpdateFile(std::string_view(body.constData(), size_t(body.size())), result.file)) {
      result.outcome = Outcome::Answered;
      QNetworkRequest package;
      // Nothing is sent here: the request only serves to build the package's address from the site
      // in force.
      ZRUpdateSite::MakeRequest(m_bBeta ? QStringLiteral("SETUP/LAST/OvaSetup.msi") : QStringLiteral("SETUP/OvaSetup.msi"),
                                m_Program, "Check Agent", package);
      result.package = package.url();
    }
  }
  Q_EMIT checked(result);
}
