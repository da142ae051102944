// The extra processes of the SMTP service (see ZRSmtpExtraProcesses.h).
#include "ZRSmtpExtraProcesses.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

constexpr size_t kCommandSize = 288;

void Log(const char* format, ...) ZR_PRINTF(1, 2);
void Log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::StartExtraServices", "%s", text);
}

std::string SlotFile(const std::string& folder, int slot, const std::string& date, const char* suffix) {
  char name[96];
  if (date.empty())
    snprintf(name, sizeof name, "ZRProc%02d_%s", slot, suffix);
  else
    snprintf(name, sizeof name, "ZRProc%02d_%s_%s", slot, date.c_str(), suffix);
  return zr::sys::JoinPath(folder, name);
}

}  // namespace

void ZRSmtpExtraProcesses::ReadRows() {
  m_Rows.clear();
  ZRGenericHandlerContext context;
  ZROtherServices& table = ZRTableRegistry::Get<ZROtherServices>();
  int count = table.GetCount(&context);
  for (int i = 0; i < count && i < kSlots; ++i) {
    if (table.GetKey(&context, i, false) == 0) continue;  // the row went meanwhile
    Row row;
    row.program = table.Get(&context, i, 1);
    row.command = table.Get(&context, i, 2);
    if (row.command.size() >= kCommandSize) row.command.resize(kCommandSize - 1);
    row.directory = table.Get(&context, i, 3);
    row.kill = table.GetInt(&context, i, 4);
    row.hide = table.GetInt(&context, i, 5);
    row.output = table.GetInt(&context, i, 6);
    m_Rows.emplace_back(i, std::move(row));
  }
  m_bRead = true;
}

int ZRSmtpExtraProcesses::StartAll(const std::string& configFolder, const std::string& logFolder) {
  char date[16] = {};
  ZRGetDateDayOfYear(date, sizeof date);
  if (!m_bRead) ReadRows();
  m_bRead = false;
  int started = 0;
  for (const auto& [slot, row] : m_Rows) {
    if (StartedCount() >= kSlots) break;
    if (Start(slot, row, configFolder, logFolder, date)) ++started;
  }
  return started;
}

bool ZRSmtpExtraProcesses::Start(int slot, const Row& row, const std::string& configFolder,
                                 const std::string& logFolder, const std::string& date) {
  if (slot < 0 || slot >= kSlots) return false;
  std::vector<std::string> argv = zr::sys::SplitCommandLine(row.command);
  zr::sys::SpawnOptions options;
  options.program = row.program;
  if (argv.empty() && !row.program.empty()) argv.push_back(row.program);
  if (row.output) {
    for (const std::string& input :
         {SlotFile(configFolder, slot, date, "StdInp.inp"), SlotFile(configFolder, slot, "", "StdInp.inp")}) {
      if (zr::sys::FileExists(input)) {
        options.stdinPath = input;
        break;
      }
    }
    options.stdoutPath = SlotFile(logFolder, slot, date, "StdOut.log");
    options.stderrPath = SlotFile(logFolder, slot, date, "StdErr.log");
  }
  auto child = std::make_unique<zr::sys::ChildProcess>();
  bool ok = !argv.empty() && child->Start(argv, row.directory, options);
  std::lock_guard<std::mutex> lock(m_Lock);
  Slot& s = m_Slots[slot];
  if (!ok) {
    Log("Unable to Start Process : '%s'('%s')", row.program.c_str(), row.command.c_str());
    s.kill = 0;
    return false;
  }
  Log("Process '%s' Started ('%s')", row.program.c_str(), row.command.c_str());
  s.group = child->Pid();
  s.kill = row.kill;
  s.child = std::move(child);
  ++m_iStarted;
  return true;
}

void ZRSmtpExtraProcesses::Reap() {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (Slot& s : m_Slots) {
    int code = 0;
    if (s.child && s.child->Running()) s.child->Wait(0, &code);
  }
}

void ZRSmtpExtraProcesses::KillMarked() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // Every group is asked first, then all get the same grace together.
  bool asked = false;
  for (Slot& s : m_Slots) {
    if (s.kill <= 0 || s.group <= 0) continue;
    WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::StopRun", "Killing  Process 0x%08x", unsigned(s.group));
    bool running = s.child && s.child->Running();
    if (zr::sys::SignalProcessGroup(s.group, SIGTERM)) {
      asked = true;
    } else if (running) {
      WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::StopRun", "Process Kill Fails");
    }
  }
  if (!asked) return;
  int64_t deadline = zr::sys::MonotonicMs() + kKillWaitMs;
  for (Slot& s : m_Slots) {
    if (s.kill <= 0 || !s.child || !s.child->Running()) continue;
    int64_t left = deadline - zr::sys::MonotonicMs();
    int code = 0;
    s.child->Wait(left > 0 ? int(left) : 0, &code);
  }
  for (Slot& s : m_Slots) {
    if (s.kill <= 0 || s.group <= 0) continue;
    zr::sys::SignalProcessGroup(s.group, SIGKILL);
    if (s.child && s.child->Running()) s.child->Kill();
    s.group = 0;
  }
}

int ZRSmtpExtraProcesses::StartedCount() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_iStarted;
}

pid_t ZRSmtpExtraProcesses::Pid(int slot) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return slot >= 0 && slot < kSlots ? m_Slots[slot].group : 0;
}
