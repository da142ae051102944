// CZRDataHandler: the data server's side of IZRDataHandler: one function per
// slot over this process's table registry. The OvaData process serves it
// through the RPC; tests call it directly or through the RPC in-process.
// It lives with the tables because it is made of their operations: the
// lowest layer that sees the registry and the engine.
//
// Generic slots (10 to 67): the table is found by its data-set name
// without regard to case; a row object is built with the table's column
// count (1024 when that is outside 1 to 1024) from the record's key and
// index; the engine runs with a fresh context and its lock flag off (the
// engine's in-process reader/writer locks still guard every operation, so
// calls may run concurrently); out values are written only with S_OK.
// S_FALSE when a required out pointer is null, the record's VARIANT is not
// exactly VT_ARRAY with an array, or the table is unknown, except GetCount,
// GetLongByKey, GetDoubleByKey, SetFloatByKey, GetLLongByKey and
// DecrementIntByKey, which answer S_OK for an unknown table, their outs
// untouched. Record slots write key, index and column count back whether a
// row was found or not, and the cells only when one was, up to the
// caller's array's end.
//
// Mends kept here: GetLLongByKey / SetLLongByKey carry 64 bits (time
// cells); Save and LoadFromFile accept only an empty name (the table's own
// file) or a file in the configuration directory, else they log a line and
// do nothing (S_OK); Save without a name is the forced save of a modified
// table (SaveIfModified: written, and the services signalled, only when
// the table changed since its load or last save), and a save that could
// not be written answers STG_E_WRITEFAULT, so the client that made the
// change learns of it, after that client's changes since the file was
// last written were taken back (UndoChangesOf, the caller named by the
// thread's ZRChangeMaker: no program sees a change its maker was told was
// not saved, and no later save writes it; other clients' unsaved changes
// stay and go into the next save); SaveTogether (slot 89, added after
// the declared interface) is that save for several tables, whole or
// nothing: its data sets one a line, all modified ones written or none
// (ZRGenericHandler::SaveTogether), and when none could be, the client's
// changes are taken back in each of them and STG_E_WRITEFAULT names the
// file not written and, one a line, any file replaced that could not be
// put back (that one keeps the changes, saved); an unknown data set
// answers S_FALSE and saves nothing; the dispatching rules run only on files under the
// spool and mailbox roots of the server's settings, likewise; the keyword
// checks answer the matched row's index. The check slots (68 to 88) run
// through the ZRDataChecks and ZRDataDispatcher installed (E_NOTIMPL while
// none is; OvaData installs ZRDataTableChecks and ZRDataTableDispatcher,
// the tables' own operations); no argument of theirs is ever logged.
//
// Stateless but for the process-wide initialisation flag (slots 7 to 9).
// Thread-safe.
#pragma once

#include <cstdint>

#include "IZRDataHandler.h"
#include "ZRDataChecks.h"

class CZRDataHandler final : public IZRDataHandler {
 public:
  CZRDataHandler() = default;
  ~CZRDataHandler() override = default;

#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  HRESULT name parameters override;
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD

  static void SetChecks(ZRDataChecks* checks);
  static void SetDispatcher(ZRDataDispatcher* dispatcher);
  // The initialisation flag (tests).
  static void ResetInitialization();
};
