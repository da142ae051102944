// The data server's dispatch core, called in this process on the registry's
// tables: the argument checks, the results for a table that does not
// exist, the row records, the mends (64-bit times, paths) and the seams of
// the table checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CZRDataHandler.h"
#include "ZRBstr.h"
#include "ZRDataMethods.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibrarySettings.h"
#include "ZRSafeArray.h"
#include "ZRTableRegistry.h"
#include "ZRTableTestSupport.h"

using zr::test::Contains;
using zr::test::DailyLog;

namespace {

// An argument of a call whose outs must come back untouched: pointers to
// known values, the data set "No Such Table".
struct Sentinels {
  // The numbers are unlikely results, and 6.25 and -7.5 are exact in binary, so Untouched can
  // compare them with ==.
  int32_t i32 = -77;
  uint32_t u32 = 0xABCDEF01u;
  int16_t i16 = -3;
  int64_t i64 = -123456789012345;
  float f32 = 6.25f;
  double f64 = -7.5;
  BSTR text = SysAllocString("sentinel");
  // Keeps the original pointer, so a string that was freed and replaced by an equal text is still
  // noticed.
  BSTR textBefore = text;
  VARIANT variant;
  ZRGenericItemDataIDL record{};
  // The two arrays are filled in opposite cells, the variant's in cell 0 and the record's in cell
  // 1. The other cell stays null, so a write to either cell changes something Untouched looks at.
  Sentinels() {
    VariantInit(&variant);
    variant.vt = VT_ARRAY;
    variant.parray = SafeArrayCreateVector(2);
    ZRSafeArrayPutText(variant.parray, 0, "v0");
    record.m_iKey = 0x123;
    record.m_iRow = 5;
    record.m_iMaxCols = 9;
    record.m_iModel = 3;
    record.m_Property.vt = VT_ARRAY;
    record.m_Property.parray = SafeArrayCreateVector(2);
    ZRSafeArrayPutText(record.m_Property.parray, 1, "r1");
  }
  // Frees whatever text points to now, not textBefore, because a call may have replaced the
  // string.
  ~Sentinels() {
    SysFreeString(text);
    VariantClear(&variant);
    VariantClear(&record.m_Property);
  }
  // Compares the string by pointer and by content: the pointer shows a replacement, the content a
  // change in place. The null cells are checked as well as the filled ones.
  bool Untouched() const {
    return i32 == -77 && u32 == 0xABCDEF01u && i16 == -3 && i64 == -123456789012345 && f32 == 6.25f &&
           f64 == -7.5 && text == textBefore && ZRBstrView(text) == "sentinel" && variant.vt == VT_ARRAY &&
           variant.parray->pvData[1] == nullptr && ZRBstrView(variant.parray->pvData[0]) == "v0" &&
           record.m_iKey == 0x123 && record.m_iRow == 5 && record.m_iMaxCols == 9 && record.m_iModel == 3 &&
           record.m_Property.parray->pvData[0] == nullptr && ZRBstrView(record.m_Property.parray->pvData[1]) == "r1";
  }
  ZRBstr unknown{"No Such Table"};
  ZRBstr other{"x"};

