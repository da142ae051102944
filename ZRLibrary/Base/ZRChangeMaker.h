// ZRChangeMaker: who the table changes a thread makes are made for. The
// data server serves many programs from one copy of each table; the thread
// that serves a connection names the program on the other end (a number
// drawn from its process id and start time), so that a save that fails
// for that program takes back that program's changes and no one else's
// (ZRTableJournal). 0, the default, is this process itself.
//
// A Scope sets the maker for its lifetime and puts the previous one back.
// Per thread; never shared.
#pragma once

#include <cstdint>

class ZRChangeMaker {
 public:
  using Id = uint64_t;

  static Id Current() { return Slot(); }

  // A program's maker: its process id and start time (ticks since boot),
  // so a process id used again later is another maker. Never 0.
  static Id Of(int32_t pid, uint64_t startTime) {
    return (startTime << 22) ^ (uint64_t(uint32_t(pid)) & 0x3FFFFFu) ^ (uint64_t(1) << 63);
  }

  class Scope {
   public:
    explicit Scope(Id maker) : m_Previous(Slot()) { Slot() = maker; }
    ~Scope() { Slot() = m_Previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Id m_Previous;
  };

 private:
  static Id& Slot() {
    thread_local Id maker = 0;
    return maker;
  }
};
