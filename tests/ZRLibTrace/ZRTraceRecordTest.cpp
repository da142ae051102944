// Process trace records: off in the programs, written when a writer has
// its switches on.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "ZRTraceTestSupport.h"

using namespace zr::test;

TEST_F(TraceFixture, TraceRecordsAreOffInTheProcessWideWriter) {
  std::string temp = MakeTempDir("temp");
  // Points the records at a new, empty folder, so a file found there could only come from the
  // calls below.
  setenv("TEMP", temp.c_str(), 1);
  WriteTraceDll("a.cpp", 1, "A::B", "debug");
  WriteTraceInfoDll("a.cpp", 1, "A::B", "info");
  WriteTraceErrorDll("a.cpp", 1, "A::B", "error");
  WriteWSATraceErrorDll("a.cpp", 1, "A::B", "error");
  unsigned char b[4] = {};
  WriteTraceDumpDll("a.cpp", 1, "A::B", b, sizeof(b));
  WriteDebugDll();
  // Looks for the file name that a switched-on writer uses in the next test; its absence covers
  // all six calls at once.
  EXPECT_FALSE(zr::sys::FileExists(temp + "/Process_P" + std::to_string(getpid()) + ".log"));
  unsetenv("TEMP");
}

TEST_F(TraceFixture, SwitchedOnWriterWritesTheRecordForms) {
  std::string temp = MakeTempDir("temp");  // private: 0700, ours
  setenv("TEMP", temp.c_str(), 1);
  {
    // The inner block ends the writer's life before its file is read back.
    ZRTrace trace(true, true, true, true);
    trace.WriteTrace(ZRTrace::TraceKind::Info, "/x/a.cpp", 5, "A::B", "hello", nullptr);
    char text[ZRTrace::kTraceErrorTextSize];
    ZRTrace::FormatErrorText(ENOENT, text, sizeof(text));
    trace.WriteTrace(ZRTrace::TraceKind::Error, "/x/a.cpp", 6, "A::B", "", text);
  }
  auto lines = Lines(ReadFile(temp + "/Process_P" + std::to_string(getpid()) + ".log"));
  // Two calls but three lines: a null error text adds nothing, while a given one follows on a line
  // of its own.
  ASSERT_EQ(lines.size(), 3u);
  std::string date = "Mon Mar  5 14:03:09 2007 - ";
  // The file name is right-aligned to 26 columns, as in the daily log.
  std::string file = std::string(26 - 5, ' ') + "a.cpp";
  EXPECT_EQ(lines[0], date + file + "(00005)\t- A::B - Info - hello");
  EXPECT_EQ(lines[1], date + file + "(00006)\t- A::B - Error - ");
  // The second line repeats the date, file and source line but puts the error text where the
  // function and kind would stand.
  EXPECT_EQ(lines[2], date + file + "(00006)\t- Error Text: <No such file or directory (2)>");

  // A shared temporary folder is not used: the private fallback is.
  setenv("TEMP", "/tmp", 1);
  {
    ZRTrace trace(true, true, true, true);
    trace.WriteTrace(ZRTrace::TraceKind::Debug, "a.cpp", 7, "A::B", "safe", nullptr);
  }
  // The process number in the name keeps files of other runs in /tmp from disturbing this check.
  EXPECT_FALSE(zr::sys::FileExists("/tmp/Process_P" + std::to_string(getpid()) + ".log"));
  // Searched for and not compared whole, because the fallback folder is shared with other tests.
  EXPECT_NE(ReadFile(zr::sys::LogDir() + "/Process_P" + std::to_string(getpid()) + ".log")
                .find(" - Debug - safe"),
            std::string::npos);
  unsetenv("TEMP");
}