  // The argument for a parameter of each type.
  int32_t* Arg(int32_t*) { return &i32; }
  uint32_t* Arg(uint32_t*) { return &u32; }
  int16_t* Arg(int16_t*) { return &i16; }
  int64_t* Arg(int64_t*) { return &i64; }
  float* Arg(float*) { return &f32; }
  double* Arg(double*) { return &f64; }
  BSTR* Arg(BSTR*) { return &text; }
  VARIANT* Arg(VARIANT*) { return &variant; }
  ZRGenericItemDataIDL* Arg(ZRGenericItemDataIDL*) { return &record; }
  // Takes the types without an overload of their own, which are the plain inputs, and passes zero.
  // For the pointer types above, the ordinary overloads win over this template on an exact match.
  template <typename T>
  T Arg(T) {
    return T{};
  }
  // BSTR inputs all have the same type, so only the parameter's name tells the data set from the
  // others. A parameter called bstrDataSet gets "No Such Table", every other one gets "x".
  BSTR Arg(BSTR, const std::string& name) { return name == "bstrDataSet" ? unknown.GetBstr() : other.GetBstr(); }
  // Lets CallWithEach pass a name with every argument; for types other than BSTR the name is
  // dropped and the one-argument overload is chosen by the tag's type.
  template <typename T>
  T Arg(T tag, const std::string&) {
    return Arg(tag);
  }
};

template <typename... Params, size_t... I>
HRESULT CallWithEach(CZRDataHandler& core, HRESULT (IZRDataHandler::*method)(Params...),
                     const ZRDataMethod& description, Sentinels& s, std::index_sequence<I...>) {
  return (core.*method)(s.Arg(Params{}, description.parameters[I].name)...);
}

// Deduces the parameter types from the method pointer, so no caller has to spell them out. The
// result of Find is dereferenced at once, so the slot must be one the method table knows.
template <typename... Params>
HRESULT CallWith(CZRDataHandler& core, HRESULT (IZRDataHandler::*method)(Params...), int32_t slot, Sentinels& s) {
  return CallWithEach(core, method, *ZRDataMethods::Find(slot), s, std::index_sequence_for<Params...>{});
}

// The call is a plain function pointer, so methods with different signatures fit in one vector. A
// lambda converts to it only while it captures nothing.
struct Row {
  int32_t slot;
  const char* name;
  HRESULT (*call)(CZRDataHandler&, Sentinels&);
};

// Each ZR_DATA_METHOD entry of the .def file becomes one row here. The macro pastes slot into the
// lambda as text, which is why the lambda needs no capture. A method added to the .def file is
// thus picked up without a change to this function.
const std::vector<Row>& GenericSlots() {
  static const std::vector<Row> rows = {
#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  {slot, #name, [](CZRDataHandler& core, Sentinels& s) { return CallWith(core, &IZRDataHandler::name, slot, s); }},
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
  };
  return rows;
}

// Dereferences the lookup directly, so it may be used only with names that are in the registry.
ZRAbstractHandler& Table(const char* name) { return *ZRAbstractHandler::GetHandler(name); }

// A record over a fresh array of count cells.
struct Record {
  ZRGenericItemDataIDL value{};
  // Every cell starts as "old", so a test can tell a cell the call wrote from one it left alone.
  // With a count of 0 the loop does not run and the array has no cells.
  explicit Record(uint32_t count, uint32_t key = 0, int32_t row = 0) {
    value.m_iKey = key;
    value.m_iRow = row;
    value.m_Property.vt = VT_ARRAY;
    value.m_Property.parray = SafeArrayCreateVector(count);
    for (uint32_t i = 0; i < count; ++i) ZRSafeArrayPutText(value.m_Property.parray, int32_t(i), "old");
  }
  // Puts the type back to VT_ARRAY first, because a test may have changed it on purpose, and then
  // clears the variant that owns the array.
  ~Record() {
    value.m_Property.vt = VT_ARRAY;
    VariantClear(&value.m_Property);
  }
  std::string Cell(int32_t i) const { return std::string(ZRBstrView(value.m_Property.parray->pvData[i])); }
};

class CZRDataHandlerCore : public ::testing::Test {
 protected:
  // Fills the shared table with three known rows: "staff" at rows 0 and 2 with "sales" between
  // them. A search for "staff" therefore has a first match and a next one that is not its
  // neighbour. The tests rely on these positions and addresses.
  void SetUp() override {
    ZRLibrarySettings::SetUseActiveTemplate(false);
    ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
    ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);
    ZRGenericHandlerContext context;
    ZRAbstractHandler& lists = Table("Distribution List");
    lists.InitRows(&context, 0);
    lists.Add(&context, {"staff", "a@x.invalid", "1"}, false);
    lists.Add(&context, {"sales", "b@x.invalid", "2"}, false);
    lists.Add(&context, {"staff", "c@x.invalid", "0"}, false);
  }
  // The table belongs to the process and not to the fixture, so its rows would otherwise stay for
  // whatever test runs next.
  void TearDown() override {
    ZRGenericHandlerContext context;
    Table("Distribution List").InitRows(&context, 0);
  }
  CZRDataHandler core;
};

}  // namespace

