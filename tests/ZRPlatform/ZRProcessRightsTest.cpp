// Accounts, a listener inherited from the service manager, and the stop
// signals of a server program; file versions and symbols of the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRProcessRights.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRProcessRights, AccountsAndGroups) {
  Account root;
  ASSERT_TRUE(FindAccount("root", &root));
  EXPECT_EQ(root.uid, 0u);
  EXPECT_FALSE(FindAccount("no-such-user-here", &root));
  EXPECT_FALSE(FindAccount("", &root));
  gid_t gid = 77;
  EXPECT_TRUE(FindGroup("root", &gid));
  EXPECT_EQ(gid, 0u);
  EXPECT_FALSE(FindGroup("no-such-group-here", &gid));
}

TEST(ZRProcessRights, OnlyThisProcessesListenerIsInherited) {
  // Descriptor 3 here is whatever the test runner left: only a stream
  // socket named for this process counts.
  setenv("LISTEN_PID", "1", 1);
  setenv("LISTEN_FDS", "1", 1);
  EXPECT_EQ(InheritedListener(), -1);
  EXPECT_EQ(getenv("LISTEN_PID"), nullptr) << "the variables are taken away";
  EXPECT_EQ(getenv("LISTEN_FDS"), nullptr);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int saved = dup(3);
  ASSERT_EQ(dup2(pair[0], 3), 3);
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  EXPECT_EQ(InheritedListener(), 3);
  if (saved >= 0) {
    dup2(saved, 3);
    close(saved);
  } else {
    close(3);
  }
  close(pair[0]);
  close(pair[1]);
}

TEST(ZRProcessRights, StopSignalsWaitForTheirThread) {
  ASSERT_TRUE(BlockStopSignals());
  ASSERT_EQ(raise(SIGTERM), 0);  // blocked: pending, not fatal
  EXPECT_EQ(WaitStopSignal(), SIGTERM);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(WaitStopSignal(), SIGINT);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TEST(ZRFileVersion, ANewVersionForEveryChangeOfTheFile) {
  std::string dir = zr::test::MakeTempDir("version");
  std::string file = dir + "/table.txt";
  FileVersion v;
  EXPECT_FALSE(GetFileVersion(file, &v));
  EXPECT_FALSE(GetFileVersion(dir, &v));
  ASSERT_TRUE(zr::test::WriteFile(file, "one"));
  FileVersion first, same;
  ASSERT_TRUE(GetFileVersion(file, &first));
  ASSERT_TRUE(GetFileVersion(file, &same));
  EXPECT_EQ(first, same);
  EXPECT_EQ(first.size, 3);
  // Same size, same second: the inode still tells the replaced file apart.
  ASSERT_TRUE(zr::test::WriteFile(file + ".new", "two"));
  ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
  FileVersion second;
  ASSERT_TRUE(GetFileVersion(file, &second));
  EXPECT_FALSE(first == second);
}

namespace {
void AFunctionOfThisProgram() {}
}  // namespace

TEST(ZRSharedLibrary, ModulePathAndProcessSymbols) {
  std::string self = ModulePath(reinterpret_cast<const void*>(&AFunctionOfThisProgram));
  EXPECT_EQ(self, ResolvePath(ExecutablePath()));
  std::string library = ModulePath(reinterpret_cast<const void*>(&zr::sys::Now));
  EXPECT_NE(library.find("libZRLibRtl.so"), std::string::npos) << library;
  EXPECT_EQ(ModulePath(nullptr), "");
  EXPECT_NE(ProcessSymbol("malloc"), nullptr);
  EXPECT_EQ(ProcessSymbol("no_such_symbol_anywhere"), nullptr);
  EXPECT_EQ(ProcessSymbol("zrProgramIdentity"), nullptr) << "a test program exports no identity";
}
