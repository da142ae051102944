// CZRWinMailDoc: the console's one document. It holds only its title,
// which the frame shows as "<title> - ZRWinMail" and the views replace
// ("Quillmere - 4.9.07.020 - General", ...). GUI thread only.
#pragma once

#include <QObject>
#include <QString>

class CZRWinMailDoc : public QObject {
  Q_OBJECT

 public:
  explicit CZRWinMailDoc(QObject* parent = nullptr);

  // The program's name (string 101), " - " and the version.
  bool OnNewDocument();
  const QString& GetTitle() const { return m_Title; }
  void SetTitle(const QString& title);
  void SetModifiedFlag(bool modified) { m_bModified = modified; }
  bool IsModified() const { return m_bModified; }

 Q_SIGNALS:
  void titleChanged(const QString& title);

 private:
  QString m_Title;
  bool m_bModified = false;
};
