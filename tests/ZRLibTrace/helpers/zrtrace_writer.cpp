// Writes lines to the daily log and to the POP3 journal from several
// threads, for the test that several threads and processes never tear,
// lose or reorder a line.
// usage: zrtrace_writer <log dir> <threads> <lines per thread> <pinned time>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZRLibTrace.h"
#include "ZRSys.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int threads = atoi(argv[2]);
  int lines = atoi(argv[3]);
  zr::sys::SetNow(atoll(argv[4]));
  SetLogDirectoryDll(argv[1]);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, lines] {
      ZRW3CRecord record;
      memset(&record, 0, sizeof record);
      record.m_pMethod = "RETR";
      for (int i = 0; i < lines; ++i) {
        WriteLogDll(__FILE__, __LINE__, "main", "pid %d thread %d line %d %s", int(getpid()), t, i,
                    "payload-payload-payload-payload-payload-payload-payload-payload");
        std::string text = "pid-" + std::to_string(getpid()) + "-thread-" + std::to_string(t) + "-line-" +
                           std::to_string(i);
        record.m_pText1 = text.c_str();
        WriteW3CDll("POP3", __FILE__, __LINE__, &record, false);
      }
    });
  for (auto& w : workers) w.join();
  return 0;
}
