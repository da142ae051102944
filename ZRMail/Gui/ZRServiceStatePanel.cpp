// A service's state, lamp and buttons (see ZRServiceStatePanel.h).
#include "ZRServiceStatePanel.h"

#include <QLabel>
#include <QLineEdit>
#include <atomic>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRMessageBox.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiResources.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZRLibTrace.h"

// Shows one service's state on the panel's widgets and carries out its Start and Stop requests.
// Refresh queries the service manager and derives the text, both buttons and the lamp from one
// answer. Control runs a request through CZRApplication::RunServiceWork, turns its outcome into
// text and ends in Refresh, so the widgets finish on a queried state. ZRStartRetriever relies on
// the result of Refresh before it sets the retriever's event. The outcome is the one value that
// the work hands back to Control.
QString ZRServiceStateText(int state) {
  switch (static_cast<ZRServiceState>(state)) {
    case ZRServiceState::Stopped:
      return QStringLiteral("Stopped.");
    case ZRServiceState::StopPending:
      return QStringLiteral("Stop Pending.");
    case ZRServiceState::StartPending:
      return QStringLiteral("Start Pending.");
    case ZRServiceState::Running:
      return QStringLiteral("Running.");
    case ZRServiceState::ContinuePending:
      return QStringLiteral("Continue Pending.");
    case ZRServiceState::PausePending:
      return QStringLiteral("Pause Pending.");
    case ZRServiceState::Paused:
      return QStringLiteral("Paused.");
  }
  // A number outside the seven states gives a null string; Refresh then shows an empty text with
  // lamp 137.
  return QString();
}

// The constructor does not query the service: the text stays empty and the lamp without a picture
// until the first Refresh. A null service name becomes an empty one.
ZRServiceStatePanel::ZRServiceStatePanel(const char* service, QWidget* parent, const Ids& ids)
    : QObject(parent), m_Service(service ? service : ""), m_iStartPicture(ids.startPicture), m_iStopPicture(ids.stopPicture) {
  m_pState = new QLineEdit(parent);
  m_pState->setReadOnly(true);
  m_pStart = new CZRButton(QStringLiteral("Start"), parent);
  m_pStop = new CZRButton(QStringLiteral("Stop"), parent);
  m_pLamp = new QLabel(parent);
  m_pLamp->setFixedSize(16, 16);
  ZRSetControlId(m_pState, ids.state);
  ZRSetControlId(m_pStart, ids.start);
  ZRSetControlId(m_pStop, ids.stop);
  ZRSetControlId(m_pLamp, ids.lamp);
  // A restart of both services (after an Apply or a Write) shows here at
  // once, a failed start included.
  if (CZRApplication* app = CZRApplication::Instance())
    connect(app, &CZRApplication::servicesChanged, this, [this] { Refresh(); });
  // The panel is the context object of these connections, so they end with it and no click reaches
  // a destroyed panel.
  connect(m_pStart, &QPushButton::clicked, this, [this] { Start(); });
  connect(m_pStop, &QPushButton::clicked, this, [this] { Stop(); });
}

// The signal goes out on each call, also when the picture is the one already shown. Without an
// application object the profile comes from ZRProfileForIdentity.
void ZRServiceStatePanel::SetLamp(int picture) {
  m_iLamp = picture;
  CZRApplication* app = CZRApplication::Instance();
  m_pLamp->setPixmap(ZRLoadBitmap(app ? app->Profile() : ZRProfileForIdentity(), picture));
  Q_EMIT lampChanged(picture);
}

// The checks stop at the first step that fails, and that step's text stays. On failure both
// buttons are disabled and the lamp shows 137.
bool ZRServiceStatePanel::Refresh() {
  std::shared_ptr<IZRServiceManager> manager = ZRGuiSeams::ServiceManager();
  ZRServiceState state = ZRServiceState::Stopped;
  // Needed because state starts as Stopped: without it a failed query would look like a stopped
  // service and enable Start.
  bool known = false;
  if (!manager->Connect()) {
    m_pState->setText(QStringLiteral("OpenSCManager failed"));
  } else if (!manager->OpenService(m_Service)) {
    m_pState->setText(QStringLiteral("OpenService failed"));
  } else if (!manager->Query(m_Service, state)) {
    m_pState->setText(QStringLiteral("QueryServiceStatus Failed."));
  } else {
    known = true;
    m_pState->setText(ZRServiceStateText(int(state)));
  }
  bool stopped = known && state == ZRServiceState::Stopped;
  bool running = known && state == ZRServiceState::Running;
  m_pStart->setEnabled(stopped);
  // A button has a picture only while it is enabled. With the default pictures a stopped service
  // gives Start 234, Stop 0 and lamp 135; a paused one gives 0, 0 and 137.
  int start = stopped ? m_iStartPicture : 0;
  int stop = running ? m_iStopPicture : 0;
  m_pStart->SetBitmapIds(start, start, start, 0, false, false);
  m_pStop->setEnabled(running);
  m_pStop->SetBitmapIds(stop, stop, stop, 0, false, false);
  SetLamp(stopped ? kLampStopped : running ? kLampRunning : kLampOther);
  return running;
}

