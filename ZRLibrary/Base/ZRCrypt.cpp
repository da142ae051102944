// Scrambled table cells (see ZRCrypt.h).
#include "ZRCrypt.h"

#include "ZRMem.h"
#include "ZRRtlCrypt.h"

const char* ZRCrypt::CryptText(const char* text) {
  // Null becomes an empty text here, so the size and the scrambler work on the stored copy, not on
  // the caller's pointer.
  m_Plain.Set(text ? text : "");
  ZRMem buffer(ZRCryptSize(m_Plain.Get()));
  if (!buffer.GetData()) return m_Crypted.Set("");
  ZRCryptString(m_Plain.Get(), buffer.GetData(), buffer.GetSize(), false);
  return m_Crypted.Set(buffer.GetData());
}

const char* ZRCrypt::DeCryptText(const char* scrambled) {
  m_Crypted.Set(scrambled ? scrambled : "");
  ZRMem buffer(ZRCryptSize(m_Crypted.Get()));
  // A buffer that cannot be allocated gives an empty text, just like a text that does not
  // unscramble.
  if (!buffer.GetData()) return m_Plain.Set("");
  ZRDeCryptString(m_Crypted.Get(), buffer.GetData(), buffer.GetSize(), false);
  return m_Plain.Set(buffer.GetData());
}
