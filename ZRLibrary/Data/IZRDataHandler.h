// IZRDataHandler: the interface of the data server (OvaData): 82 methods,
// each returning a status, in the declared order of IZRDataHandler.def.
// Slots 7 to 9 are the initialisation flag, 10 to 67 (but 17 and 46) the
// generic table operations on a table named by its data-set name, 17 and 46
// two stubs, 68 to 88 the checks of particular tables.
//
// Conventions every implementation keeps:
// - S_OK: the operation ran; its outcome is in the out arguments. S_FALSE:
//   nothing was done (a required out pointer null, a malformed row record,
//   an unknown data set, a stub). Out arguments are written only with
//   S_OK, and only those the method names: with S_FALSE they stay as the
//   caller put them. Booleans are longs of 0 or 1.
// - A BSTR result stored through a BSTR* first frees what the pointer held
//   (the caller passes a null BSTR or one it owns). A row record's array is
//   created by the caller; the callee fills elements from 0 up, never
//   resizing it (an element past its end is skipped).
//
// Implementations: CZRDataHandler (the data server's tables, Tables/),
// ZRDataProxy (a client of a server over the RPC, Data/). The caller owns
// the object it holds; the data server's objects keep no state of their
// own, so one object may serve any number of threads.
#pragma once

#include <cstdint>

#include "ZRComTypes.h"

class IZRDataHandler {
 public:
  virtual ~IZRDataHandler() = default;

#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  virtual HRESULT name parameters = 0;
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
};
