// Test fakes of the desktop programs' seams (ZRGuiSeams.h), for every test
// under tests/ZRMail: a responder that records the questions and answers
// from a script, a service manager that plays a scripted series of states
// and moves a fake clock instead of sleeping, choosers and a URL opener that
// answer what the test put in. ZRGuiFakeSeams installs a set for a scope.
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZRGuiSeams.h"

namespace zr::test {

class FakeResponder : public IZRMessageResponder {
 public:
  int Answer(const ZRMessageQuestion& question) override {
    questions.push_back(question);
    if (answers.empty()) return fallback;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Every box shown so far, one a line (for failure messages).
  std::string Texts() const {
    std::string all;
    for (const ZRMessageQuestion& question : questions) all += question.text.toStdString() + "\n";
    return all;
  }
  std::vector<ZRMessageQuestion> questions;
  std::deque<int> answers;
  int fallback = 2;
};

// A monotonic clock the test (or the fake manager's sleep) moves.
class FakeClock : public IZRClock {
 public:
  int64_t MonotonicMs() override { return now.load(); }
  std::atomic<int64_t> now{1000000};
};

// A service manager whose services follow a script: what Start or Stop
// answers, and the states the polls read one after another (the last one
// repeats; none: every query fails). Sleep moves the fake clock by the asked time and waits a
// moment of real time (sleepRealMs), so the GUI thread gets to run.
class FakeServiceManager : public IZRServiceManager {
 public:
  struct Script {
    bool exists = true;
    bool controlOk = true;
    std::vector<ZRServiceState> states{ZRServiceState::Running};
  };

  explicit FakeServiceManager(std::shared_ptr<FakeClock> clock) : m_Clock(std::move(clock)) {}

  bool Connect() override { return connectOk; }
  bool OpenService(const std::string& name) override { return ScriptOf(name).exists; }
  bool Start(const std::string& name) override { return Control("start " + name); }
  bool Stop(const std::string& name) override { return Control("stop " + name); }
  bool Query(const std::string& name, ZRServiceState& state) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    Script& script = scripts[name];
    size_t& next = m_Next[name];
    ++queries;
    if (script.states.empty()) return false;  // a script without states: the query fails
    state = script.states[std::min(next, script.states.size() - 1)];
    ++next;
    return true;
  }
  void Sleep(int milliseconds) override {
    m_Clock->now += milliseconds;
    ++sleeps;
    if (recordSleeps) {
      std::lock_guard<std::mutex> guard(m_Lock);
      calls.push_back("sleep " + std::to_string(milliseconds));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepRealMs));
  }

  std::string FailureReason(const std::string& name) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    return reasons[name];
  }

  void SetScript(const std::string& name, Script script) {
    std::lock_guard<std::mutex> guard(m_Lock);
    scripts[name] = std::move(script);
    m_Next[name] = 0;
  }

  bool connectOk = true;
  int sleepRealMs = 0;
  bool recordSleeps = false;  // "sleep <ms>" goes into calls too
  std::atomic<int> queries{0};
  std::atomic<int> sleeps{0};
  std::vector<std::string> calls;  // "start ZRSmtp", "stop ZRPop3", ... in order
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return calls;
  }
  std::map<std::string, Script> scripts;
  std::map<std::string, std::string> reasons;  // what a failed run of a service said

 private:
  Script& ScriptOf(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return scripts[name];
  }
  bool Control(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_Lock);
    calls.push_back(call);
    std::string name = call.substr(call.find(' ') + 1);
    m_Next[name] = 0;
    return scripts[name].controlOk;
  }

  std::shared_ptr<FakeClock> m_Clock;
  std::mutex m_Lock;
  std::map<std::string, size_t> m_Next;
};

class FakeFolderChooser : public IZRFolderChooser {
 public:
  bool ChooseFolder(QWidget*, const QString&, const QString& start, QString& chosen) override {
    starts.push_back(start);
    if (answer.isEmpty()) return false;
    chosen = answer;
    return true;
  }
  QString answer;
  std::vector<QString> starts;
};

class FakeFileChooser : public IZRFileChooser {
 public:
  bool ChooseFile(QWidget*, const QString&, const QString& initial, const QString& suffix, const QString& filterText,
                  QString& chosen) override {
    initials.push_back(initial);
    suffixes.push_back(suffix);
    filters.push_back(filterText);
    if (answer.isEmpty()) return false;
    chosen = answer;
    return true;
  }
  QString answer;
  std::vector<QString> initials, suffixes, filters;
};

class FakeColorChooser : public IZRColorChooser {
 public:
  bool ChooseColor(QWidget*, const QColor& initial, QColor& chosen) override {
    initials.push_back(initial);
    if (!answer.isValid()) return false;
    chosen = answer;
    return true;
  }
  QColor answer;
  std::vector<QColor> initials;
};

class FakeUrlOpener : public IZRUrlOpener {
 public:
  void Open(const QUrl& url, Result result) override {
    opened.push_back(url);
    result(answer, answer ? QString() : why);
  }
  std::vector<QUrl> opened;
  bool answer = true;  // false: no browser could open it
  QString why;         // the reason a failure gives
};

// Every seam faked for the scope of one test.
struct ZRGuiFakeSeams {
  ZRGuiSeamsScope restore;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>(clock);
  FakeResponder responder;
  FakeFolderChooser folders;
  FakeFileChooser files;
  FakeColorChooser colors;
  FakeUrlOpener urls;

  ZRGuiFakeSeams() {
    ZRGuiSeams::SetClock(clock);
    ZRGuiSeams::SetServiceManager(services);
    ZRGuiSeams::SetResponder(&responder);
    ZRGuiSeams::SetFolderChooser(&folders);
    ZRGuiSeams::SetFileChooser(&files);
    ZRGuiSeams::SetColorChooser(&colors);
    ZRGuiSeams::SetUrlOpener(&urls);
  }
};

}  // namespace zr::test
