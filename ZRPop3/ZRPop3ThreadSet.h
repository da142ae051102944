// ZRPop3ThreadSet: the thread table of the mail-access service and the plan
// of its listeners.
//
// The table has fourteen groups of thread references, in this order: POP3,
// IMAP, HTTP and NNTP listeners, the alternate-port POP3, IMAP, HTTP and
// NNTP listeners, cleaner, statistics, news feed, tunnel listeners, saver,
// DNS block list. Listener groups hold 32 threads, the others one; a full
// group takes no further thread. The references are kept for the life of
// the process and never used to join or delete: every thread deletes
// itself when it ends.
//
// PlanListeners is the start order of the endpoints as data (a pure
// function of the settings and the two tables' rows, so tests read it
// without starting anything): the default listeners ("Pop3 Enable",
// "Imap Enable", "Http Enable", "News Enable"), the alternate ones ("Alt
// ... Enable"), then, after the background threads, one per row of the
// service-address table ("POP3"/"POP3S", "IMAP"/"IMAPS", "HTTP"/"HTTPS",
// "NEWS"/"NEWSS"/"SNEWS", the word without case; a row with an empty
// protocol or address, or another word, starts nothing) and one per row of
// the tunnel table. A listener whose group is full is left out.
//
// Used by the service thread while it starts; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ZRPop3Protocols.h"

class ZRThread;

enum class ZRPop3Group : int32_t {
  Pop3,
  Imap,
  Http,
  News,
  AltPop3,
  AltImap,
  AltHttp,
  AltNews,
  Cleaner,
  Statistics,
  NewsFeed,
  Tunnel,
  Saver,
  DnsBL,
};

// One endpoint to start.
struct ZRPop3ListenerPlan {
  ZRAccessProtocol protocol = ZRAccessProtocol::Pop3;
  ZRPop3Group group = ZRPop3Group::Pop3;
  std::string address;
  int port = 0;
  bool implicitTls = false;
  std::string restriction;
  ZRTunnelSettings tunnel;  // tunnel listeners only
};

// A row of the service-address table (protocol, address, port, restriction).
struct ZRPop3AddressRow {
  std::string protocol;
  std::string address;
  int port = 0;
  std::string restriction;
};

// A row of the tunnel table: listening address, port, TLS, the tunnel's
// settings and the restriction.
struct ZRPop3TunnelRow {
  std::string address;
  int port = 0;
  bool implicitTls = false;
  ZRTunnelSettings tunnel;
  std::string restriction;
};

class ZRPop3ThreadSet {
 public:
  static constexpr int kGroups = 14;
  static constexpr int kListenerGroupSize = 32;

  // The capacity of a group (32 or 1).
  static int Capacity(ZRPop3Group group);

  // The endpoints started before the background threads, then those after
  // them, as the settings and rows give them (see above).
  static std::vector<ZRPop3ListenerPlan> PlanDefaultListeners(const ZRGlobalPop3& settings);
  static std::vector<ZRPop3ListenerPlan> PlanTableListeners(const std::vector<ZRPop3AddressRow>& addresses,
                                                            const std::vector<ZRPop3TunnelRow>& tunnels,
                                                            const ZRGlobalPop3& settings);
  // The rows of the two tables, in table order.
  static std::vector<ZRPop3AddressRow> AddressRows();
  static std::vector<ZRPop3TunnelRow> TunnelRows();

  // Builds and starts a listener; false (and nothing counted) when its group
  // is full or the thread does not start.
  bool StartListener(const ZRPop3ListenerPlan& plan);
  // Starts a thread built by the caller into a group and counts it; false
  // when the group is full (the thread is deleted) or it does not start.
  bool StartThread(ZRPop3Group group, ZRThread* thread, const char* className);

  int Count(ZRPop3Group group) const { return m_Counts[size_t(group)]; }
  // The listeners StartListener started.
  int Listeners() const { return m_iListeners; }
  // The class names of the threads started, in order.
  const std::vector<std::string>& Started() const { return m_Started; }

 private:
  std::array<std::array<ZRThread*, kListenerGroupSize>, kGroups> m_Threads{};
  std::array<int, kGroups> m_Counts{};
  std::vector<std::string> m_Started;
  int m_iListeners = 0;
};