void ZRServiceStatePanel::Control(bool start) {
  SetLamp(kLampBusy);
  std::shared_ptr<IZRServiceManager> manager = ZRGuiSeams::ServiceManager();
  std::shared_ptr<IZRClock> clock = ZRGuiSeams::Clock();
  std::string service = m_Service;
  QString pendingText = start ? QStringLiteral("Start Pending.") : QStringLiteral("Stop Pending.");
  // Starts as Missed, so a work that stored no result is reported as a failure. It is atomic
  // because the work may store it on another thread.
  std::atomic<int> outcome{int(ZRServiceOutcome::Missed)};
  // The work holds manager, clock, service and outcome by reference, so it must have ended before
  // Control returns.
  auto work = [&] {
    outcome = int(ZRServiceControl::Control(*manager, *clock, service.c_str(), start, [this, pendingText] {
      // Widgets may be touched on the GUI thread only, so the callback queues the text to the
      // panel's thread instead of setting it directly.
      QMetaObject::invokeMethod(this, [this, pendingText] { m_pState->setText(pendingText); }, Qt::QueuedConnection);
    }));
    return true;
  };
  if (CZRApplication* app = CZRApplication::Instance()) app->RunServiceWork(work);
  else work();
  switch (static_cast<ZRServiceOutcome>(outcome.load())) {
    case ZRServiceOutcome::ManagerFailed:
      m_pState->setText(QStringLiteral("OpenSCManager failed"));
      break;
    case ZRServiceOutcome::ServiceFailed:
      m_pState->setText(QStringLiteral("OpenService failed"));
      break;
    case ZRServiceOutcome::Refused:
      break;
    case ZRServiceOutcome::Reached:
      m_pState->setText(start ? QStringLiteral("Running.") : QStringLiteral("Stopped."));
      break;
    case ZRServiceOutcome::Missed:
    case ZRServiceOutcome::TimedOut:
      m_pState->setText(start ? QStringLiteral("Failed to Start.") : QStringLiteral("Failed to stop."));
      break;
  }
  // A start that failed says why, as the restart path does: the
  // service's own reason (its status line), else the manager's answer.
  auto result = static_cast<ZRServiceOutcome>(outcome.load());
  // This takes in Refused too, for which the switch above wrote no text. A failed stop gets no
  // box.
  if (start && result != ZRServiceOutcome::Reached) {
    std::string why = ZRServiceControl::Why(*manager, service.c_str(), result);
    WriteLogDll(__FILE__, __LINE__, "ZRServiceStatePanel::Control", "APPL: %s Did Not Start: %s", service.c_str(),
                why.c_str());
    CZRMessageBox::Error(QStringLiteral("%1 Did Not Start: %2").arg(ZRQ(service), ZRQ(why)), m_pState->window());
  }
  // Takes the lamp off the busy picture and sets the buttons again by the state the service has
  // now.
  Refresh();
}

// Only Running passes: a pending or paused service, or a failed query, gives the box and false.
// The event is set after the check, so a refused call leaves it untouched.
bool ZRStartRetriever(ZRServiceStatePanel& smtp, QWidget* parent) {
  if (!smtp.Refresh()) {
    CZRMessageBox::Error(QStringLiteral("The Service %1 Is Not Running: Nothing Can Retrieve the Mail Until It Runs")
                             .arg(ZRQ(smtp.Service())),
                         parent);
    return false;
  }
  ZRGlobalSmtp::GetInstance()->m_EventRetriever.Set("ZRStartRetriever", __LINE__);
  return true;
}
