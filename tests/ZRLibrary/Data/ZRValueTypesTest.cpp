// The COM value types and their wrappers: BSTR, SAFEARRAY, VARIANT, ZRBstr,
// ZRSafeArray, ZRVariant, ZRVariantValue, ZRConversionObject.
#include <gtest/gtest.h>

#include <string>

#include "ZRBstr.h"
#include "ZRComTypes.h"
#include "ZRConversionObject.h"
#include "ZRSafeArray.h"
#include "ZRVariant.h"
#include "ZRVariantValue.h"

TEST(ZRComTypes, TextsCarryTheirBytesAndLength) {
  // The explicit length 7 keeps the NUL: built from the literal alone, the string would end after
  // "a". The bytes 0x80 and 0xFF are not valid UTF-8, so a conversion on the way would show.
  std::string bytes("a\0b\x80\xFF\xC3\xA9", 7);
  BSTR text = SysAllocString(std::string_view(bytes));
  EXPECT_EQ(SysStringLen(text), 7u);
  EXPECT_EQ(ZRBstrView(text), bytes) << "every byte, a NUL included, unchanged";
  // Index 7 is one past the counted length, so the terminator is stored but not counted.
  EXPECT_EQ(text[7], '\0') << "readable as a C text";
  SysFreeString(text);
  // Null in gives null out, not an empty BSTR, and the length, view and free calls below must all
  // accept that null.
  EXPECT_EQ(SysAllocString(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(ZRBstrView(nullptr), "");
  SysFreeString(nullptr);
}

TEST(ZRComTypes, ArrayElementsAreCopiesAndIndexesAreChecked) {
  SAFEARRAY* array = SafeArrayCreateVector(2);
  ASSERT_NE(array, nullptr);
  BSTR value = SysAllocString("one");
  EXPECT_EQ(SafeArrayPutElement(array, 0, value), S_OK);
  SysFreeString(value);  // the array holds its own copy
  // Two elements make 0 and 1 the valid indexes, so 2 and -1 are the nearest wrong ones on either
  // side.
  EXPECT_EQ(SafeArrayPutElement(array, 2, nullptr), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayPutElement(array, -1, nullptr), DISP_E_BADINDEX);
  EXPECT_EQ(ZRSafeArrayPutText(array, 1, "two"), S_OK);
  EXPECT_EQ(ZRSafeArrayPutText(array, 1, "three"), S_OK) << "the element held before is freed";
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(array, 0, &out), S_OK);
  EXPECT_EQ(ZRBstrView(out), "one");
  SysFreeString(out);
  EXPECT_EQ(SafeArrayGetElement(array, 5, &out), DISP_E_BADINDEX);
  // Neither bound can be -9, so a call that answers S_OK without writing its out fails the checks
  // below.
  int32_t lower = -9, upper = -9;
  EXPECT_EQ(SafeArrayGetLBound(array, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1);
  VARIANT held;
  VariantInit(&held);
  // From here the VARIANT owns the array, and VariantClear is its only release; destroying the
  // array separately would free it twice.
  held.vt = VT_ARRAY;
  held.parray = array;
  EXPECT_EQ(VariantClear(&held), S_OK) << "the array and its texts go with the VARIANT";
  EXPECT_EQ(held.vt, VT_EMPTY);
}

TEST(ZRComTypes, StatusTextsComeFromTheTable) {
  EXPECT_STREQ(ZRComErrorText(REGDB_E_CLASSNOTREG), "Class not registered");
  EXPECT_STREQ(ZRComErrorText(E_ACCESSDENIED), "Access is denied.");
  EXPECT_STREQ(ZRComErrorText(RPC_S_CALL_FAILED_HR), "The remote procedure call failed.");
  // The code has its top bit set, hence the cast from unsigned. A status without an entry gets a
  // generic text, not a null pointer.
  EXPECT_STREQ(ZRComErrorText(static_cast<HRESULT>(0x8BADF00Du)), "Unknown error");
}

TEST(ZRBstr, NarrowAndBstrFormsHoldTheSameBytes) {
  ZRBstr text("caf\xC3\xA9 \x80\xFF");
  EXPECT_EQ(ZRBstrView(text.GetBstr()), "caf\xC3\xA9 \x80\xFF");
  EXPECT_STREQ(text.GetText(), "caf\xC3\xA9 \x80\xFF");
  ZRBstr empty(nullptr);
  EXPECT_STREQ(empty.GetText(), "");
  ZRBstr copy(text);
  EXPECT_NE(copy.GetBstr(), text.GetBstr()) << "a copy has its own BSTR";
  copy = "other";
  EXPECT_STREQ(copy.GetText(), "other");
  // An out argument: the callee frees and replaces the member.
  BSTR* slot = text.GetAddress();
  // The old BSTR has to be freed through the slot before the slot is overwritten, or its last
  // pointer is lost.
  SysFreeString(*slot);
  *slot = SysAllocString("result");
  EXPECT_STREQ(text.GetText(), "result");
  // The input text is kept apart from the BSTR: GetText follows the callee's replacement, while
  // this still gives what the constructor received.
  EXPECT_STREQ(text.GetInputText(), "caf\xC3\xA9 \x80\xFF");
  text.FreeBstr();
  EXPECT_EQ(text.GetBstr(), nullptr) << "freed means gone: the destructor frees nothing twice";
  EXPECT_STREQ(text.GetText(), "");
}

TEST(ZRSafeArray, BoundsAreThoseOfTheArrayRead) {
  ZRSafeArray mine(3);
  // SetAt and GetAt answer 0 for done and 1 for refused, not an HRESULT.
  EXPECT_EQ(mine.SetAt(0, "a"), 0);
  EXPECT_EQ(mine.SetAt(3, "x"), 1) << "index equal to the count stores nothing";
  EXPECT_EQ(mine.SetAt(-1, "x"), 1);
  BSTR out = nullptr;
  EXPECT_EQ(mine.GetAt(mine.GetSafeArray(), 0, &out), 0);
  EXPECT_EQ(ZRBstrView(out), "a");
  SysFreeString(out);
  // Cleared so that the null check below proves a refused read leaves its out argument alone.
  out = nullptr;
  // A shorter array given back by a call: read within its own bounds.
  ZRSafeArray shorter(1);
  shorter.SetAt(0, "only");
  // Index 2 is valid for the three elements of mine but not for the single one of shorter, so
  // checking against the wrapper's own count would read past the end.
  EXPECT_EQ(mine.GetAt(shorter.GetSafeArray(), 2, &out), 1) << "checked against the given array";
  EXPECT_EQ(out, nullptr);
  ZRBstr target("before");
  EXPECT_EQ(mine.GetAt(shorter.GetSafeArray(), 0, &target), 0);
  EXPECT_STREQ(target.GetText(), "only");
  EXPECT_EQ(mine.GetAt(nullptr, 0, &target), 1);
  // A negative count creates no array, and later calls must answer 1 instead of following the null
  // pointer.
  ZRSafeArray none(-1);
  EXPECT_EQ(none.GetSafeArray(), nullptr);
  EXPECT_EQ(none.SetAt(0, "x"), 1);
}

TEST(ZRVariant, EachArrayIsFreedOnceWhicheverTheVariantHolds) {
  {
    ZRVariant untouched(2);
    EXPECT_TRUE(untouched.IsArray());
    EXPECT_TRUE(untouched.HasSafeArray());
    // Both getters give the same pointer here, so the destructor must recognise one array and not
    // free it through each.
    EXPECT_EQ(untouched.GetVariantArray(), untouched.GetSafeArray());
    EXPECT_EQ(untouched.SetAt(1, "x"), 0);
  }
  {
    ZRVariant replaced(2);
    // A reply put another array into the VARIANT: both are freed, each once
    // (the sanitizers see a leak or a second free).
    SAFEARRAY* server = SafeArrayCreateVector(4);
    // Index 3 exists only in this array of four; the wrapper's own has two, so the read below
    // succeeds only with the bounds of the array passed in.
    ZRSafeArrayPutText(server, 3, "from the server");
    // Only the VARIANT's pointer changes. The wrapper still holds its first array separately,
    // which is how it can free both.
    replaced.GetVariant()->parray = server;
    EXPECT_EQ(replaced.GetVariantArray(), server);
    EXPECT_NE(replaced.GetSafeArray(), server);
    ZRBstr cell;
    EXPECT_EQ(replaced.GetAt(replaced.GetVariantArray(), 3, &cell), 0);
    EXPECT_STREQ(cell.GetText(), "from the server");
  }
  {
    ZRVariant retyped(1);
    // The VT_ARRAY bit is still set, so IsArray has to compare the whole type; testing that bit
    // alone would answer true.
    retyped.GetVariant()->vt = VT_ARRAY | VT_BSTR;
    EXPECT_FALSE(retyped.IsArray()) << "only VT_ARRAY alone is the row form";
  }
}

TEST(ZRVariantValue, EachKindHasItsType) {
  EXPECT_EQ(ZRVariantValue(int(-3)).GetVariant()->vt, VT_INT);
  EXPECT_EQ(ZRVariantValue(3u).GetVariant()->vt, VT_UINT);
  ZRVariantValue longValue(long(-5));
  // A long is tagged VT_I4 and an int VT_INT, even on platforms where both have 32 bits.
  EXPECT_EQ(longValue.GetVariant()->vt, VT_I4);
  EXPECT_EQ(longValue.GetVariant()->lVal, -5);
  EXPECT_EQ(ZRVariantValue(5ul).GetVariant()->vt, VT_UI4);
  // The second argument does not reach the value: ulVal is 5, not 99.
  EXPECT_EQ(ZRVariantValue(5ul, 99).GetVariant()->ulVal, 5u);
  EXPECT_EQ(ZRVariantValue(1.5f).GetVariant()->vt, VT_R4);
  EXPECT_EQ(ZRVariantValue(1.5).GetVariant()->vt, VT_R8);
  ZRVariantValue text("t\xC3\xA9xt");
  EXPECT_EQ(text.GetVariant()->vt, VT_BSTR);
  EXPECT_EQ(ZRBstrView(text.GetVariant()->bstrVal), "t\xC3\xA9xt");
}

TEST(ZRConversionObject, NarrowAndWideRoundTrip) {
  ZRConversionObject convert;
  // The characters take one, two, three and four bytes in UTF-8. In UTF-16 the last needs a
  // surrogate pair, so the result has five units for four characters.
  const char16_t* wide = convert.ToWide("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"A\u00E9\u20AC\U0001F600");
  // The input is the pointer this same object returned, so ToNarrow must not overwrite that text
  // before it has read it.
  EXPECT_STREQ(convert.ToNarrow(wide), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Null stays null, unlike the malformed input below, which gives an empty text.
  EXPECT_EQ(convert.ToWide(nullptr), nullptr);
  EXPECT_EQ(convert.ToNarrow(nullptr), nullptr);
  // Bytes that are not UTF-8 (a lone continuation, an overlong form, a
  // cut sequence) convert to nothing.
  for (const char* bad : {"\x80", "\xC0\xAF", "ab\xE2\x82", "\xED\xA0\x80"})
    EXPECT_EQ(std::u16string(convert.ToWide(bad)), u"") << bad;
  char16_t small[4];
  // The size counts the terminator: four units hold "abc" and the closing zero.
  convert.CopyWide(small, 4, "abcdef");
  EXPECT_EQ(std::u16string(small), u"abc") << "cut to the caller's buffer, terminated";
  BSTR copy = nullptr;
  convert.GetBstr(&copy, "held");
  EXPECT_EQ(ZRBstrView(copy), "held");
  // No SysFreeString follows, because ToNarrowFree takes the BSTR over; copy must not be used
  // after this call.
  EXPECT_STREQ(convert.ToNarrowFree(copy), "held");
}
