// The monitor console in its default skin (the GUI settings as shipped),
// rendered offscreen view by view with its search bar: the service, refresh
// and retriever buttons and the search bar's picture button legible enabled
// and disabled, check boxes that show their state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ZRGuiFakes.h"
#include "ZRSkinShots.h"
#include "ZRWinMailTestSupport.h"

namespace {

TEST(SkinShots, EveryViewShowsEveryStateInTheDefaultSkin) {
  zr::test::ZRGuiFakeSeams seams;
  ASSERT_EQ(zr::test::WinMailApp().m_iColored, 1) << "the shipped GUI settings";
  zr::test::SkinStyle skin;
  zr::test::Frame frame;
  frame->resize(1100, 760);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.frame.get()));
  // General (Start, Stop, Refresh, Start Retriever, switches), a table,
  // the send-mails and POP3 test views (check boxes), About.
  for (int view : {132, 155, 32782, 32778, 133}) {
    frame->OnCommand(view);
    QTest::qWait(20);  // the layouts settle
    zr::test::Shot(frame.frame.get(), "zrwinmail-view-" + std::to_string(view));
    for (const std::string& wrong : zr::test::IllegibleButtons(frame.frame.get())) ADD_FAILURE() << view << ": " << wrong;
    for (const std::string& wrong : zr::test::FaintCheckBoxes(frame.frame.get())) ADD_FAILURE() << view << ": " << wrong;
  }
}

}  // namespace
