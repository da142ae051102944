/*
 * Creates one named event, semaphore and mutex and checks how the listing shows them, first
 * through the function and then through the command-line tool run as a separate process. It counts
 * on no other named object being alive, as it expects exactly three entries and, at the end, none.
 */
#include <gtest/gtest.h>

#include "ZRKernelObjectList.h"
#include "ZRKernelObjects.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRKernelObjectList, ListsLiveObjectsWithStateAndHandles) {
  Handle ev = CreateEvent(nullptr, true, true, "Global\\ZR list\\event");
  Handle ev2 = OpenEvent("ZR list\\event");
  Handle sem = CreateSemaphore(nullptr, 1, 4, "ZR list semaphore");
  Handle mutex = CreateMutex(nullptr, true, "ZR list mutex");
  ASSERT_TRUE(ev && ev2 && sem && mutex);

  // Four handles give three entries: "Global\\" is not part of the name, so ev2 opened the same
  // event and raises its handle count to 2. The order is by name, with the space in "ZR list
  // mutex" sorting before the backslash.
  auto objects = ListKernelObjects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].name, "ZR list mutex");
  EXPECT_EQ(objects[0].kind, "mutex");
  EXPECT_EQ(objects[0].state, "owner " + std::to_string(gettid()) + " depth 1");
  EXPECT_EQ(objects[1].name, "ZR list semaphore");
  EXPECT_EQ(objects[1].state, "count 1/4 holders 0");
  EXPECT_EQ(objects[2].name, "ZR list\\event");
  EXPECT_EQ(objects[2].state, "set manual");
  EXPECT_EQ(objects[2].handles, 2);
  EXPECT_EQ(objects[1].handles, 1);

  std::string out = zr::test::MakeTempDir("list") + "/out";
  std::string command = std::string(ZR_BUILD_DIR) + "/bin/ZRListObjects";
  ASSERT_EQ(zr::test::Run({"/bin/sh", "-c", "\"$0\" > \"$1\"", command, out}), 0);
  std::string text = zr::test::ReadFile(out);
  EXPECT_NE(text.find("ZR list\\event"), std::string::npos) << text;
  EXPECT_NE(text.find("count 1/4"), std::string::npos) << text;

  ReleaseMutex(mutex);
  for (Handle h : {ev, ev2, sem, mutex}) CloseHandle(h);
  EXPECT_TRUE(ListKernelObjects().empty());
}