TEST_F(CZRDataHandlerCore, AnUnknownDataSetLeavesEveryOutAsTheCallerPutIt) {
  // The six that answer S_OK for a missing table; every other generic
  // method answers S_FALSE.
  const std::vector<std::string> okForMissing = {"GetCount",      "GetLongByKey",  "GetDoubleByKey",
                                                 "SetFloatByKey", "GetLLongByKey", "DecrementIntByKey"};
  int generic = 0;
  for (const Row& row : GenericSlots()) {
    // Slots 10 to 67 are 58 numbers; leaving out 17 and 46 gives the 56 that the count after the
    // loop expects.
    if (row.slot < 10 || row.slot > 67 || row.slot == 17 || row.slot == 46) continue;
    ++generic;
    // A fresh set for each method, so a value changed by one call cannot be blamed on the next.
    Sentinels s;
    HRESULT status = row.call(core, s);
    bool ok = std::find(okForMissing.begin(), okForMissing.end(), row.name) != okForMissing.end();
    EXPECT_EQ(status, ok ? S_OK : S_FALSE) << row.name;
    EXPECT_TRUE(s.Untouched()) << row.name;
  }
  // Without this count the test would also pass if the filter or the .def file left the loop with
  // nothing to call. It must change together with the range above.
  EXPECT_EQ(generic, 56);
}

TEST_F(CZRDataHandlerCore, RecordsAreCheckedBeforeAnythingRuns) {
  ZRBstr set("Distribution List"), name("staff");
  int32_t found = -1;
  Record wrongType(3);
  // The array itself stays valid and only the type tag is wrong, so the refusal comes from the tag
  // alone.
  wrongType.value.m_Property.vt = VT_ARRAY | VT_BSTR;
  EXPECT_EQ(core.FindI(&found, set.GetBstr(), 0, name.GetBstr(), &wrongType.value), S_FALSE);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(wrongType.Cell(0), "old");
  Record noArray(0);
  // The array is destroyed and the pointer set to null, so that the destructor of the record does
  // not free it a second time.
  SafeArrayDestroy(noArray.value.m_Property.parray);
  noArray.value.m_Property.parray = nullptr;
  EXPECT_EQ(core.FindI(&found, set.GetBstr(), 0, name.GetBstr(), &noArray.value), S_FALSE);
  Record fine(3);
  EXPECT_EQ(core.FindI(nullptr, set.GetBstr(), 0, name.GetBstr(), &fine.value), S_FALSE);
  EXPECT_EQ(core.FindI(&found, set.GetBstr(), 0, nullptr, &fine.value), S_FALSE);
  int32_t key = -9;
  // No checks are installed here, and a call with good arguments would then answer E_NOTIMPL.
  // S_FALSE shows that the pointers are looked at before the installed checks are.
  EXPECT_EQ(core.DKCheck(&found, name.GetBstr(), nullptr), S_FALSE) << "a null piKey runs nothing";
  EXPECT_EQ(core.DKCheck(nullptr, name.GetBstr(), &key), S_FALSE);
  EXPECT_EQ(key, -9);
}

