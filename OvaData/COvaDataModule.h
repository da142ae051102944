// COvaDataModule: the data server's process: its start-up, its command line
// and its serving, in the order the program entry runs them.
//
// StartProc (every run, registration included): "Starting Process"; both
// settings objects; the program's path; the configuration directory from
// "ZRPop3Init.ini" (section "ZRPop3Server", key "Config Directory"; under
// 4 characters: <program folder>/Config); both settings read; the
// unique-number counter opened; the tables of both sides loaded
// (ZRGlobalSmtp::LoadFiles, then ZRGlobalPop3::LoadFiles: every table of
// the registry, the archive table's default rows, the message rule); the
// table checks and dispatching rules installed in the dispatch core;
// "DTT: Initialisation of Instances Has Been Done"; the stopper thread
// started.
//
// Command line (words after '-' or '/', case ignored): "UnregServer" or
// "RegServer" (the first on the line acts), else "Service"; any other word
// ("-Embedding" from a client) or none serves.
// - RegServer: an installed service "OvaData" is stopped and removed; the
//   activation record is written without "LocalService".
// - UnregServer: the service, if any, is stopped and removed; the record
//   is removed.
// - Service: as RegServer, then the record gets "LocalService" = "OvaData"
//   and the service is installed (demand start) when it is not.
// Each prints a line naming it and exits 0, or 1 on failure.
// Run by root, a registration runs before the start-up (it writes root's
// records and reads no table), and then the process becomes the service
// account (where one owns the installation) for the start-up: the data
// server never reads a table or serves as root.
//
// Serving: without an activation record the program exits 2. With
// "LocalService" it runs as the service "OvaData" (no idle exit); else as
// a local server started by a client: it serves the socket until no
// connection has been open for 5 s, then stops accepting, waits 1 s and
// exits 0. Either way it serves only peers of the suite (ZRDataServer),
// and when it ends it saves every table a client changed without saving.
//
// One object per process (Instance). Every exit after StartProc leaves
// through ZRLibFatalExit: worker and stopper threads may still run.
#pragma once

#include <cstdint>
#include <string>

#include "CZRDataHandler.h"
#include "ZRComTypes.h"
#include "ZRLocalSocket.h"
#include "ZRServiceAccount.h"

class ZRThreadOvaDataStopper;

class COvaDataModule {
 public:
  static constexpr int kShutdownTimeOutMs = 5000;
  static constexpr int kPauseMs = 1000;
  // Exit code of a serving run that finds no activation record.
  static constexpr int kNoRecord = 2;

  static COvaDataModule& Instance();

  // Root's step (zr::sys::DropRootFirst runs it as root before the drop):
  // a registration word's work on root's records, its result kept for Run,
  // which reports it after the start-up. Nothing else is read or written.
  static void RootStep(int argc, char** argv);
  // What the process became when root started it (Run logs it).
  void SetRootDrop(zr::sys::RootDrop drop) { m_RootDrop = drop; }
  // A run that will serve takes the server lock before StartProc reads a
  // table: one that waited for a server on its way out would otherwise
  // serve (and save) the tables as they were before that server's last
  // changes. False ("DTT: Another Data Server Serves" logged) when another
  // server still holds it after its wait; registration runs take nothing.
  bool TakeServing(int argc, char** argv);
  void StartProc();
  // The command line's step, or serving; the process's exit code.
  int Run(int argc, char** argv);
  // The security step of the service mode: it logs the peer rule in force.
  HRESULT InitSec();
  // Saves (forced) every table a client changed and never had saved: run
  // when the server ends, after its last call.
  static void SaveModifiedTables();

 private:
  enum class Word { None, RegServer, UnregServer, Service };
  COvaDataModule() = default;

  static Word CommandWord(int argc, char** argv);
  int RegisterServer(bool service);
  int UnregisterServer();
  int Serve();
  int ServeLocal();
  int ServeService();

  CZRDataHandler m_Handler;
  // A registration done as root before the start-up: its word and result.
  const char* m_RootStep = nullptr;
  bool m_RootStepOk = false;
  zr::sys::RootDrop m_RootDrop = zr::sys::RootDrop::kNotRoot;
  ZRThreadOvaDataStopper* m_pStopper = nullptr;  // never deleted
  zr::sys::FileLock m_Serving;  // held by a serving run until it ends
};
