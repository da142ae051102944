// The interface's method table, frames and codec: the proxy and the stub
// joined by a channel in this process, with a target that writes every out
// value (or none).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ZRBstr.h"
#include "ZRDataMethods.h"
#include "ZRDataProxy.h"
#include "ZRDataStub.h"
#include "ZRDataTestSupport.h"
#include "ZRDataWire.h"
#include "ZRSafeArray.h"
#include "ZRTestSupport.h"

using zr::test::EchoTarget;
using zr::test::LoopbackChannel;

TEST(ZRDataMethods, TheTableIsTheInterfaceAsDeclared) {
  std::ifstream golden(std::string(ZR_SOURCE_DIR) + "/tests/ZRLibrary/Data/golden/methods.txt");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> expected;
  // Blank lines and '#' lines are dropped, so that entry i of the list stands for entry i of the
  // table.
  for (std::string line; std::getline(golden, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  const auto& all = ZRDataMethods::All();
  ASSERT_EQ(all.size(), expected.size());
  // The fixed count also catches a method added to or removed from the table and the golden file
  // together.
  ASSERT_EQ(all.size(), size_t(83));
  for (size_t i = 0; i < all.size(); ++i) {
    // The first slot is 7, so 83 methods end at slot 89; the lookups of 6 and 90 below probe just
    // outside both ends.
    EXPECT_EQ(all[i].slot, int32_t(7 + i)) << "slots in declared order";
    EXPECT_EQ(ZRDataMethods::Describe(all[i]), expected[i]);
  }
  for (int32_t dispid : {12, 13, 14})
    for (const ZRDataMethod& method : all) EXPECT_NE(method.dispid, dispid) << "dispids 12 to 14 stay unassigned";
  EXPECT_EQ(ZRDataMethods::Find(6), nullptr);
  EXPECT_EQ(ZRDataMethods::Find(90), nullptr);
}

namespace {

// The order of the members matters: the channel is built on the target and the proxy on the
// channel, so each must exist before the next and outlive it.
struct Rig {
  EchoTarget target;
  LoopbackChannel channel{target};
  ZRDataProxy proxy{&channel};
};

}  // namespace

TEST(ZRDataProxy, OutValuesComeBackAsTheServerLeftThem) {
  Rig rig;
  // The server writes every out value.
  int32_t found = -1;
  ZRBstr set("Local Pop3 Users"), name("\x80\xFF bytes");
  EXPECT_EQ(rig.proxy.FindIStr(&found, set.GetBstr(), 1, name.GetBstr(), 2, nullptr), S_OK);
  EXPECT_EQ(found, 7);
  // The call may replace the caller's BSTR, so the test frees whatever result holds afterwards and
  // never the text it passed in.
  BSTR result = SysAllocString("mine");
  EXPECT_EQ(rig.proxy.FindIStr(&found, set.GetBstr(), 1, name.GetBstr(), 2, &result), S_OK);
  // 0xFF cannot occur in UTF-8, so this text arrives intact only if its bytes cross without a
  // conversion.
  EXPECT_EQ(ZRBstrView(result), "answer \xC3\xA9\xFF");
  SysFreeString(result);
  int64_t wide = 0;
  EXPECT_EQ(rig.proxy.GetLLongByKey(&wide, set.GetBstr(), 1, 2), S_OK);
  EXPECT_EQ(wide, int64_t(1) << 40) << "64 bits cross";
  float real = 0;
  EXPECT_EQ(rig.proxy.GetFloatByKey(&real, set.GetBstr(), 1, 2), S_OK);
  EXPECT_EQ(real, 2.5f);
  int16_t flag = 0;
  EXPECT_EQ(rig.proxy.get_m_InitializationDone(&flag), S_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(rig.target.lastSlot.load(), 8);

  // The server leaves them: the caller's values stay, allocations included.
  rig.target.mode = EchoTarget::Mode::Untouched;
  rig.target.answer = S_FALSE;
  // Start values the target does not write elsewhere (it answers 7 for found), so that a zero or a
  // default copied back by mistake would show.
  found = 123;
  BSTR mine = SysAllocString("left alone");
  BSTR before = mine;
  int32_t piKey = -5;
  EXPECT_EQ(rig.proxy.DBCheck(&found, set.GetBstr(), &mine), S_FALSE);
  EXPECT_EQ(found, 123);
  // Compares pointers, not texts: a fresh BSTR with the same text would pass a text comparison but
  // leave the caller's old pointer stale.
  EXPECT_EQ(mine, before) << "an unchanged text keeps the caller's BSTR";
  EXPECT_EQ(rig.proxy.DKCheck(&found, set.GetBstr(), &piKey), S_FALSE);
  EXPECT_EQ(piKey, -5);
  SysFreeString(mine);
}

TEST(ZRDataProxy, NullPointersArriveNull) {
  // A server that checks its out pointers must see the null the caller passed.
  struct NullCheck : EchoTarget {
    bool sawNull = false;
    HRESULT DKCheck(int32_t* pBool, BSTR, int32_t* piKey) override {
      // One out pointer is given and the other is null, so the frame has to carry the presence of
      // each on its own.
      sawNull = pBool != nullptr && piKey == nullptr;
      return S_FALSE;
    }
  } target;
  LoopbackChannel channel(target);
  ZRDataProxy proxy(&channel);
  int32_t found = 0;
  EXPECT_EQ(proxy.DKCheck(&found, nullptr, nullptr), S_FALSE);
  EXPECT_TRUE(target.sawNull);
}

TEST(ZRDataProxy, RowRecordsFillTheCallersArrayInPlace) {
  Rig rig;
  SAFEARRAY* cells = SafeArrayCreateVector(1024);
  // "\xE9\x80" starts a three-byte UTF-8 sequence that the digits after it break off, so the cells
  // hold bytes that are not valid text in that encoding.
  for (uint32_t i = 0; i < cells->cElements; ++i) ZRSafeArrayPutText(cells, int32_t(i), "\xE9\x80" + std::to_string(i));
  ZRGenericItemDataIDL record{};
  record.m_iKey = 5;
  record.m_iModel = 9;
  record.m_Property.vt = VT_ARRAY;
  record.m_Property.parray = cells;
  int32_t found = 0;
  ZRBstr set("x"), name("y");
  ASSERT_EQ(rig.proxy.FindI(&found, set.GetBstr(), 0, name.GetBstr(), &record), S_OK);
  EXPECT_EQ(record.m_iKey, 0x100042u);
  EXPECT_EQ(record.m_iRow, 41);
  EXPECT_EQ(record.m_iMaxCols, 3);
  // Still the 9 the caller put in, while the key went from 5 to 0x100042: written fields come back
  // and the others keep their value.
  EXPECT_EQ(record.m_iModel, 9);
  // The test goes on using cells after the call, so an array swapped for another would leave that
  // pointer stale.
  EXPECT_EQ(record.m_Property.parray, cells) << "the caller's array, never a new one";
  EXPECT_EQ(ZRBstrView(cells->pvData[1023]), "cell1023");

  // A record whose vt is not VT_ARRAY alone keeps it: the server sees 0x2008.
  struct VtCheck : EchoTarget {
    uint16_t seen = 0;
    HRESULT FindI(int32_t*, BSTR, int32_t, BSTR, ZRGenericItemDataIDL* itemTag) override {
      seen = itemTag->m_Property.vt;
      return S_FALSE;
    }
  } vt;
  LoopbackChannel channel(vt);
  ZRDataProxy proxy(&channel);
  record.m_Property.vt = VT_ARRAY | VT_BSTR;
  EXPECT_EQ(proxy.FindI(&found, set.GetBstr(), 0, name.GetBstr(), &record), S_FALSE);
  EXPECT_EQ(vt.seen, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(record.m_Property.vt, VT_ARRAY | VT_BSTR);
  record.m_Property.vt = VT_ARRAY;
  // This destroys the array through the record; cells must not be used after it.
  VariantClear(&record.m_Property);
}

TEST(ZRDataProxy, AnInRowIsSentButNotTakenBack) {
  Rig rig;
  ZRSafeArray row(2);
  // Element 1 stays unset, so a text taken back from the server would show there as a pointer that
  // is not null.
  row.SetAt(0, "k");
  VARIANT item;
  VariantInit(&item);
  item.vt = VT_ARRAY;
  // item shares the array with row and is not cleared here: VariantClear would destroy the array
  // that the last check still reads through row.
  item.parray = row.GetSafeArray();
  uint32_t key = 0;
  ZRBstr set("x");
  EXPECT_EQ(rig.proxy.Add(&key, set.GetBstr(), &item), S_OK);
  EXPECT_EQ(key, 0xC0FFEEu);
  EXPECT_EQ(row.GetSafeArray()->pvData[1], nullptr) << "[in] only: the server's changes stay there";
}

TEST(ZRDataStub, BadFramesAreRefusedWithoutACall) {
  EchoTarget target;
  std::string reply;
  // A good call of slot 19 (GetCount), then the same cut, padded, or lying.
  ZRDataWriter good(ZRDataWire::kCall);
  good.Put(uint16_t(19));
  good.Put(std::string_view("Domain Names"));
  good.Put(uint8_t(1));
  good.Put(int32_t(0));
  std::string frame = good.Finish();
  // Dispatch takes the frame without its length header. The body is 24 bytes: kind (1), slot (2),
  // text length (4), text (12), presence (1) and the int32 (4).
  std::string body = frame.substr(ZRDataWire::kHeader);
  // The unchanged frame must pass first; only then does each refusal below come from the one thing
  // altered. Its call is also the single one counted at the end.
  ASSERT_TRUE(ZRDataStub::Dispatch(target, body, reply));
  EXPECT_EQ(target.calls.load(), 1);

  // The first three bytes are the kind and the slot, low byte first: 06 00 is slot 6, 5A 00 is
  // slot 90. The last entry gives a text length of 0x7FFFFFF0 with no text behind it.
  std::vector<std::string> bad = {
      "",                                                   // nothing
      body.substr(0, body.size() - 1),                      // cut short
      body + "x",                                           // trailing bytes
      std::string("\x03\x06\x00", 3) + body.substr(3),      // slot 6: no such slot
      std::string("\x03\x5A\x00", 3) + body.substr(3),      // slot 90: past the last
      std::string("\x04", 1) + body.substr(1),              // a reply, not a call
      std::string("\x03\x13\x00\xF0\xFF\xFF\x7F", 7),       // a text longer than the frame
  };
  std::string presence = body;
  // Five back from the end steps over the four-byte count to the presence byte: index 19 of the
  // 24.
  presence[presence.size() - 5] = 2;  // a presence byte that is neither 0 nor 1
  bad.push_back(presence);
  ZRDataWriter variant(ZRDataWire::kCall);
  variant.Put(uint16_t(36));  // Add: a row array claiming more elements than the frame holds
  variant.Put(uint8_t(1));
  variant.Put(uint32_t(0));
  variant.Put(std::string_view("x"));
  variant.Put(uint8_t(1));
  variant.Put(uint16_t(VT_ARRAY));
  variant.Put(uint8_t(1));
  // Claims 16,777,215 elements and then ends, so the reader has to notice that they are missing
  // instead of relying on the count.
  variant.Put(uint32_t(0x00FFFFFF));
  bad.push_back(variant.Finish().substr(ZRDataWire::kHeader));
  for (const std::string& b : bad) EXPECT_FALSE(ZRDataStub::Dispatch(target, b, reply)) << b.size();
  EXPECT_EQ(target.calls.load(), 1) << "no bad frame reached the target";
}

TEST(ZRDataWire, FramesAboveTheLimitAreRefusedFromTheirHeader) {
  uint32_t limit = ZRDataWire::kMaxFrame, over = ZRDataWire::kMaxFrame + 1;
  char header[4];
  std::memcpy(header, &limit, 4);
  // The header holds the length of the body alone, and FrameSize adds its four bytes. The limit
  // itself is still allowed; one byte more gives -1.
  EXPECT_EQ(ZRDataWire::FrameSize(header, 4), int64_t(limit) + 4);
  std::memcpy(header, &over, 4);
  EXPECT_EQ(ZRDataWire::FrameSize(header, 4), -1);
  // Three bytes do not make a header yet: 0 means the size is not known, which a caller must keep
  // apart from the -1 of a refused frame.
  EXPECT_EQ(ZRDataWire::FrameSize(header, 3), 0);
}

TEST(ZRDataWire, TheHelloNamesTheInterfaceAndVersion) {
  std::string hello = ZRDataWire::HelloFrame();
  // substr(4) takes off the length header, since the checks read the body only.
  EXPECT_EQ(ZRDataWire::CheckHello(std::string_view(hello).substr(4)), S_OK);
  std::string other = ZRDataWire::HelloFrame(1, "IUnknown");
  EXPECT_EQ(ZRDataWire::CheckHello(std::string_view(other).substr(4)), E_NOINTERFACE);
  // A readable hello with another version gets the same status as one for another interface;
  // E_FAIL is for bytes that are no hello.
  std::string later = ZRDataWire::HelloFrame(2);
  EXPECT_EQ(ZRDataWire::CheckHello(std::string_view(later).substr(4)), E_NOINTERFACE);
  EXPECT_EQ(ZRDataWire::CheckHello("garbage"), E_FAIL);
  HRESULT status = 0;
  std::string welcome = ZRDataWire::WelcomeFrame(E_ACCESSDENIED);
  // The return value says only that the welcome could be read; whether the server accepted the
  // client is in status.
  EXPECT_TRUE(ZRDataWire::ReadWelcome(std::string_view(welcome).substr(4), &status));
  EXPECT_EQ(status, E_ACCESSDENIED);
}
