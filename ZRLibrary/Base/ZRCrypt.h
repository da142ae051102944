// ZRCrypt: scrambles and unscrambles the enciphered cells of the
// configuration tables (password columns) through the run-time library's
// scrambler.
//
// The object keeps the plain and the scrambled text of its last call; the
// texts it returns stay valid until the next call on the same object or its
// destruction. A text that does not unscramble (not wholly hexadecimal, or
// no key file) gives an empty text. One thread uses an object at a time.
#pragma once

#include "ZRObject.h"
#include "ZRString.h"

class ZRCrypt : public ZRObject {
 public:
  ZRCrypt() = default;
  ~ZRCrypt() override = default;

  // The scrambled form of the text (null counts as empty).
  const char* CryptText(const char* text);
  // The plain text of a scrambled form (null counts as empty).
  const char* DeCryptText(const char* scrambled);

 private:
  ZRString m_Plain;
  ZRString m_Crypted;
};
