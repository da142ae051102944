// Settings files, key by key: any file and section, or the two services'
// settings files. A read writes the value in force back, so the key stands
// in the file afterwards; a value longer than the caller's buffer is handed
// out cut but stays whole in the file. The services take a new value at
// their next start.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRSettingsCatalogue.h"

namespace {

// A file name as the caller gives it: '\' read as '/'; a bare name is the
// machine's configuration folder's.
std::string IniFile(const char* file) {
  std::string path = file ? file : "";
  std::replace(path.begin(), path.end(), '\\', '/');
  return zr::sys::IniPath(path);
}

// The value (the buffer's first 287 characters on entry are the default)
// cut to capacity - 1 characters.
int GetString(const std::string& path, const char* section, const char* key, char* buffer, int capacity) {
  if (!ZRLibDynOutputOk(buffer, capacity) || !section || !key) return 0;
  // The settings layer copies at most size - 2 characters and keeps the
  // whole value in the file; a buffer two larger than the caller's loses
  // nothing the caller can take.
  std::string value(std::max(size_t(capacity) + 2, size_t(289)), '\0');
  std::copy_n(buffer, std::min(size_t(capacity), size_t(287)), value.begin());
  value[287] = '\0';
  ZRGlobalData::GetProfileValue(path.c_str(), section, key, value.data(), value.size());
  return ZRLibDynPutText(buffer, capacity, value.c_str(), capacity - 1);
}

// A write that failed is said in the log: these functions' answers are
// fixed (the value, its length, 0) and tell the caller nothing more.
bool Written(bool ok, const char* key, const std::string& path) {
  if (!ok) ZRLibDynLog("ZRLibDyn", "LDY: Unable to Write Key %s into %s: %s", key, path.c_str(), strerror(errno));
  return ok;
}

// The one rule of a value written to a service's settings key (the
// catalogue's type and range): a refused value is logged naming the key and
// its range, and nothing is written.
bool Taken(const char* config, const char* key, const std::string& value) {
  std::string why = ZRSettingsCatalogue::Refusal(config, key, value);
  if (why.empty()) return true;
  ZRLibDynLog("ZRLibDyn", "LDY: %s: Not Written", why.c_str());
  return false;
}

int PutInt(const std::string& path, const char* section, const char* key, int value) {
  if (!section || !key) return value;
  if (Written(zr::sys::IniPutInt(section, key, value, path), key, path))
    ZRGlobalData::Trace("Key <%s> = %d", key, value);
  return value;
}

ZRGlobalData& Pop3() { return *ZRGlobalPop3::GetInstance(); }
ZRGlobalData& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

}  // namespace

// --- any file ---------------------------------------------------------------------------------

int GetStringProfileValue(const char* file, const char* section, const char* key, char* buffer, int capacity) {
  ZRLibDynEnter("GetStringProfileValue");
  return GetString(IniFile(file), section, key, buffer, capacity);
}

int PutStringProfileValue(const char* file, const char* section, const char* key, const char* value) {
  ZRLibDynEnter("PutStringProfileValue");
  if (section && key && value) {
    std::string path = IniFile(file);
    Written(zr::sys::IniPutString(section, key, value, path), key, path);
  }
  return 0;
}

int GetIntProfileValue(const char* file, const char* section, const char* key, int defaultValue) {
  ZRLibDynEnter("GetIntProfileValue");
  if (!section || !key) return defaultValue;
  return ZRGlobalData::GetProfileValue(IniFile(file).c_str(), section, key, int32_t(defaultValue));
}

int PutIntProfileValue(const char* file, const char* section, const char* key, int value) {
  ZRLibDynEnter("PutIntProfileValue");
  return PutInt(IniFile(file), section, key, value);
}

int GetIntQVProfileValue(const char* file, const char* section, const char* key, int defaultValue, int minimum) {
  ZRLibDynEnter("GetIntQVProfileValue");
  if (!section || !key) return std::max(defaultValue, minimum);
  return ZRGlobalData::GetProfileValue(IniFile(file).c_str(), section, key, int32_t(defaultValue), int32_t(minimum));
}

// --- the mail-access service's file ----------------------------------------------------------

int GetPop3StringProfileValue(const char* key, char* buffer, int capacity) {
  ZRLibDynEnter("GetPop3StringProfileValue");
  return GetString(Pop3().IniPath(), Pop3().SectionName().c_str(), key, buffer, capacity);
}

