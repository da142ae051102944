// ZRThreadStatistics: the daily statistics thread of a service program.
// It appends one line of the program's resource and traffic counters (its
// table of columns over the shared counters of ZRShare) to the daily
// statistics file <installation>/Log/STAT_<program>_<YYYYMMDD>.log
// (ZRStatisticsFile) once per "Statistic Loop" (or as the scheduler's rows
// of the program's treatment say, "STATSMTP", "STATPOP3"), and whenever
// the program's statistics event is set. A new file starts with the header
// line of the column names.
//
// A program derives its thread from this one, naming its columns, its
// treatment and the events and setting it reads (the program's settings
// object holds them). Started once by the service, auto-deleting; ends
// when the program's stop-threads event is set or the thread is asked to
// stop. Log lines "STT: <label> Statistics Thread ...", under the derived
// class's name. A file that cannot be written loses that line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ZRStatisticsFile.h"
#include "ZRString.h"
#include "ZRThread.h"

class ZREvent;

class ZRThreadStatistics : public ZRThread {
 public:
  struct Program {
    const char* className;  // "ZRThreadStatSmtp": the function of its log lines
    const char* label;      // "SMTP"
    const char* treatment;  // the scheduler's rows, "STATSMTP"
    std::span<const ZRStatisticsFile::Column> columns;
  };

  ZRThreadStatistics(const Program& program, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadStatistics() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // The file of a day ("YYYYMMDD") for the running program.
  static std::string FilePath(const char* day) { return ZRStatisticsFile::FilePath(day); }

 protected:
  virtual ZREvent& StopEvent() = 0;
  virtual ZREvent& WakeEvent() = 0;
  // "Statistic Loop": the seconds between passes when the scheduler has no
  // row for the treatment.
  virtual int32_t LoopSeconds() = 0;

 private:
  void Log(const char* text);

  Program m_Program;
  int64_t m_LastRun = 0;
  ZRString m_Name;
};
