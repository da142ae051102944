// ZRGlobalData: the base of the two settings objects (ZRGlobalPop3 and
// ZRGlobalSmtp) and the owner of the process-wide places every other path
// of the suite is derived from.
//
// Reading a setting always writes it back: every key is read from the
// object's INI file with its default, and the value in force is written
// under the same key, so after the first run the file lists every key the
// program knows. A whole read of an object is one INI batch (one lock, one
// commit, and no commit when nothing changed), so a second start leaves the
// files byte-identical. A value too long for its field is cut in memory
// only; the file keeps it whole.
//
// Process-wide values: the base directory, the configuration directory
// (base + "/Config" unless redirected by the "... Configuration Directory"
// key), the table and shared-file paths filled by the file-name keys, the
// local host name, the local domain and the postmaster address, and the
// three cross-process TLS mutexes.
//
// Thread-safety: the settings objects are read on the main thread before
// other threads start; the class-level operations and the process-wide
// getters are safe from any thread. Failures: the INI layer's failures are
// logged and the defaults stay in force; reads never fail outright, but a
// file that is there and cannot be read or parsed is noted
// (UnusableSettings), so a service can refuse to start on defaults.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZRExport.h"
#include "ZRMutex.h"
#include "ZRObject.h"
#include "ZRSettingsKey.h"

class ZRGlobalData : public ZRObject {
 public:
  ZRGlobalData();
  virtual ~ZRGlobalData();
  ZRGlobalData(const ZRGlobalData&) = delete;
  ZRGlobalData& operator=(const ZRGlobalData&) = delete;

  // --- reading with write-back (explicit file, section and key) ---------------
  // Text: the buffer's content is the default; the value (at most size-2
  // characters in the buffer) replaces it. Returns the buffer.
  static char* GetProfileValue(const char* iniPath, const char* section, const char* key,
                               char* buffer, size_t size = 288);
  static int32_t GetProfileValue(const char* iniPath, const char* section, const char* key,
                                 int32_t defaultValue);
  // A value below the minimum becomes the minimum, in memory and in the file.
  static int32_t GetProfileValue(const char* iniPath, const char* section, const char* key,
                                 int32_t defaultValue, int32_t minimum);
  static int64_t GetProfileValueT(const char* iniPath, const char* section, const char* key,
                                  int64_t defaultValue);
  static uint32_t GetProfileValueU(const char* iniPath, const char* section, const char* key,
                                   uint32_t defaultValue);

  // --- single keys of this object's section and file (no write-back) ----------
  char* ReadValue(const char* key, char* buffer, size_t size = 288) const;
  // False, writing nothing, also when the file is there but cannot be read
  // or parsed now (ProblemOf; logged with the key).
  [[nodiscard]] bool WriteValue(const char* key, const char* text) const;
  [[nodiscard]] bool WriteInt(const char* key, int32_t value) const;

  // The key row of this object named so (without case), or null; FieldOf
  // gives the address of its value in force (std::string, int32_t, int64_t
  // or uint32_t as the row's kind says).
  const ZRSettingsKey* FindKey(const char* name) const;
  void* FieldOf(const ZRSettingsKey& row) { return row.field ? row.field(*this) : nullptr; }

  const std::string& SectionName() const { return m_SectionName; }
  const std::string& IniPath() const { return m_IniPath; }
  const std::string& ProgramPath() const { return m_ProgramPath; }

  // "Start ZRMail GUI", read by each side from its own file.
  int32_t m_StartZRMailGui = 0;

  // --- process-wide places -------------------------------------------------------
  // Configuration directory = path (created when missing); base directory =
  // path without its last component.
  static bool SetConfigDirectory(const char* path);
  static std::string BaseDirectory();
  static std::string ConfigDirectory();
  // The path a file-name key filled (by key name, without case); "" before
  // any settings object read it. The table registry takes its paths here.
  static std::string FilePath(const char* key);
  static void SetFilePath(const char* key, const std::string& path);
  // The first settings file a read found there but could not read or
  // parse, as "settings file '<path>': <why>"; "" when every file read was
  // usable. Such a file is read as absent (defaults) and never written.
  static std::string UnusableSettings();
  // Why the last whole read of that file found it unusable ("" when it did
  // not): its object then holds the defaults.
  static std::string UnusableProblem(const std::string& path);
  // Why a settings file that is there cannot be read or parsed now ("line
  // 3 is no section, key or comment", the system's words); "" when it is
  // absent or usable.
  static std::string ProblemOf(const std::string& path);
  static std::string Postmaster();
  static void SetPostmaster(const std::string& address);
  // Whether the last read found a TLS pair's StartTls key (by name, without
  // case) on while the pair was there but its certificate or key could not
  // be opened (its field then reads 0): the sessions offer TLS once the
  // pair opens again.
  static bool TlsWithheld(const char* startTlsKey);
  static void SetTlsWithheld(const char* startTlsKey, bool withheld);

  // The three TLS mutexes (opened by the first settings object).
  static ZRMutex& TlsMutexInit();
  static ZRMutex& TlsMutexContext();
  static ZRMutex& TlsMutexAccept();

  // --- diagnostics ----------------------------------------------------------------
  // Log lines ("GSM: ...") go to the daily log, key traces ("Key <k> = v",
  // passwords masked) to the process trace; a sink set by a test takes both.
  using LogSink = void (*)(const char* line);
  static void SetLogSink(LogSink sink);
  static void Log(const char* format, ...) ZR_PRINTF(1, 2);
  static void Trace(const char* format, ...) ZR_PRINTF(1, 2);

  // The password scrambler behind the " Crypted" keys (by default the
  // run-time library's). Returns false when it cannot work; the plain key
  // then stays as it is.
  using ScrambleFn = bool (*)(const std::string& in, std::string& out);
  static void SetScrambler(ScrambleFn encrypt, ScrambleFn decrypt);

 protected:
  // Locates the INI file (initKey, then configKey, following one
  // redirection), then reads the rows in order under one batch.
  void ReadSettings(const char* settingsName, bool firstTime, const char* initKey,
                    const char* configKey, const ZRSettingsKey* rows, size_t count);
  // The owner's odd steps, called at its Hook rows.
  virtual void OnHook(int hook);

  std::string m_SectionName;
  std::string m_IniPath;
  std::string m_ProgramPath;

 private:
  const ZRSettingsKey* m_Rows = nullptr;
  size_t m_RowCount = 0;
};