int PutPop3StringProfileValue(const char* key, const char* value) {
  ZRLibDynEnter("PutPop3StringProfileValue");
  if (!key || !value) return 0;
  if (!Taken("ZRPop3Server", key, value)) return 0;
  if (!Written(zr::sys::IniPutString(Pop3().SectionName().c_str(), key, value, Pop3().IniPath()), key,
               Pop3().IniPath()))
    return 0;
  return int(std::char_traits<char>::length(value));
}

int GetPop3IntProfileValue(const char* key, int defaultValue) {
  ZRLibDynEnter("GetPop3IntProfileValue");
  if (!key) return defaultValue;
  return ZRGlobalData::GetProfileValue(Pop3().IniPath().c_str(), Pop3().SectionName().c_str(), key,
                                       int32_t(defaultValue));
}

int PutPop3IntProfileValue(const char* key, int value) {
  ZRLibDynEnter("PutPop3IntProfileValue");
  if (key && !Taken("ZRPop3Server", key, std::to_string(value))) return value;
  return PutInt(Pop3().IniPath(), Pop3().SectionName().c_str(), key, value);
}

int GetPop3IntQVProfileValue(const char* key, int defaultValue, int minimum) {
  ZRLibDynEnter("GetPop3IntQVProfileValue");
  if (!key) return std::max(defaultValue, minimum);
  return ZRGlobalData::GetProfileValue(Pop3().IniPath().c_str(), Pop3().SectionName().c_str(), key,
                                       int32_t(defaultValue), int32_t(minimum));
}

int PutPop3IntValue(const char* key, int value) {
  ZRLibDynEnter("PutPop3IntValue");
  if (key && Taken("ZRPop3Server", key, std::to_string(value))) Written(Pop3().WriteInt(key, value), key, Pop3().IniPath());
  return 0;
}

int PutPop3Value(const char* key, const char* value) {
  ZRLibDynEnter("PutPop3Value");
  if (key && value && Taken("ZRPop3Server", key, value)) Written(Pop3().WriteValue(key, value), key, Pop3().IniPath());
  return 0;
}

// --- the SMTP service's file ---------------------------------------------------------------------

int GetSmtpStringProfileValue(const char* key, char* buffer, int capacity) {
  ZRLibDynEnter("GetSmtpStringProfileValue");
  return GetString(Smtp().IniPath(), Smtp().SectionName().c_str(), key, buffer, capacity);
}

int PutSmtpStringProfileValue(const char* key, const char* value) {
  ZRLibDynEnter("PutSmtpStringProfileValue");
  if (!key || !value) return 0;
  if (!Taken("ZRSmtpServer", key, value)) return 0;
  if (!Written(zr::sys::IniPutString(Smtp().SectionName().c_str(), key, value, Smtp().IniPath()), key,
               Smtp().IniPath()))
    return 0;
  return int(std::char_traits<char>::length(value));
}

int GetSmtpIntProfileValue(const char* key, int defaultValue) {
  ZRLibDynEnter("GetSmtpIntProfileValue");
  if (!key) return defaultValue;
  return ZRGlobalData::GetProfileValue(Smtp().IniPath().c_str(), Smtp().SectionName().c_str(), key,
                                       int32_t(defaultValue));
}

int PutSmtpIntProfileValue(const char* key, int value) {
  ZRLibDynEnter("PutSmtpIntProfileValue");
  if (key && !Taken("ZRSmtpServer", key, std::to_string(value))) return value;
  return PutInt(Smtp().IniPath(), Smtp().SectionName().c_str(), key, value);
}

int GetSmtpIntQVProfileValue(const char* key, int defaultValue, int minimum) {
  ZRLibDynEnter("GetSmtpIntQVProfileValue");
  if (!key) return std::max(defaultValue, minimum);
  return ZRGlobalData::GetProfileValue(Smtp().IniPath().c_str(), Smtp().SectionName().c_str(), key,
                                       int32_t(defaultValue), int32_t(minimum));
}

int PutSmtpIntValue(const char* key, int value) {
  ZRLibDynEnter("PutSmtpIntValue");
  if (key && Taken("ZRSmtpServer", key, std::to_string(value))) Written(Smtp().WriteInt(key, value), key, Smtp().IniPath());
  return 0;
}

int PutSmtpValue(const char* key, const char* value) {
  ZRLibDynEnter("PutSmtpValue");
  if (key && value && Taken("ZRSmtpServer", key, value)) Written(Smtp().WriteValue(key, value), key, Smtp().IniPath());
  return 0;
}
