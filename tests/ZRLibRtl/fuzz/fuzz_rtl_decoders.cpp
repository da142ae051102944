// libFuzzer target for the decoders of outside input in the run-time library:
// header words, mail date lines, base64/uuencode/yEnc lines, scrambled cells
// and UTF-7 names. The first byte picks the decoder, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRRtlCharset.h"
#include "ZRRtlCrypt.h"
#include "ZRRtlDate.h"
#include "ZRRtlEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.c_str();  // the decoders take texts
  std::vector<char> out(text.size() * 2 + 16);
  size_t length = 0;
  switch (data[0] % 8) {
    case 0: {
      std::vector<char> buf(text.begin(), text.end());
      buf.resize(text.size() + 1 + data[0] / 8);
      ZRDecodeIsoText(buf.data(), buf.size());
      break;
    }
    case 1: {
      ZRTm r;
      ZRConvertDate(&r, text.c_str());
      ZRConvertTextDate(&r, text.c_str());
      break;
    }
    case 2:
      ZRDecodeBase64Line(text.c_str(), out.data(), out.size(), &length);
      ZRDecodeBase64String(text.c_str(), out.data(), out.size());
      break;
    case 3:
      ZRDecodeMimeLine(text.c_str(), out.data(), out.size(), &length);
      break;
    case 4:
      ZRDecodeYencLine(text.c_str(), out.data(), out.size(), &length);
      break;
    case 5:
      ZRDeCryptString(text.c_str(), out.data(), out.size(), data[0] & 0x80);
      break;
    case 6:
      ZRConvertFromUTF7(text.c_str(), out.data(), out.size());
      ZRConvertFromUTF7IMAP(text.c_str(), out.data(), out.size());
      break;
    case 7:
      ZRCnvDateToTimeT(text.c_str());
      ZRCnvDeltaToTimeT(text.c_str());
      break;
  }
  return 0;
}
