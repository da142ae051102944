// ZRConnectionsByAddress: the connections each client address holds in one
// group of listeners (all the POP3 endpoints of a program, all its IMAP
// endpoints ...), so that one address cannot take every slot of a service:
// a connection is let in while its address holds fewer than the group's
// limit, whatever the other addresses hold. Every address counts alike,
// loopback included.
//
// Enter lets a connection in or not; when it counts, it gives a slot that
// the connection keeps for its life (the session holds it; dropping it lets
// the next connection of the address in). A limit of 0 or less lets every
// connection in and counts nothing.
//
// Of(group) is the process's counter of a group, made on first use and
// never destroyed (sessions may end while the process exits). Memory: one
// entry per address that holds a connection now.
//
// Thread-safety: any thread; one lock per group.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ZRConnectionsByAddress {
 public:
  // Held by one connection; frees its place when destroyed.
  class Slot {
   public:
    Slot(ZRConnectionsByAddress* owner, std::string address) : m_pOwner(owner), m_Address(std::move(address)) {}
    ~Slot() { m_pOwner->Leave(m_Address); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ZRConnectionsByAddress* m_pOwner;
    std::string m_Address;
  };

  static ZRConnectionsByAddress& Of(const std::string& group);

  // False when the address holds limit connections already; otherwise
  // true, with *slot the place taken (null when the limit counts nothing).
  bool Enter(const std::string& address, int limit, std::unique_ptr<Slot>* slot);
  // The connections the address holds now.
  int Held(const std::string& address);

 private:
  void Leave(const std::string& address);

  std::mutex m_Lock;
  std::unordered_map<std::string, int> m_Held;
};
