// The body of the table helper programs, which differ only in the program
// identity they define (zrtable_smtp, zrtable_pop3, zrtable_desktop):
//   hold <data-set name> <marker> <ms>  takes the table semaphore, creates
//                                       the marker, holds it ms milliseconds
//   save <path> <text>                  loads "Host Allowed" from path, adds
//                                       a row, SaveIfModified (forced)
//   watch <path> <folder>               loads "Host Allowed" from path, makes
//                                       <folder>/ready, waits for <folder>/go,
//                                       then ReLoadIfChanged twice (deleting
//                                       the rows between) and writes
//                                       "<reloaded> <rows> <reloaded> <rows>"
//                                       to <folder>/result
//   keyless <path>                      adds a row to "Local Pop3 Users" and
//                                       expects its Save to path to fail,
//                                       the table still modified
//   poll <path> <stop> <result>         checks that path exists until <stop>
//                                       exists; writes "<checks> <missing>"
// Exit code 0 on success.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRSemaphore.h"
#include "ZRTableRegistry.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool Touch(const std::string& path, const std::string& text = "") {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs(text.c_str(), f);
  return fclose(f) == 0;
}

int Hold(const std::string& name, const std::string& marker, int ms) {
  ZRSemaphore semaphore;
  semaphore.InitSemaphore(("ZRMail File " + name + " Semaphore").c_str(), 1, 1);
  if (!semaphore.LockOrReturn("zrtable_peer", __LINE__, 10000, true)) return 1;
  Touch(marker);
  usleep(useconds_t(ms) * 1000);
  semaphore.UnLock(1, true);
  return 0;
}

int Save(const std::string& path, const std::string& text) {
  ZRHostsAllowed& table = ZRTableRegistry::Get<ZRHostsAllowed>();
  ZRGenericHandlerContext context;
  table.LoadFromFile(&context, path.c_str(), "zrtable_peer");
  if (table.Add(&context, text.c_str(), true) == 0) return 1;
  return table.SaveIfModified(&context, true, __FILE__, __LINE__) ? 0 : 1;
}

int Watch(const std::string& path, const std::string& folder) {
  ZRHostsAllowed& table = ZRTableRegistry::Get<ZRHostsAllowed>();
  ZRGenericHandlerContext context;
  table.LoadFromFile(&context, path.c_str(), "zrtable_peer");
  Touch(folder + "/ready");
  for (int i = 0; i < 3000 && !Exists(folder + "/go"); ++i) usleep(10000);
  bool first = table.ReLoadIfChanged(__FILE__, __LINE__);
  int rowsFirst = table.GetCount();
  while (table.GetCount() > 0) table.Del(&context, 0);
  bool second = table.ReLoadIfChanged(__FILE__, __LINE__);
  int rowsSecond = table.GetCount();
  std::string result = std::to_string(first) + " " + std::to_string(rowsFirst) + " " + std::to_string(second) +
                       " " + std::to_string(rowsSecond);
  return Touch(folder + "/result", result) ? 0 : 1;
}

int Keyless(const std::string& path) {
  ZRLocalUsersPop3& table = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  if (table.Add(&context, {"user", "password"}, true) == 0) return 1;
  if (table.Save(&context, path.c_str())) return 1;
  return table.IsModified() ? 0 : 1;
}

int Poll(const std::string& path, const std::string& stop, const std::string& result) {
  long checks = 0, missing = 0;
  while (!Exists(stop)) {
    ++checks;
    if (!Exists(path)) ++missing;
  }
  return Touch(result, std::to_string(checks) + " " + std::to_string(missing)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 5) return Hold(argv[2], argv[3], atoi(argv[4]));
  if (command == "save" && argc == 4) return Save(argv[2], argv[3]);
  if (command == "watch" && argc == 4) return Watch(argv[2], argv[3]);
  if (command == "keyless" && argc == 3) return Keyless(argv[2]);
  if (command == "poll" && argc == 5) return Poll(argv[2], argv[3], argv[4]);
  return 2;
}
