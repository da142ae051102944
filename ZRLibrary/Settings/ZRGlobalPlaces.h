// ZRGlobalPlaces: ZRGlobalData's process-wide places (base and
// configuration directories, file paths, postmaster, unusable files, log
// sink, scrambler) and the one object of them a process has, with the lock
// every access takes. ZRGlobalData is their reader and writer; the header
// stands apart so that the test support can copy them and put a copy back
// without a word of that in the programs.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ZRGlobalData.h"

struct ZRGlobalPlaces {
  std::string base;
  std::string config;
  std::string postmaster;
  std::map<std::string, std::string> files;  // key name in upper case -> path
  std::map<std::string, std::string> unusable;  // settings file -> why it cannot be used
  std::set<std::string> withheldTls;  // StartTls key names in upper case
  ZRGlobalData::LogSink sink = nullptr;
  ZRGlobalData::ScrambleFn encrypt = nullptr;  // the library's scrambler unless set
  ZRGlobalData::ScrambleFn decrypt = nullptr;
};

struct ZRGuardedGlobalPlaces : ZRGlobalPlaces {
  std::mutex lock;
};

// The process's places, made on first use and never destroyed (threads may
// read them at exit).
ZRGuardedGlobalPlaces& ZRProcessGlobalPlaces();
