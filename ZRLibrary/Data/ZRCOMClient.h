// ZRCOMClient: the client of the data server as every program uses it:
// the process-wide instance (the connection pool, ZRDataClient), an
// IZRDataHandler interface per client object or thread, and the one form
// in which failed calls are logged.
//
// With the switch "Use Active Template" off (Enabled() false), nothing here
// opens a connection: GetDataHandler gives null. With it on:
// - CreateGlobalInstance runs once per process (std::call_once): it makes
//   sure a server answers, starting one from its activation record when
//   none does, and logs a failure. A failure is not final: the pool opens
//   a connection, and activates a server, at the next call that needs one.
// - GetGlobalInstance / CreateLocalInstance: the process's pool (the
//   services' shared instance and the desktop programs' per-client
//   instances are one and the same pool here: a program gets a few
//   sockets, not one per thread).
// - CreateLocalInterface: a new proxy on the pool, owned by this object.
// - GetDataHandler: the calling thread's own interface (which the thread
//   base installs when the thread starts) when the context names a
//   thread, else CreateLocalInterface.
//
// ReportError: status S_FALSE gives "CCL: COM Error In File: <place> -
// Line: <line> - Status: S_FALSE"; any other status "CCL: COM Error In
// File: <place> - Line: <line> - Status: 0x<status>" and "CCL: COM Error
// Message: <its text>" (ZRComErrorText, at most 127 characters).
//
// Ownership: a client object owns its interface; the instance is never
// released. Thread-safety: a client object belongs to one call; the
// statics are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IZRDataHandler.h"
#include "ZRComTypes.h"
#include "ZRDataClient.h"
#include "ZRGenericHandlerContext.h"
#include "ZRObject.h"

class ZRCOMClient : public ZRObject {
 public:
  explicit ZRCOMClient(ZRGenericHandlerContext* context = nullptr);
  ~ZRCOMClient() override;
  ZRCOMClient(const ZRCOMClient&) = delete;
  ZRCOMClient& operator=(const ZRCOMClient&) = delete;

  static void ReportError(const char* place, int line, HRESULT status);
  // The last failure ReportError logged in this process, and how many it
  // logged so far: a caller that compares the counts before and after its
  // calls learns whether one of them failed, and why (a window can then
  // say so where the log alone would).
  struct Failure {
    uint64_t count = 0;
    HRESULT status = S_OK;
    std::string place;
  };
  static Failure LastFailure();
  static HRESULT CreateGlobalInstance();
  ZRDataClient* GetGlobalInstance();
  ZRDataClient* CreateLocalInstance();
  IZRDataHandler* CreateLocalInterface();
  IZRDataHandler* GetDataHandler();
  ZRDataClient* GetInstance() const { return m_pInstance; }
  IZRDataHandler* GetHandler() const { return m_pHandler.get(); }

  // The switch "Use Active Template" (the settings objects set it).
  static bool Enabled();
  static void SetEnabled(bool on);

  // The calling thread's own interface (null: none), set by the thread
  // base for the thread's life.
  static void SetThreadHandler(IZRDataHandler* handler);
  static IZRDataHandler* ThreadHandler();

 private:
  ZRGenericHandlerContext* m_pContext;
  ZRDataClient* m_pInstance = nullptr;
  std::unique_ptr<IZRDataHandler> m_pHandler;
};
