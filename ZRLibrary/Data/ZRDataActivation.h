// ZRDataActivation: where the data server is found and how it is started:
// its activation record, socket and lock files, and the identities its
// clients share with it.
//
// The record ("OvaData.ZRDataHandler.ini" in the records folder,
// zr::sys::RecordDir(): root's in a package installation, 0644 in a folder
// the suite's group cannot write) is what the server's "RegServer" writes
// and "UnregServer" removes: the
// application id with its name and, in service mode, "LocalService", and
// the class with its name, ProgIDs, type library and the server's path
// ("LocalServer32"). A client that finds no server reads it to start one:
// the program at that path with "-Embedding", or the service it names.
// Root reads a record only when zr::sys::RootMayTrust says so (else it is
// refused with an event-log line naming it) and starts only a program that
// zr::sys::RootMayStart allows, as the service account where one owns the
// installation.
//
// Files of the run folder: the socket "OvaData.sock" (0660, the suite's
// group); "OvaData.server.lock", held by the one server that serves the
// socket; "OvaData.start.lock", held by the one client that starts a
// server while others wait.
//
// Thread-safe. Failures are results (false).
#pragma once

#include <string>

class ZRDataActivation {
 public:
  // The identities (fixed once; the record and every client share them).
  static constexpr const char* kClsid = "{6C9A1E52-3B7D-4F08-A2C4-5E81D0F3B711}";
  static constexpr const char* kIid = "{6C9A1E53-3B7D-4F08-A2C4-5E81D0F3B711}";
  static constexpr const char* kLibid = "{6C9A1E54-3B7D-4F08-A2C4-5E81D0F3B711}";
  static constexpr const char* kAppId = "{6C9A1E55-3B7D-4F08-A2C4-5E81D0F3B711}";
  static constexpr const char* kClassName = "ZRDataHandler Class";
  static constexpr const char* kProgId = "OvaData.ZRDataHandler.1";
  static constexpr const char* kVersionIndependentProgId = "OvaData.ZRDataHandler";
  static constexpr const char* kServiceName = "OvaData";

  struct Record {
    std::string serverPath;    // "LocalServer32"
    std::string localService;  // "LocalService": the service to start, "" for none
  };

  static std::string RecordPath();
  static std::string SocketPath();
  static std::string ServerLockPath();
  static std::string StartLockPath();

  // False when there is no record (or it names no server).
  static bool Read(Record* record);
  // Writes the whole record; with a service name, "LocalService" too.
  static bool Write(const std::string& serverPath, const std::string& localService);
  // Removes the record; true when none is left.
  static bool Remove();
};
