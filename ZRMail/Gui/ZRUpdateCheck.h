// The update check of the desktop programs: fetches the product site's
// update file ("Ova/updateMSI.txt", beta "Ova/updateBetaMSI.txt") and tells
// what it says; ZRUpdateFlow asks the person and starts the download.
//
// What the programs fetch: HTTPS only (a site whose address is not https
// is not asked at all), the server's certificate verified against the
// system's authorities (tests add their own), the system's proxy, a
// transfer time-out, no cache; redirects only to places as safe. The
// site's address is a build value (ZR_UPDATE_SITE, default
// "https://update.quillmere.invalid/": a reserved name, so a build nobody
// configured asks nobody). The User-Agent is "Quillmere - <program> Check
// Agent/4.9.07.020 <site>".
//
// ZRUpdateSite is the seam: the site, extra trusted authorities, the
// time-out and whether the system's proxy applies; tests set their own
// with ZRUpdateSite::Set and restore it.
//
// Asynchronous on the GUI thread's event loop: Check returns at once and
// checked() follows. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include "ZRUpdateFile.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct ZRUpdateSite {
  QUrl base;
  QList<QSslCertificate> authorities;  // trusted besides the system's
  int timeoutMs = 30000;
  bool systemProxy = true;
  QString downloadFolder;  // "": the user's download folder

  static const ZRUpdateSite& Current();
  static void Set(const ZRUpdateSite& site);
  // The build's site and settings.
  static ZRUpdateSite Default();
  // A request to the site's path with the agent "Quillmere - <program> <agent>/4.9.07.020 <site>";
  // false (and nothing to send) when the site is not https.
  static bool MakeRequest(const QString& path, const char* program, const char* agent, QNetworkRequest& request);
  // Where a package is saved.
  static QString DownloadFolder();
};

inline constexpr const char* kZRProductVersion = "4.9.07.020";

class ZRUpdateCheck : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    NoSession,   // no request could be made (no https site)
    NotLocated,  // the file could not be fetched or read
    Answered,    // the file's content is in file
  };
  Q_ENUM(Outcome)
  struct Result {
    Outcome outcome = Outcome::NoSession;
    bool beta = false;
    ZRUpdateFile file;
    QUrl package;  // the setup package the file announces
  };

  explicit ZRUpdateCheck(const char* program, QObject* parent = nullptr);
  ~ZRUpdateCheck() override;

  // Starts a check; false while one runs.
  bool Check(bool beta);
  bool IsRunning() const { return m_pReply != nullptr; }

 Q_SIGNALS:
  void checked(const ZRUpdateCheck::Result& result);

 private:
  void Finished();

  const char* m_Program;
  QNetworkAccessManager* m_pNetwork;
  QNetworkReply* m_pReply = nullptr;
  bool m_bBeta = false;
};

Q_DECLARE_METATYPE(ZRUpdateCheck::Result)
