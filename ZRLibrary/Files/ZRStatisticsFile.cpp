// The daily statistics file (see ZRStatisticsFile.h).
#include "ZRStatisticsFile.h"

#include <cinttypes>
#include <cstdio>

#include "ZRFile.h"
#include "ZRAppendFile.h"
#include "ZRFileSys.h"
#include "ZRLibRtl.h"
#include "ZRShare.h"
#include "ZRSys.h"

namespace {

int32_t Read(const ZRStatisticsFile::Column& c) {
  switch (c.value) {
    case ZRStatisticsFile::Value::kMaximum: return ZRShareGetMaximum(c.counter);
    case ZRStatisticsFile::Value::kTotal: return ZRShareGetTotal(c.counter);
    case ZRStatisticsFile::Value::kCurrent: break;
  }
  return ZRShareGetCounter(c.counter);
}

std::string ProgramBaseName() {
  std::string name = zr::sys::ProgramName();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string ZRStatisticsFile::FilePath(const char* day) {
  std::string folder = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Log");
  return zr::sys::JoinPath(folder, "STAT_" + ProgramBaseName() + "_" + day + ".log");
}

std::string ZRStatisticsFile::HeaderLine(std::span<const Column> columns) {
  std::string line = "Date;";
  for (const Column& c : columns) line += c.header;
  return line + "\n";
}

std::string ZRStatisticsFile::DataLine(std::span<const Column> columns, int64_t now) {
  char date[64] = {};
  ZRCnvTimeTToDate(date, sizeof date, now);
  std::string line = std::string(date) + ";";
  for (const Column& c : columns) {
    char value[32];
    snprintf(value, sizeof value, "%" PRId32 ";", Read(c));
    line += value;
  }
  return line + "\n";
}

bool ZRStatisticsFile::Write(std::span<const Column> columns, int64_t now) {
  char day[16] = {};
  ZRGetDateDayOfYear(day, sizeof day);
  std::string path = FilePath(day);
  size_t slash = path.rfind('/');
  zr::sys::MakeSharedFolder(path.substr(0, slash));
  bool fresh = !zr::sys::FileExists(path);
  ZRFile file;
  if (!file.FileOpen(path.c_str(), "a", false)) return false;
  bool ok = (!fresh || file.FilePut(HeaderLine(columns).c_str())) && file.FilePut(DataLine(columns, now).c_str());
  return file.FileClose() && ok;
}
