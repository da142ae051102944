// CExplorer1: the embedded browser of the web information page and view,
// a text browser showing a page shipped with the program.
//
// Navigate shows a page of the program's resources or a local file; a
// link the person follows to the web (http, https, mailto) opens in the
// user's own browser through the URL opener, never inside this privileged
// program, and a web address given to Navigate is handed over the same
// way. Nothing here runs scripts or fetches from the network. GUI thread
// only.
#pragma once

#include <QTextBrowser>
#include <QUrl>

class CExplorer1 : public QTextBrowser {
  Q_OBJECT

 public:
  explicit CExplorer1(QWidget* parent = nullptr);

  bool Create(const QString& className, const QString& windowName, int style, const QRect& rect, QWidget* parent,
              int id);
  void Navigate(const QString& address);
  int NavigationCount() const { return m_iNavigations; }

 private:
  static bool IsWebLink(const QUrl& url);
  void Follow(const QUrl& url);

  int m_iNavigations = 0;
};