TEST_F(CZRDataHandlerCore, FindsWriteTheRecordBackFoundOrNot) {
  ZRBstr set("distribution LIST"), staff("STAFF"), nobody("nobody");
  int32_t found = -1;
  // Key 0x1234 and row 77 are made up; finding them again after a miss shows that the caller's own
  // values come back. The column count starts at 0, so the 3 below was written by the call
  // although nothing was found.
  Record missing(3, 0x1234, 77);
  ASSERT_EQ(core.FindI(&found, set.GetBstr(), 0, nobody.GetBstr(), &missing.value), S_OK)
      << "the data-set name is found without regard to case";
  EXPECT_EQ(found, 0);
  EXPECT_EQ(missing.value.m_iKey, 0x1234u) << "the row object's key: the one sent";
  EXPECT_EQ(missing.value.m_iRow, 77);
  EXPECT_EQ(missing.value.m_iMaxCols, 3);
  EXPECT_EQ(missing.Cell(0), "old") << "cells only when found";

  // Two cells against the table's three columns: name and address are copied and the third column
  // is left out.
  Record two(2);
  ASSERT_EQ(core.FindI(&found, set.GetBstr(), 0, staff.GetBstr(), &two.value), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(two.Cell(0), "staff");
  EXPECT_EQ(two.Cell(1), "a@x.invalid") << "as many cells as the caller's array holds";
  EXPECT_EQ(two.value.m_iRow, 0);
  uint32_t first = two.value.m_iKey;
  // NextI gets the record FindI filled and goes on from there. It passes "sales" at row 1 and
  // stops at the second "staff", whose key must differ from the first.
  ASSERT_EQ(core.NextI(&found, set.GetBstr(), 0, staff.GetBstr(), &two.value), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(two.Cell(1), "c@x.invalid");
  EXPECT_NE(two.value.m_iKey, first);

  BSTR result = nullptr;
  // Column 9 does not exist in a table of three columns, yet the row counts as found, so found is
  // 1 while the text has nothing in it.
  ASSERT_EQ(core.FindIStr(&found, set.GetBstr(), 0, staff.GetBstr(), 9, &result), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ZRBstrView(result), "") << "a column past the last gives the empty text";
  SysFreeString(result);

  // The plain-VARIANT forms write only as far as the caller's array.
  VARIANT cells;
  VariantInit(&cells);
  cells.vt = VT_ARRAY;
  // Room for one cell only, so a match delivers the name and nothing more.
  cells.parray = SafeArrayCreateVector(1);
  // FindI takes the star as an ordinary character, and no address is literally "*@x.invalid".
  ZRBstr wild("*@x.invalid");
  ASSERT_EQ(core.FindIVar(&found, set.GetBstr(), 1, wild.GetBstr(), &cells), S_OK);
  EXPECT_EQ(found, 0) << "FindI compares whole texts";
  ZRBstr address("b@x.invalid");
  // The search compares column 1, the address, but the copy starts at column 0, so the single cell
  // receives "sales".
  ASSERT_EQ(core.FindIVar(&found, set.GetBstr(), 1, address.GetBstr(), &cells), S_OK);
  EXPECT_EQ(ZRBstrView(cells.parray->pvData[0]), "sales");
  VariantClear(&cells);
  Record wildcard(3);
  // The temporary ZRBstr lives until the end of the full expression, so its pointer is valid for
  // the whole call.
  ASSERT_EQ(core.FindW(&found, set.GetBstr(), 1, ZRBstr("c@x.invalid").GetBstr(), &wildcard.value), S_OK);
  EXPECT_EQ(found, 1);
}

TEST_F(CZRDataHandlerCore, AddTakesOneToFifteenTexts) {
  ZRBstr set("Distribution List");
  // Builds a row of count texts "t0", "t1" and so on, and hands its array to Add through a
  // VARIANT. The variant only carries the pointer that row gives out and is not cleared here.
  auto add = [&](uint32_t count, uint32_t* key) {
    ZRSafeArray row{int32_t(count)};
    for (uint32_t i = 0; i < count; ++i) row.SetAt(int32_t(i), ("t" + std::to_string(i)).c_str());
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_ARRAY;
    item.parray = row.GetSafeArray();
    return core.Add(key, set.GetBstr(), &item);
  };
  int32_t before = Table("Distribution List").GetCount();
  // The status is S_OK for a refused count too, so the key is what tells: it stays 77 when nothing
  // was added and changes when a row was. The table's row count confirms it.
  uint32_t key = 77;
  EXPECT_EQ(add(16, &key), S_OK);
  EXPECT_EQ(key, 77u) << "16 texts add nothing";
  EXPECT_EQ(add(0, &key), S_OK);
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(Table("Distribution List").GetCount(), before);
  // Fifteen is the largest count accepted; together with the 16 above it fixes the limit from both
  // sides.
  EXPECT_EQ(add(15, &key), S_OK);
  EXPECT_NE(key, 77u);
  EXPECT_EQ(Table("Distribution List").GetCount(), before + 1);
  VARIANT wrong;
  VariantInit(&wrong);
  wrong.vt = VT_ARRAY | VT_BSTR;
  // A wrong type is answered differently from a wrong count: S_FALSE here, S_OK with nothing added
  // above.
  EXPECT_EQ(core.Add(&key, set.GetBstr(), &wrong), S_FALSE);
}

TEST_F(CZRDataHandlerCore, TimeCellsKeepSixtyFourBits) {
  ZRGenericHandlerContext context;
  ZRAbstractHandler& countries = Table("Country Info");
  countries.InitRows(&context, 0);
  uint32_t key = countries.Add(&context, {"fr", "S", "0", "0"}, false);
  ZRBstr set("Country Info");
  // Each value shows a different loss. Cut to 32 bits, 1 << 40 would come back as 0 and (1 << 32)
  // + 1 as 1, while -1 shows that the sign is kept.
  for (int64_t value : {int64_t(1) << 40, int64_t(-1), (int64_t(1) << 32) + 1}) {
    int32_t done = 0;
    ASSERT_EQ(core.SetLLongByKey(&done, set.GetBstr(), key, 2, value), S_OK);
    EXPECT_EQ(done, 1);
    int64_t back = 0;
    ASSERT_EQ(core.GetLLongByKey(&back, set.GetBstr(), key, 2), S_OK);
    EXPECT_EQ(back, value);
    // Reads the cell from the table itself, so two matching errors in the setter and the getter
    // could not cancel out.
    EXPECT_EQ(countries.GetTimeByKey(&context, key, 2, false), value);
  }
  // Starts at 5 so that the 0 must have been written by the call; a missing row is reported
  // through this value, while the status stays S_OK.
  int32_t done = 5;
  EXPECT_EQ(core.SetLLongByKey(&done, set.GetBstr(), 0x1FFFFF, 2, 1), S_OK);
  EXPECT_EQ(done, 0) << "no such row";
}

TEST_F(CZRDataHandlerCore, TheInitialisationFlagIsTheProcesses) {
  // The flag outlives each handler object, so it is reset here to make the test independent of
  // what ran before it.
  CZRDataHandler::ResetInitialization();
  CZRDataHandler other;
  int16_t flag = 9;
  EXPECT_EQ(core.get_m_InitializationDone(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(core.Init(), S_OK);
  // The second Init finds the flag set; it succeeds as well but leaves the line in the log that is
  // counted below.
  EXPECT_EQ(core.Init(), S_OK);
  EXPECT_EQ(other.get_m_InitializationDone(&flag), S_OK);
  EXPECT_EQ(flag, 1) << "one flag for every object";
  std::string log = DailyLog();
  // The first and the last position are equal when the line occurs once, but also when it does not
  // occur at all, since both are then npos. The Contains check below rules out the second case.
  EXPECT_EQ(log.find("DTT: Initialisation of Instances Already Done"),
            log.rfind("DTT: Initialisation of Instances Already Done"))
      << "logged once";
  EXPECT_TRUE(Contains(log, "DTT: Initialisation of Instances Already Done"));
  // The flag is cleared through one object and read through the other, which shows the sharing in
  // the opposite direction too.
  EXPECT_EQ(other.put_m_InitializationDone(0), S_OK);
  EXPECT_EQ(core.get_m_InitializationDone(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(core.UnExpected(), S_FALSE);
  EXPECT_EQ(core.NotImplemented(), S_FALSE);
  log = DailyLog();
  EXPECT_TRUE(Contains(log, "UnExpected Call"));
  EXPECT_TRUE(Contains(log, "Not Implemented Call"));
}

TEST_F(CZRDataHandlerCore, FilesOutsideTheConfigurationDirectoryAreNotTouched) {
  ZRBstr set("Distribution List");
  std::string outside = zr::test::MakeTempDir("outside") + "/lists.txt";
  ZRBstr foreign(outside.c_str());
  // A refused save also answers S_OK, so only the absent file and the log line show the refusal.
  EXPECT_EQ(core.Save(set.GetBstr(), foreign.GetBstr()), S_OK);
  EXPECT_FALSE(zr::test::Exists(outside)) << "nothing written";
  EXPECT_TRUE(Contains(DailyLog(), "DTT: CZRDataHandler::Save Refused"));
  // This path begins with the configuration directory but climbs out of it, so comparing the
  // beginning of the text alone would let it pass. The file would land directly in the base
  // directory, where the next check looks.
  ZRBstr sneaky((ZRGlobalData::ConfigDirectory() + "/../escaped.txt").c_str());
  EXPECT_EQ(core.Save(set.GetBstr(), sneaky.GetBstr()), S_OK);
  EXPECT_FALSE(zr::test::Exists(ZRGlobalData::BaseDirectory() + "/escaped.txt"));

  ZRBstr own("");
  ASSERT_EQ(core.Save(set.GetBstr(), own.GetBstr()), S_OK);
  EXPECT_TRUE(zr::test::Exists(Table("Distribution List").GetFilename()));
  // A file other than the table's own is accepted as long as it lies in the configuration
  // directory.
  std::string inside = ZRGlobalData::ConfigDirectory() + "/copy.txt";
  ZRBstr allowed(inside.c_str());
  ASSERT_EQ(core.Save(set.GetBstr(), allowed.GetBstr()), S_OK);
  EXPECT_TRUE(zr::test::Exists(inside));

  // The file is written only now, after the check that Save did not create it. It holds a
  // well-formed row, so an unchanged row count means the load was refused and not that there was
  // nothing to read.
  zr::test::WriteFile(outside, "! Name|List|Usage|\r\nintruder|x@y|1|\r\n");
  int32_t before = Table("Distribution List").GetCount();
  EXPECT_EQ(core.LoadFromFile(set.GetBstr(), foreign.GetBstr(), ZRBstr("t").GetBstr()), S_OK);
  EXPECT_EQ(Table("Distribution List").GetCount(), before) << "nothing loaded";
}

namespace {

// Answers with fixed values that the test can recognise on the other side of the handler. Only
// KeywordCheck looks back at its input, by adding the text to seen.
struct FakeChecks : ZRDataChecks {
  std::vector<std::string> seen;
  // A denied keyword gives row 4 and true, any other kind row 0 and false. DKCheck therefore has
  // to report 1 and 4, and FKCheck 0 and 0.
  bool KeywordCheck(Keyword kind, const char* text, int32_t* row) override {
    seen.push_back(std::string("keyword ") + text);
    *row = kind == Keyword::Denied ? 4 : 0;
    return kind == Keyword::Denied;
  }
  int32_t DistListFind(const char*, bool) override { return -1; }
  int32_t DistListNext(const char*, bool, int32_t last) override { return last + 1; }
  // snprintf cuts the text at the capacity given and ends it with a null, so the handler's buffer
  // cannot be overrun.
  bool DnsBlockCheck(const char*, char* report, size_t capacity) override {
    snprintf(report, capacity, "listed by bl.example.invalid");
    return true;
  }
  bool DnsBlockCheckIP(uint32_t, char*, size_t) override { return false; }
  bool CheckUserAndPassword(const char*, const char*) override { return true; }
  bool CheckUserCRAMMD5(const char*, const char*, const char*) override { return false; }
  bool CheckUserMD5(const char*, const char*, const char*) override { return false; }
  bool CheckUserDigestMD5(char*, char*, char* response, size_t capacity) override {
    snprintf(response, capacity, "rspauth=0123");
    return true;
  }
  bool CalcUserCRAMMD5(const char*, const char*, const char*, char* digest, size_t capacity) override {
    snprintf(digest, capacity, "b913a602c7eda7a495b4e6e7334d3890");
    return true;
  }
  // Sets cell 0, the key and the index; the handler has to carry them into the caller's record as
  // its first cell, m_iKey and m_iRow.
  bool SearchOrAdd(const char* domain, const char*, ZRGenericItem* row) override {
    row->Set(0, domain);
    row->SetKey(0x100077);
    row->SetIndex(3);
    return true;
  }
  // Only 'S' is accepted, so a true result also shows that the action letter arrived unchanged.
  bool RangeCheckAction(const char*, char action) override { return action == 'S'; }
  bool RangeGetAction(const char*, char* action, size_t capacity) override {
    snprintf(action, capacity, "B");
    return true;
  }
  bool RangeCheckAddress(const char*, ZRGenericItem*) override { return false; }
  bool RangeFind(const char*, ZRGenericItem*) override { return false; }
};

// Notes each call as one text, the phase or "rcpt" followed by the file, and moves nothing. An
// empty list therefore means that the handler stopped the call itself.
struct FakeDispatcher : ZRDataDispatcher {
  std::vector<std::string> calls;
  void DispatchOneMessage(const char* file, const char*, const char*, const char*, const char* phase, bool) override {
    calls.push_back(std::string(phase) + " " + file);
  }
  void DispatchRcptMessage(const char*, const char* file, const char*, const char*) override {
    calls.push_back(std::string("rcpt ") + file);
  }
};

}  // namespace

TEST_F(CZRDataHandlerCore, TheChecksGoThroughTheirSeams) {
  int32_t found = -1, key = -1;
  ZRBstr text("viagra");
  EXPECT_EQ(core.DKCheck(&found, text.GetBstr(), &key), E_NOTIMPL) << "no checks installed";
  FakeChecks checks;
  // The pointer is kept for the whole process and refers to a local object, so it has to be taken
  // back before the test returns.
  CZRDataHandler::SetChecks(&checks);
  EXPECT_EQ(core.DKCheck(&found, text.GetBstr(), &key), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(key, 4) << "the matched row's index";
  EXPECT_EQ(core.FKCheck(&found, text.GetBstr(), &key), S_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(key, 0);
  int32_t index = 0;
  EXPECT_EQ(core.DLFind(&index, ZRBstr("nobody").GetBstr(), 1), S_OK);
  EXPECT_EQ(index, -1);
  // The out string already holds a text, and the call has to put the new one in its place. The
  // variable is freed at the end with whatever string it then holds.
  BSTR report = SysAllocString("old");
  EXPECT_EQ(core.DBCheck(&found, ZRBstr("192.0.2.1").GetBstr(), &report), S_OK);
  EXPECT_EQ(ZRBstrView(report), "listed by bl.example.invalid");
  BSTR response = nullptr;
  EXPECT_EQ(core.P3CheckUserDigestMD5(&found, ZRBstr("s").GetBstr(), ZRBstr("c").GetBstr(), &response), S_OK);
  EXPECT_EQ(ZRBstrView(response), "rspauth=0123");
  BSTR action = nullptr;
  EXPECT_EQ(core.IRGetAction(&found, ZRBstr("192.0.2.1").GetBstr(), &action), S_OK);
  EXPECT_EQ(ZRBstrView(action), "B");
  EXPECT_EQ(core.IRCheckAction(&found, ZRBstr("192.0.2.1").GetBstr(), 'S'), S_OK);
  EXPECT_EQ(found, 1);
  Record cache(2);
  EXPECT_EQ(core.SSSearchOrAdd(&found, ZRBstr("example.invalid").GetBstr(), ZRBstr("").GetBstr(), &cache.value), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(cache.Cell(0), "example.invalid");
  EXPECT_EQ(cache.value.m_iKey, 0x100077u);
  EXPECT_EQ(cache.value.m_iRow, 3);
  SysFreeString(report);
  SysFreeString(response);
  SysFreeString(action);
  // Has to come before checks goes out of scope; it also gives later tests the state without
  // checks that they expect.
  CZRDataHandler::SetChecks(nullptr);
  std::string log = DailyLog();
  EXPECT_FALSE(Contains(log, "viagra")) << "check arguments never reach the log";
}

TEST_F(CZRDataHandlerCore, DispatchingRulesRunOnlyInTheSpoolAndMailboxes) {
  FakeDispatcher dispatcher;
  ZRBstr user("u"), mailbox("m"), phase("smtp");
  std::string store = ZRGlobalSmtp::GetInstance()->m_Pop3Directory;
  std::string inside = ZRGlobalSmtp::GetInstance()->m_MailsDirectory + "/1.in";
  std::string outside = zr::test::MakeTempDir("elsewhere") + "/1.in";
  // Both paths are good here, so the missing dispatcher is the only reason for E_NOTIMPL.
  EXPECT_EQ(core.DRDispatchOneMessage(ZRBstr(inside.c_str()).GetBstr(), ZRBstr(store.c_str()).GetBstr(),
                                      user.GetBstr(), mailbox.GetBstr(), phase.GetBstr(), 1),
            E_NOTIMPL);
  CZRDataHandler::SetDispatcher(&dispatcher);
  EXPECT_EQ(core.DRDispatchOneMessage(ZRBstr(outside.c_str()).GetBstr(), ZRBstr(store.c_str()).GetBstr(),
                                      user.GetBstr(), mailbox.GetBstr(), phase.GetBstr(), 1),
            S_OK);
  // The file is inside the spool this time and only the root is wrong, so each of the two paths
  // has to be checked for itself.
  EXPECT_EQ(core.DRDispatchOneMessage(ZRBstr(inside.c_str()).GetBstr(), ZRBstr("/").GetBstr(), user.GetBstr(),
                                      mailbox.GetBstr(), phase.GetBstr(), 1),
            S_OK)
      << "a root outside the store";
  EXPECT_TRUE(dispatcher.calls.empty()) << "nothing moved";
  EXPECT_TRUE(Contains(DailyLog(), "outside the spool and mailboxes"));
  // The same arguments as in the first call; with the dispatcher installed they now reach it.
  EXPECT_EQ(core.DRDispatchOneMessage(ZRBstr(inside.c_str()).GetBstr(), ZRBstr(store.c_str()).GetBstr(),
                                      user.GetBstr(), mailbox.GetBstr(), phase.GetBstr(), 1),
            S_OK);
  // This method takes the store first and the file second, the reverse of DispatchOneMessage.
  EXPECT_EQ(core.DRDispatchRcptMessage(ZRBstr(store.c_str()).GetBstr(), ZRBstr(inside.c_str()).GetBstr(),
                                       user.GetBstr(), mailbox.GetBstr()),
            S_OK);
  // One entry for each of the two accepted calls; the refused ones before them added none.
  EXPECT_EQ(dispatcher.calls.size(), 2u);
  CZRDataHandler::SetDispatcher(nullptr);
}
