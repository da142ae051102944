// ZRDownload: the setup package's download, after an update check found
// a package with its SHA-256.
//
// The package streams over HTTPS (the update site's rules, ZRUpdateCheck.h;
// agent "Quillmere - ZRMail Download Agent/4.9.07.020 <site>" in both
// programs) into a QSaveFile in the given folder (the user's download
// folder), named after the address's last part. The file is committed only
// when the transfer ended without error, with HTTP 200, with as many bytes
// as the server announced, and with the SHA-256 the update file gave; an
// abort, an error, a short or over-long body (beyond the announced size)
// or a wrong checksum keeps nothing. The package is never opened or run,
// and no service is touched: the person installs it with the package
// manager. One download at a time in the process.
//
// Progress is reported as the download dialog's line "Downloaded %6d Kb at
// %7.2f Kb/s (remains %2d:%02d)", formatted with a '.' whatever the
// locale; the rate counts whole seconds of the clock seam (ZRGuiSeams).
//
// Asynchronous on the GUI thread's event loop. GUI thread only.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

class ZRDownload : public QObject {
  Q_OBJECT
 public:
  static constexpr int64_t kAssumedSize = 3500000;   // an update file without a size
  static constexpr int64_t kMaxPackage = 1LL << 30;  // without an announced size

  enum class Outcome { Saved, Aborted, Failed };
  Q_ENUM(Outcome)

  explicit ZRDownload(QObject* parent = nullptr);
  ~ZRDownload() override;

  // Starts; false (nothing started) while another download of the process
  // runs, without a checksum, or without an https address.
  bool Start(const QUrl& package, int64_t expectedSize, const QString& sha256, const QString& folder);
  void Abort();
  bool IsRunning() const { return m_pReply != nullptr; }
  static bool AnyRunning();

  // The size the progress bar runs to.
  int64_t ProgressRange() const { return m_iExpected; }
  // The progress line for a total after so many whole seconds.
  static QString ProgressLine(int64_t total, int64_t expected, int64_t seconds);

 Q_SIGNALS:
  void progress(qint64 total, const QString& line);
  // path: the saved file (Saved); error: why nothing was kept (Failed).
  void finished(ZRDownload::Outcome outcome, const QString& path, const QString& error);

 private:
  void Received();
  void Finished();
  void End(Outcome outcome, const QString& error);

  QNetworkAccessManager* m_pNetwork;
  QNetworkReply* m_pReply = nullptr;
  std::unique_ptr<QSaveFile> m_pFile;
  QCryptographicHash m_Hash{QCryptographicHash::Sha256};
  QByteArray m_Expected;  // the checksum, hexadecimal, lower case
  int64_t m_iExpected = kAssumedSize;
  int64_t m_iAnnounced = 0;  // from the update file; 0: none
  int64_t m_iTotal = 0;
  int64_t m_iStartMs = 0;
  bool m_bAborted = false;
  bool m_bTooLong = false;
  QString m_WriteError;
  QString m_SavedPath;
};
