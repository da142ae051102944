// Table getters: one family per table (file name, row count, columns by
// row index, reload) and the family X that finds any table by its data-set
// name. Read-only but for the reloads; each read takes the table's locks.
//
// Text getters keep the suite's capacity rule: the file name and the
// column texts are copied with capacity - 1 as their own bound, so they
// hold at most capacity - 2 characters; the range's action alone is copied
// with the whole capacity. A row is reached by its key, then its column by
// key, so a row removed in between reads as empty.
#include <string>

#include "ZRAbstractHandler.h"
#include "ZRFileBase.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRTableRegistry.h"

namespace {

// The data-set names of the families.
constexpr const char kDK[] = "Denied Keyword";
constexpr const char kSU[] = "Local Smtp Users";
constexpr const char kPU[] = "Local Pop3 Users";
constexpr const char kPR[] = "Local Pop3 Retriever";
constexpr const char kFK[] = "Friend Keywords";
constexpr const char kAH[] = "Host Allowed";
constexpr const char kDH[] = "Host Denied";
constexpr const char kSA[] = "Spammer Addresses";
constexpr const char kDL[] = "Distribution List";
constexpr const char kIR[] = "Internic Ranges";

ZRAbstractHandler* Table(const char* name) { return name ? ZRAbstractHandler::GetHandler(name) : nullptr; }

int Filename(const char* name, char* buffer, int capacity) {
  if (!ZRLibDynOutputOk(buffer, capacity)) return 0;
  int32_t row = ZRTableRegistry::Find(name);
  return ZRLibDynPutText(buffer, capacity, row >= 0 ? ZRTableRegistry::FilePath(row) : "", capacity - 2);
}

int Count(const char* name) {
  ZRAbstractHandler* table = Table(name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  return table->GetCount(&context);
}

// The text of a column of the row at that index; keep: the characters the
// family's capacity rule allows.
int Text(const char* name, int row, int column, char* buffer, int capacity, int keep) {
  if (!ZRLibDynOutputOk(buffer, capacity)) return 0;
  ZRAbstractHandler* table = Table(name);
  if (!table) return ZRLibDynPutText(buffer, capacity, "", 0);
  ZRGenericHandlerContext context;
  uint32_t key = table->GetKey(&context, row, true);
  ZRGenericItem item(table, table->GetMaxCols());
  std::string text;
  if (key != 0 && table->GetByKey(&context, key, &item, true)) text = item.Get(column);
  return ZRLibDynPutText(buffer, capacity, text, keep);
}

int Number(const char* name, int row, int column) {
  ZRAbstractHandler* table = Table(name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  uint32_t key = table->GetKey(&context, row, true);
  return key != 0 ? table->GetIntByKey(&context, key, column, true) : 0;
}

int ReLoad(const char* name) {
  ZRAbstractHandler* table = Table(name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  ZRLibDynLoad(*table, &context);
  return 1;
}

}  // namespace

// --- denied keywords ------------------------------------------------------------------------
int GetDKFilename(char* b, int c) { ZRLibDynEnter("GetDKFilename"); return Filename(kDK, b, c); }
int GetDKCount() { ZRLibDynEnter("GetDKCount"); return Count(kDK); }
int GetDKKeyword(int r, char* b, int c) { ZRLibDynEnter("GetDKKeyword"); return Text(kDK, r, 0, b, c, c - 2); }
int ReLoadDK() { ZRLibDynEnter("ReLoadDK"); ReLoad(kDK); return 0; }

// --- SMTP users ---------------------------------------------------------------------------------
int GetSUFilename(char* b, int c) { ZRLibDynEnter("GetSUFilename"); return Filename(kSU, b, c); }
int GetSUCount() { ZRLibDynEnter("GetSUCount"); return Count(kSU); }
int GetSUEmail(int r, char* b, int c) { ZRLibDynEnter("GetSUEmail"); return Text(kSU, r, 0, b, c, c - 2); }
int GetSUUsername(int r, char* b, int c) { ZRLibDynEnter("GetSUUsername"); return Text(kSU, r, 1, b, c, c - 2); }
int GetSUReply(int r, char* b, int c) { ZRLibDynEnter("GetSUReply"); return Text(kSU, r, 2, b, c, c - 2); }
int GetSUForward(int r, char* b, int c) { ZRLibDynEnter("GetSUForward"); return Text(kSU, r, 3, b, c, c - 2); }
int GetSUNoSpamCheck(int r) { ZRLibDynEnter("GetSUNoSpamCheck"); return Number(kSU, r, 4); }
int ReLoadSU() { ZRLibDynEnter("ReLoadSU"); ReLoad(kSU); return 0; }

// --- POP3 users ---------------------------------------------------------------------------------
int GetPUFilename(char* b, int c) { ZRLibDynEnter("GetPUFilename"); return Filename(kPU, b, c); }
int GetPUCount() { ZRLibDynEnter("GetPUCount"); return Count(kPU); }
int GetPUUsername(int r, char* b, int c) { ZRLibDynEnter("GetPUUsername"); return Text(kPU, r, 0, b, c, c - 2); }
int GetPUPassword(int r, char* b, int c) { ZRLibDynEnter("GetPUPassword"); return Text(kPU, r, 1, b, c, c - 2); }
int GetPUMailbox(int r, char* b, int c) { ZRLibDynEnter("GetPUMailbox"); return Text(kPU, r, 2, b, c, c - 2); }
int GetPUReadOnly(int r) { ZRLibDynEnter("GetPUReadOnly"); return Number(kPU, r, 3); }
int ReLoadPU() { ZRLibDynEnter("ReLoadPU"); ReLoad(kPU); return 0; }

// --- retrieval accounts -------------------------------------------------------------------------
int GetPRFilename(char* b, int c) { ZRLibDynEnter("GetPRFilename"); return Filename(kPR, b, c); }
int GetPRCount() { ZRLibDynEnter("GetPRCount"); return Count(kPR); }
int GetPRUsername(int r, char* b, int c) { ZRLibDynEnter("GetPRUsername"); return Text(kPR, r, 0, b, c, c - 2); }
int GetPRPop3Keep(int r) { ZRLibDynEnter("GetPRPop3Keep"); return Number(kPR, r, 1); }
int GetPRPop3Host(int r, char* b, int c) { ZRLibDynEnter("GetPRPop3Host"); return Text(kPR, r, 2, b, c, c - 2); }
int GetPRPop3Port(int r) { ZRLibDynEnter("GetPRPop3Port"); return Number(kPR, r, 3); }
int GetPRPop3Username(int r, char* b, int c) {
  ZRLibDynEnter("GetPRPop3Username");
  return Text(kPR, r, 4, b, c, c - 2);
}
int GetPRPop3Password(int r, char* b, int c) {
  ZRLibDynEnter("GetPRPop3Password");
  return Text(kPR, r, 5, b, c, c - 2);
}
int ReLoadPR() { ZRLibDynEnter("ReLoadPR"); ReLoad(kPR); return 0; }

// --- friend keywords ----------------------------------------------------------------------------
int GetFKFilename(char* b, int c) { ZRLibDynEnter("GetFKFilename"); return Filename(kFK, b, c); }
int GetFKCount() { ZRLibDynEnter("GetFKCount"); return Count(kFK); }
int GetFKKeyword(int r, char* b, int c) { ZRLibDynEnter("GetFKKeyword"); return Text(kFK, r, 0, b, c, c - 2); }
int ReLoadFK() { ZRLibDynEnter("ReLoadFK"); ReLoad(kFK); return 0; }

// --- allowed and denied hosts -------------------------------------------------------------------
int GetAHFilename(char* b, int c) { ZRLibDynEnter("GetAHFilename"); return Filename(kAH, b, c); }
int GetAHCount() { ZRLibDynEnter("GetAHCount"); return Count(kAH); }
int GetAHHost(int r, char* b, int c) { ZRLibDynEnter("GetAHHost"); return Text(kAH, r, 0, b, c, c - 2); }
int ReLoadAH() { ZRLibDynEnter("ReLoadAH"); ReLoad(kAH); return 0; }

int GetDHFilename(char* b, int c) { ZRLibDynEnter("GetDHFilename"); return Filename(kDH, b, c); }
int GetDHCount() { ZRLibDynEnter("GetDHCount"); return Count(kDH); }
int GetDHHost(int r, char* b, int c) { ZRLibDynEnter("GetDHHost"); return Text(kDH, r, 0, b, c, c - 2); }
int ReLoadDH() { ZRLibDynEnter("ReLoadDH"); ReLoad(kDH); return 0; }

// --- spammers' addresses ------------------------------------------------------------------------
int GetSAFilename(char* b, int c) { ZRLibDynEnter("GetSAFilename"); return Filename(kSA, b, c); }
int GetSACount() { ZRLibDynEnter("GetSACount"); return Count(kSA); }
int GetSAAddress(int r, char* b, int c) { ZRLibDynEnter("GetSAAddress"); return Text(kSA, r, 0, b, c, c - 2); }
int GetSACounter(int r) { ZRLibDynEnter("GetSACounter"); return Number(kSA, r, 1); }
int ReLoadSA() { ZRLibDynEnter("ReLoadSA"); ReLoad(kSA); return 0; }

// --- distribution lists -------------------------------------------------------------------------
int GetDLFilename(char* b, int c) { ZRLibDynEnter("GetDLFilename"); return Filename(kDL, b, c); }
int GetDLCount() { ZRLibDynEnter("GetDLCount"); return Count(kDL); }
int GetDLName(int r, char* b, int c) { ZRLibDynEnter("GetDLName"); return Text(kDL, r, 0, b, c, c - 2); }
int GetDLList(int r, char* b, int c) { ZRLibDynEnter("GetDLList"); return Text(kDL, r, 1, b, c, c - 2); }
int GetDLUsage(int r) { ZRLibDynEnter("GetDLUsage"); return Number(kDL, r, 2); }
int ReLoadDL() { ZRLibDynEnter("ReLoadDL"); ReLoad(kDL); return 0; }

// --- address ranges -----------------------------------------------------------------------------
int GetIRFilename(char* b, int c) { ZRLibDynEnter("GetIRFilename"); return Filename(kIR, b, c); }
int GetIRCount() { ZRLibDynEnter("GetIRCount"); return Count(kIR); }
int GetIROrgName(int r, char* b, int c) { ZRLibDynEnter("GetIROrgName"); return Text(kIR, r, 0, b, c, c - 2); }
int GetIROrgID(int r, char* b, int c) { ZRLibDynEnter("GetIROrgID"); return Text(kIR, r, 1, b, c, c - 2); }
int GetIRServer(int r, char* b, int c) { ZRLibDynEnter("GetIRServer"); return Text(kIR, r, 2, b, c, c - 2); }
int GetIRStart(int r, char* b, int c) { ZRLibDynEnter("GetIRStart"); return Text(kIR, r, 3, b, c, c - 2); }
int GetIREnd(int r, char* b, int c) { ZRLibDynEnter("GetIREnd"); return Text(kIR, r, 4, b, c, c - 2); }
int GetIREmail1(int r, char* b, int c) { ZRLibDynEnter("GetIREmail1"); return Text(kIR, r, 5, b, c, c - 2); }
int GetIREmail2(int r, char* b, int c) { ZRLibDynEnter("GetIREmail2"); return Text(kIR, r, 6, b, c, c - 2); }
int GetIRCountry(int r, char* b, int c) { ZRLibDynEnter("GetIRCountry"); return Text(kIR, r, 7, b, c, c - 2); }
int GetIRCounter(int r) { ZRLibDynEnter("GetIRCounter"); return Number(kIR, r, 8); }
int GetIRAction(int r, char* b, int c) { ZRLibDynEnter("GetIRAction"); return Text(kIR, r, 9, b, c, c - 1); }
int64_t GetIRValidity(int r) {
  ZRLibDynEnter("GetIRValidity");
  ZRAbstractHandler* table = Table(kIR);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  uint32_t key = table->GetKey(&context, r, true);
  return key != 0 ? table->GetTimeByKey(&context, key, 10, true) : 0;
}
int ReLoadIR() { ZRLibDynEnter("ReLoadIR"); ReLoad(kIR); return 0; }

// --- any table by name --------------------------------------------------------------------------
int GetXFilename(const char* name, char* buffer, int capacity) {
  ZRLibDynEnter("GetXFilename");
  if (!ZRLibDynOutputOk(buffer, capacity)) return 0;
  ZRAbstractHandler* table = Table(name);
  ZRGenericHandlerContext context;
  return ZRLibDynPutText(buffer, capacity, table ? table->GetFilename(&context) : "", capacity - 2);
}

int GetXCount(const char* name) {
  ZRLibDynEnter("GetXCount");
  return Count(name);
}

int GetXCols(const char* name) {
  ZRLibDynEnter("GetXCols");
  ZRAbstractHandler* table = Table(name);
  return table ? table->GetMaxCols() : 0;
}

int GetXHeader(const char* name, int column, char* buffer, int capacity) {
  ZRLibDynEnter("GetXHeader");
  ZRAbstractHandler* table = Table(name);
  if (!table || !ZRLibDynOutputOk(buffer, capacity)) return 0;
  return ZRLibDynPutText(buffer, capacity, table->GetColumnName(column), capacity - 2);
}

int GetXSize(const char* name, int column) {
  ZRLibDynEnter("GetXSize");
  ZRAbstractHandler* table = Table(name);
  return table ? table->GetColumnWidth(column) : 0;
}

int GetXFlag(const char* name, int column) {
  ZRLibDynEnter("GetXFlag");
  ZRAbstractHandler* table = Table(name);
  return table ? int(table->GetColumnType(column)) : 0;
}

int GetXPasswordFlag(const char* name, int column) {
  ZRLibDynEnter("GetXPasswordFlag");
  ZRAbstractHandler* table = Table(name);
  return table && (table->GetColumnType(column) & ZRGenericHandler::kTypeCrypted) ? 1 : 0;
}

int GetXText(const char* name, int row, int column, char* buffer, int capacity) {
  ZRLibDynEnter("GetXText");
  return Text(name, row, column, buffer, capacity, capacity - 2);
}

int ReLoadX(const char* name) {
  ZRLibDynEnter("ReLoadX");
  return ReLoad(name);
}

int TriggerX(const char* name) {
  ZRLibDynEnter("TriggerX");
  ZRAbstractHandler* table = Table(name);
  if (!table) return 0;
  table->SignalProgramChange("ZRSmtpServer", __FILE__, __LINE__);
  table->SignalProgramChange("ZRPop3Server", __FILE__, __LINE__);
  return 1;
}
