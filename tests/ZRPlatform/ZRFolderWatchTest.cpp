// Folder change notice: a file made, renamed in or out, or removed wakes
// every watch of its folder; a dot-name wakes nobody; a closed watch is
// gone while another of the same folder goes on; a removed folder wakes its
// watches once. Each wake is awaited with a bound, never read once.
#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

#include "ZRFolderWatch.h"
#include "ZRTestSupport.h"

using zr::sys::FolderWatch;

namespace {

// True when the watch's descriptor turns readable within ms.
bool Woken(const FolderWatch& watch, int ms) {
  pollfd p{watch.Fd(), POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

}  // namespace

TEST(ZRFolderWatch, ChangesWakeEveryWatchOfTheFolder) {
  std::string folder = zr::test::MakeTempDir("watch");
  FolderWatch first, second;
  ASSERT_TRUE(first.Open(folder));
  ASSERT_TRUE(second.Open(folder));
  EXPECT_FALSE(first.TakeChanged());

  zr::test::WriteFile(folder + "/.staged", "x");  // the store's hidden names: nobody
  EXPECT_FALSE(Woken(first, 200));

  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"a rename into the folder", [&] { ASSERT_EQ(rename((folder + "/.staged").c_str(), (folder + "/m.in").c_str()), 0); }},
      {"a rename within it", [&] { ASSERT_EQ(rename((folder + "/m.in").c_str(), (folder + "/m.in_s").c_str()), 0); }},
      {"a removal", [&] { ASSERT_EQ(unlink((folder + "/m.in_s").c_str()), 0); }},
      {"a file made", [&] { zr::test::WriteFile(folder + "/n.in", "y"); }},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_TRUE(Woken(first, 5000)) << step.what;
    EXPECT_TRUE(Woken(second, 5000)) << step.what;
    EXPECT_TRUE(first.TakeChanged()) << step.what;
    EXPECT_TRUE(second.TakeChanged()) << step.what;
    EXPECT_FALSE(first.TakeChanged()) << step.what;  // the mark is taken
  }

  // One watch closed, the other still hears.
  second.Close();
  EXPECT_EQ(second.Fd(), -1);
  zr::test::WriteFile(folder + "/o.in", "z");
  EXPECT_TRUE(Woken(first, 5000));
  EXPECT_TRUE(first.TakeChanged());

  // The folder goes: its watch is told once.
  unlink((folder + "/n.in").c_str());
  unlink((folder + "/o.in").c_str());
  unlink((folder + "/.staged").c_str());
  ASSERT_TRUE(Woken(first, 5000));
  first.TakeChanged();
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_TRUE(Woken(first, 5000));
}

TEST(ZRFolderWatch, AFolderThatIsNoneCannotBeWatched) {
  FolderWatch watch;
  EXPECT_FALSE(watch.Open("/nonexistent/folder/of/the/test"));
  EXPECT_FALSE(watch.IsOpen());
  EXPECT_FALSE(watch.TakeChanged());
}
