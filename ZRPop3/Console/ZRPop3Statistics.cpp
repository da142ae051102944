// The statistics console output (see ZRPop3Statistics.h).
#include "ZRPop3Statistics.h"

#include <string>

#include "ZRLibRtl.h"
#include "ZRShare.h"

namespace {

// Walks the slots of one address table that hold a text.
template <typename Visit>
void ForEachAddress(int32_t table, Visit visit) {
  int32_t used = ZRShareGetIpsCount(table);
  // The count comes from a section other programs write to, so it is held to the table's size
  // before it bounds the loop.
  if (used > ZR_SHARE_SLOTS) used = ZR_SHARE_SLOTS;
  for (int32_t slot = 0; slot < used; ++slot) {
    const char* text = ZRShareGetIp(table, slot);
    // Empty slots are skipped but not renumbered: with only slots 0 and 2 filled, the visitor gets
    // 0 and 2.
    if (text && *text) visit(text, slot);
  }
}

// Texts in the document stay well-formed whatever a slot holds.
std::string Escaped(const char* text) {
  std::string out;
  // Each source character is replaced once and the result is not scanned again, so "a<b&c" becomes
  // "a&lt;b&amp;c". A null text gives an empty string.
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

}  // namespace

void ZRPop3Statistics::ShowStatistics(FILE* out) {
  // The widths are minimums: a longer label or address shifts its row to the right and is not cut.
  fprintf(out, "%32s %16s %16s %16s\n", "Label", "Count", "Total", "Maximum");
  for (int32_t id = 0; id < ZR_SHARE_COUNTERS; ++id) {
    // The casts make the arguments fit %ld whatever integer type the getters return.
    fprintf(out, "%32s %16ld %16ld %16ld\n", ZRShareGetLabel(id), long(ZRShareGetCounter(id)),
            long(ZRShareGetTotal(id)), long(ZRShareGetMaximum(id)));
  }
  fprintf(out, "\n");
  fprintf(out, "%32s %16s %16s\n", "IP Addresses For:", "Table", "Indice");
  for (int32_t table = 0; table < ZR_SHARE_TABLES; ++table) {
    fprintf(out, "%32s\n", ZRShareGetProtocol(table));
    ForEachAddress(table, [&](const char* text, int32_t slot) {
      fprintf(out, "%32s %16d %16d\n", text, int(table), int(slot));
    });
  }
}

void ZRPop3Statistics::ShowXmlStatistics(FILE* out) {
  char now[64] = {};
  ZRGetCurrentDate(now, sizeof now);
  // Escaped passes bytes above 127 through unchanged, so the encoding named here decides how a
  // reader sees them.
  fprintf(out, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
  fprintf(out, "<?xml-stylesheet href=\"OvaStats.xsl\" type=\"text/xsl\"?>\n");
  fprintf(out, "<Statistics DataVersion=\"%s\" LastDataUpdate=\"%s\">\n", kDataVersion, Escaped(now).c_str());
  // CountersHeaders stays open here; it is closed after the loop, which puts every CountersValues
  // inside it.
  fprintf(out, "<Counters>\n<CountersHeaders>\n");
  fprintf(out, "<Label>Label</Label>\n<Counter>Counter</Counter>\n<Total>Total</Total>\n<Maximum>Maximum</Maximum>\n");
  for (int32_t id = 0; id < ZR_SHARE_COUNTERS; ++id) {
    fprintf(out, "<CountersValues>\n");
    fprintf(out, "<Label>%s</Label><Counter>%ld</Counter><Total>%ld</Total><Maximum>%ld</Maximum>\n",
            Escaped(ZRShareGetLabel(id)).c_str(), long(ZRShareGetCounter(id)), long(ZRShareGetTotal(id)),
            long(ZRShareGetMaximum(id)));
    fprintf(out, "</CountersValues>\n");
  }
  fprintf(out, "</CountersHeaders>\n</Counters>\n<Addresses>\n<AddressesHeaders>\n");
  fprintf(out, "<Addresses>Addresses</Addresses>\n<Table>Table</Table>\n<Indice>Indice</Indice>\n");
  for (int32_t table = 0; table < ZR_SHARE_TABLES; ++table) {
    // ProtocolList is closed before the addresses of its table are written, so they follow it as
    // siblings. Their order and the Table number are what tie an address to its protocol.
    fprintf(out, "<ProtocolList>\n<Protocol>%s</Protocol>\n</ProtocolList>\n", Escaped(ZRShareGetProtocol(table)).c_str());
    ForEachAddress(table, [&](const char* text, int32_t slot) {
      fprintf(out, "<AddressesValues>\n<Address>%s</Address><Table>%d</Table><Indice>%d</Indice>\n</AddressesValues>\n",
              Escaped(text).c_str(), int(table), int(slot));
    });
  }
  fprintf(out, "</AddressesHeaders>\n</Addresses>\n</Statistics>\n");
}
