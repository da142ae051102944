// ZRServiceStatePanel: one service's state, lamp and Start and Stop buttons,
// as the configuration tool's General page and the monitor console's
// general view show them.
//
// Refresh asks the service manager for the state and shows its text
// ("Stopped.", "Stop Pending.", "Start Pending.", "Running.", "Continue
// Pending.", "Pause Pending.", "Paused."; on failure "OpenSCManager failed",
// "OpenService failed" or "QueryServiceStatus Failed."), enables Start only
// for a stopped service and Stop only for a running one, and sets the lamp:
// 135 stopped, 136 running, 137 any other state. Start and Stop show lamp
// 138 while the request is under way, "Start Pending." (or "Stop Pending.")
// at each poll that finds the service pending, then "Running." or "Failed
// to Start." ("Stopped." or "Failed to stop."), and refresh; a manager or
// service that cannot be reached writes its failure text, a refused request
// nothing. The waiting runs off the GUI thread and ends after 120 s
// (CZRApplication::RunServiceWork, ZRServiceControl).
//
// A restart of the services by either program's restart question
// (CZRApplication::servicesChanged) refreshes the panel at once.
//
// The panel makes its four widgets (ids as given) on the parent; the owner
// lays them out. lampChanged reports every picture the lamp takes. GUI
// thread only.
#pragma once

#include <QObject>
#include <QString>
#include <string>

class CZRButton;
class QLabel;
class QLineEdit;
class QWidget;

class ZRServiceStatePanel : public QObject {
  Q_OBJECT

 public:
  struct Ids {
    int state;
    int start;
    int stop;
    int lamp;
    // The pictures an enabled Start and Stop show (the tool's; the
    // console's general view gives its own).
    int startPicture = 234;
    int stopPicture = 240;
  };
  // Lamp pictures.
  enum Lamp { kLampStopped = 135, kLampRunning = 136, kLampOther = 137, kLampBusy = 138 };

  ZRServiceStatePanel(const char* service, QWidget* parent, const Ids& ids);

  const std::string& Service() const { return m_Service; }
  QLineEdit* StateEdit() const { return m_pState; }
  CZRButton* StartButton() const { return m_pStart; }
  CZRButton* StopButton() const { return m_pStop; }
  QLabel* LampLabel() const { return m_pLamp; }
  int LampPicture() const { return m_iLamp; }

  // Shows the state now; true when the service runs.
  bool Refresh();
  void Start() { Control(true); }
  void Stop() { Control(false); }

 Q_SIGNALS:
  void lampChanged(int picture);

 private:
  void Control(bool start);
  void SetLamp(int picture);

  std::string m_Service;
  QLineEdit* m_pState;
  CZRButton* m_pStart;
  CZRButton* m_pStop;
  QLabel* m_pLamp;
  int m_iLamp = 0;
  int m_iStartPicture;
  int m_iStopPicture;
};

// The text of a service state ("Running.", ...).
QString ZRServiceStateText(int state);

// "Start Retriever" of both programs: wakes the SMTP service's retriever
// when the service runs (smtp, refreshed first, says so); else a box says
// that it does not and nothing is set. True when woken.
bool ZRStartRetriever(ZRServiceStatePanel& smtp, QWidget* parent);
