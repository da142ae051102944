// The data server's activation record and places (see ZRDataActivation.h).
#include "ZRDataActivation.h"

#include <sys/stat.h>

#include "ZRAppendFile.h"
#include "ZRFileSys.h"
#include "ZRIni.h"
#include "ZRRtlFile.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"
#include "ZRWholeFile.h"

namespace {

constexpr const char* kRecordFile = "OvaData.ZRDataHandler.ini";
constexpr const char* kAppSection = "AppID";
constexpr const char* kClassSection = "CLSID";

}  // namespace

std::string ZRDataActivation::RecordPath() { return zr::sys::JoinPath(zr::sys::RecordDir(), kRecordFile); }
std::string ZRDataActivation::SocketPath() { return zr::sys::JoinPath(zr::sys::RunDir(), "OvaData.sock"); }
std::string ZRDataActivation::ServerLockPath() { return zr::sys::JoinPath(zr::sys::RunDir(), "OvaData.server.lock"); }
std::string ZRDataActivation::StartLockPath() { return zr::sys::JoinPath(zr::sys::RunDir(), "OvaData.start.lock"); }

bool ZRDataActivation::Read(Record* record) {
  std::string file = RecordPath();
  std::string why;
  if (!zr::sys::FileExists(file)) return false;
  if (!zr::sys::RootMayTrust(file, &why)) {
    zr::sys::ReportRefusedRecord(file, why);
    return false;
  }
  std::string path;
  if (!zr::sys::IniGet(kClassSection, "LocalServer32", path, file) || path.empty()) return false;
  record->serverPath = path;
  record->localService.clear();
  zr::sys::IniGet(kAppSection, "LocalService", record->localService, file);
  return true;
}

bool ZRDataActivation::Write(const std::string& serverPath, const std::string& localService) {
  std::string file = RecordPath();
  if (!zr::sys::MakeRecordFolder(zr::sys::RecordDir())) return false;
  zr::sys::IniBatch batch(file);
  if (!batch.Begin()) return false;
  bool ok = batch.Put(kAppSection, "AppID", kAppId) && batch.Put(kAppSection, "Name", kServiceName) &&
            batch.Put(kClassSection, "CLSID", kClsid) && batch.Put(kClassSection, "Name", kClassName) &&
            batch.Put(kClassSection, "ProgID", kProgId) &&
            batch.Put(kClassSection, "VersionIndependentProgID", kVersionIndependentProgId) &&
            batch.Put(kClassSection, "CurVer", kProgId) && batch.Put(kClassSection, "TypeLib", kLibid) &&
            batch.Put(kClassSection, "AppID", kAppId) && batch.Put(kClassSection, "LocalServer32", serverPath);
  if (!ok) return false;
  if (localService.empty()) batch.Delete(kAppSection, "LocalService");
  else if (!batch.Put(kAppSection, "LocalService", localService)) return false;
  if (!batch.Commit()) return false;
  // Read by every user of the suite, written by its maker alone.
  return chmod(file.c_str(), 0644) == 0;
}

bool ZRDataActivation::Remove() {
  std::string path = RecordPath();
  if (ZRDeleteFile(path.c_str())) return true;
  std::string stay;
  return !zr::sys::ReadWholeFile(path, stay);
}
