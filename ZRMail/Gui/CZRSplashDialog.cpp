// The splash window (see CZRSplashDialog.h).
#include "CZRSplashDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "CZRApplication.h"
#include "ZRGuiResources.h"
#include "ZRGuiText.h"

#ifndef ZR_GUI_BUILD_DATE
// Has to be a string literal, as QStringLiteral takes no other expression.
#define ZR_GUI_BUILD_DATE "Thu Jan 01 00:00"
#endif
#ifndef ZR_GUI_BUILD_YEAR
#define ZR_GUI_BUILD_YEAR "1970"
#endif

namespace {

// Clears itself when the window is destroyed. The timer and close handlers clear it sooner,
// because deletion on close waits for the event loop and a Show in between would raise a window
// that is going away.
QPointer<CZRSplashDialog> g_pSplash;

const ZRProgramProfile& Profile() {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->Profile() : ZRProfileForIdentity();
}

// The protocols the suite's TLS layer offers with OpenSSL 3 (SSLv3 is gone
// from it, and the system's policy starts at TLS 1.2).
constexpr const char* kTlsLine = "\r\nUsing OpenSSL for TLSv1.2 and TLSv1.3";

}  // namespace

QString CZRSplashDialog::SplashText() {
  QString text = ZRLoadString(Profile(), Profile().splashTitleString);
  text += QStringLiteral("\r\nVersion :") + QStringLiteral("4.9.07.020");
  text += QStringLiteral("\r\nDate:") + QStringLiteral(ZR_GUI_BUILD_DATE) + ' ' + QStringLiteral(ZR_GUI_BUILD_YEAR);
  // Together with the break that opens kTlsLine this leaves one empty line.
  text += QStringLiteral("\r\n");
  text += QString::fromLatin1(kTlsLine);
  return text;
}

CZRSplashDialog* CZRSplashDialog::Current() { return g_pSplash; }

CZRSplashDialog* CZRSplashDialog::Show(QWidget* owner) {
  if (g_pSplash) {
    g_pSplash->raise();
    return g_pSplash;
  }
  // The parent is the owner's top-level window, so any inner widget can serve as owner.
  auto* splash = new CZRSplashDialog(owner ? owner->window() : nullptr);
  g_pSplash = splash;
  splash->InitDialog();
  splash->show();
  splash->raise();
  return splash;
}

CZRSplashDialog::CZRSplashDialog(QWidget* owner) : CZRDialog(kTemplate, owner), m_pText(new QPlainTextEdit(this)) {
  // The window frees itself after closing, so a caller must not keep the pointer from Show beyond
  // that.
  setAttribute(Qt::WA_DeleteOnClose);
  // A dialog window of its own (over its owner when it has one), never a
  // widget inside the owner.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ZRSetControlId(m_pText, kTextId);
  m_pText->setReadOnly(true);
  auto* pictures = new QVBoxLayout;
  for (int id : {Profile().splashPicture, Profile().splashPicture2}) {
    auto* picture = new QLabel(this);
    ZRSetControlId(picture, id);
    picture->setPixmap(ZRLoadBitmap(Profile(), id));
    pictures->addWidget(picture);
  }
  pictures->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(pictures);
  layout->addWidget(m_pText, 1);
  resize(420, 220);
}

CZRSplashDialog::~CZRSplashDialog() {
  // A newer splash may be registered while this one waits for deletion; its pointer has to stay.
  if (g_pSplash == this) g_pSplash = nullptr;
}

void CZRSplashDialog::InitDialog() {
  setWindowTitle(ZRLoadString(Profile(), Profile().productNameString));
  QString text = SplashText();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  m_pText->setPlainText(text);
  // Scrolls to the end, so the last lines are seen when the text does not fit.
  m_pText->moveCursor(QTextCursor::End);
  m_pText->ensureCursorVisible();
  m_iTimer = startTimer(kTimerMs);
}

void CZRSplashDialog::timerEvent(QTimerEvent* event) {
  // Timers that belong to the base classes are passed on.
  if (event->timerId() != m_iTimer) {
    CZRDialog::timerEvent(event);
    return;
  }
  // Qt timers repeat, so without this it would fire again.
  killTimer(m_iTimer);
  m_iTimer = 0;
  // Cleared before accept(), whose signals could lead to a new Show.
  g_pSplash = nullptr;
  accept();
  close();
}

void CZRSplashDialog::closeEvent(QCloseEvent* event) {
  // Covers a close by the person before the timer ends.
  if (g_pSplash == this) g_pSplash = nullptr;
  CZRDialog::closeEvent(event);
}
