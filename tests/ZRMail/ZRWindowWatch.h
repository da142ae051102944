// What a window did while a data-server call a test started from it ran:
// whether its events were served meanwhile (the ticks of a timer only a
// served event loop fires: the test itself serves none during the call),
// whether the box that says it waits on the data server was shown and
// what it said, and what a list showed then. An action given runs once,
// at the first tick that sees the box (the server killed during the call).
//
// With the data server stopped or killed, the call is bounded by a short
// bound of its own (CallBound), so no test waits out the programs' ten
// seconds.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <functional>
#include <sys/types.h>
#include <utility>

#include "ZRDataClient.h"
#include "ZRDataServerWait.h"

namespace zr::test {

class WindowWatch {
 public:
  explicit WindowWatch(std::function<void()> onBox = {}, std::function<QString()> shown = {})
      : m_OnBox(std::move(onBox)), m_Shown(std::move(shown)) {
    m_Timer.setInterval(20);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      ++ticks;
      QDialog* box = ZRDataServerWaitBox();
      if (!box || !box->isVisible()) return;
      boxShown = true;
      for (QLabel* label : box->findChildren<QLabel*>()) boxText = label->text();
      if (m_Shown) shownWhileWaiting = m_Shown();
      if (m_OnBox) std::exchange(m_OnBox, nullptr)();
    });
    m_Timer.start();
  }
  // Ticks from here on are the call's.
  void Start() { ticks = 0; }

  int ticks = 0;
  bool boxShown = false;
  QString boxText;
  QString shownWhileWaiting;

 private:
  std::function<void()> m_OnBox;
  std::function<QString()> m_Shown;
  QTimer m_Timer;
};

// A bound of the data-server calls for one test.
struct CallBound {
  explicit CallBound(int64_t milliseconds) { ZRDataClient::Instance().SetCallBound(milliseconds); }
  ~CallBound() { ZRDataClient::Instance().SetCallBound(ZRDataClient::kServiceCallBoundMs); }
};

// How the data server stops answering a save: stopped (SIGSTOP: it never
// answers) or killed while it holds the call.
enum class ServerEnd { Stopped, Killed };

inline const char* NameOf(ServerEnd end) { return end == ServerEnd::Stopped ? "stopped" : "killed"; }

// call (a Write, an Apply, a delete) made with the data server (pid)
// stopped, and for Killed killed once the window shows that it waits;
// shown reads what the window shows of the changed row meanwhile. Stopped,
// the call waits out a short bound; killed, it ends at the kill and the
// next call may start a server within the programs' bound. The server runs
// again after the call.
struct UnansweredCall {
  bool answer = false;
  int ticks = 0;  // timer ticks served while the call ran
  bool boxShown = false;
  QString boxText;
  QString shown;
};
inline UnansweredCall CallUnanswered(ServerEnd end, pid_t pid, const std::function<bool()>& call,
                                     std::function<QString()> shown = {}) {
  CallBound bound(end == ServerEnd::Stopped ? 2000 : ZRDataClient::kServiceCallBoundMs);
  UnansweredCall result;
  if (kill(pid, SIGSTOP) != 0) {
    ADD_FAILURE() << "the data server could not be stopped";
    return result;
  }
  WindowWatch watch(end == ServerEnd::Killed ? std::function<void()>([pid] { kill(pid, SIGKILL); }) : nullptr,
                    std::move(shown));
  watch.Start();
  result.answer = call();
  result.ticks = watch.ticks;
  kill(pid, SIGCONT);
  result.boxShown = watch.boxShown;
  result.boxText = watch.boxText;
  result.shown = watch.shownWhileWaiting;
  return result;
}

// The window served its events during the call, showed that it waits on
// the data server and painted the row as it showed it before (shown; none
// when empty).
inline void ExpectTheWindowAnswered(const UnansweredCall& call, const QString& shown = QString()) {
  EXPECT_GT(call.ticks, 0) << "the window served no event during the call";
  EXPECT_TRUE(call.boxShown) << "no box said the window waits on the data server";
  EXPECT_EQ(call.boxText.toStdString(), ZRDataServerWaitText().toStdString());
  if (!shown.isEmpty()) {
    EXPECT_EQ(call.shown.toStdString(), shown.toStdString()) << "the row was not painted as it was shown";
  }
}

}  // namespace zr::test
