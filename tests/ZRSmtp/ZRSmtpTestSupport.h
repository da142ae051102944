// Test support of the SMTP program's tests: settings written into the
// test's own installation (ZR_HOME) before both settings objects read them,
// the tables loaded as the program loads them, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "ZRDirList.h"
#include "ZRFreshInstallEachTest.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRSmtpLinks.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zrsmtp_test {

inline std::string ConfigFolder() { return zr::test::Home() + "/Config"; }

// Writes the keys into Config/ZRSmtpServer.ini (section ZRSmtpServer) and
// reads both settings objects as the service does.
inline void ReadSettings(const std::map<std::string, std::string>& smtpKeys = {}) {
  zr::sys::MakeDirs(ConfigFolder());
  std::string text = "[ZRSmtpServer]\r\n";
  for (const auto& [key, value] : smtpKeys) text += key + "=" + value + "\r\n";
  zr::test::WriteFile(ConfigFolder() + "/ZRSmtpServer.ini", text);
  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
}

// A table file in the configuration folder, then every table loaded.
inline void WriteTable(const std::string& file, const std::string& rows) {
  zr::sys::MakeDirs(ConfigFolder());
  zr::test::WriteFile(ConfigFolder() + "/" + file, rows);
}
inline void LoadTables() { zrsmtp::LoadFiles("ZRPop3Server", false, "ZRSmtpServer", true); }

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The daily logs of the installation, and the journals of a prefix.
inline std::string DailyLog() {
  std::string text;
  std::string folder = zr::test::Home() + "/Log";
  for (const std::string& name : Names(folder)) {
    if (name.rfind("JNL_", 0) != 0 && name.rfind("STAT_", 0) != 0) text += zr::test::ReadFile(folder + "/" + name);
  }
  return text;
}
inline std::string Journal(const std::string& prefix) {
  std::string text;
  std::string folder = zr::test::Home() + "/Log";
  for (const std::string& name : Names(folder)) {
    if (name.rfind("JNL_", 0) == 0 && name.find("_" + prefix + "_") != std::string::npos)
      text += zr::test::ReadFile(folder + "/" + name);
  }
  return text;
}

// The built program.
inline std::string ProgramPath() { return std::string(ZR_BUILD_DIR) + "/bin/ZRSmtp"; }

// Runs ZRSmtp with the arguments (stdin /dev/null) in this test's
// installation; its exit code (-1 when it did not end normally), its
// standard output and, when errors is given, its error output.
inline int RunProgram(const std::vector<std::string>& args, std::string* output,
                      const std::vector<std::string>& extraEnv = {}, std::string* errors = nullptr) {
  std::string folder = zr::test::MakeTempDir("out");
  std::string out = folder + "/stdout", err = folder + "/stderr";
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errors) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = zr::test::WaitChild(pid, 120000);
  if (output) *output = zr::test::ReadFile(out);
  if (errors) *errors = zr::test::ReadFile(err);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace zrsmtp_test
