// Symbols, source lines and global variables of the running process, read
// from the modules' ELF symbol tables and DWARF data with libdw (private to
// libZRLibRtl.so).
//
// Not async-signal-safe: the crash reporter uses it only in the child it
// forks from the handler. One object reads the process's mappings once when
// built; an address outside every module simply finds nothing. Debuginfod
// is never asked (no network from a dying process).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Dwfl;

namespace zr::sys::crash {

class Symbolizer {
 public:
  struct Place {
    std::string function;  // demangled; empty when no symbol covers the address
    uint64_t displacement = 0;
    std::string file;      // empty when no line information
    unsigned line = 0;
  };

  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  bool Ready() const { return dwfl_ != nullptr; }

  // The function and source line of a code address. lookup is the address
  // to look up: a return address minus one for callers' frames, so that the
  // line of the call is found rather than the next one.
  Place Lookup(uint64_t lookup) const;

  // Calls visit(address, size, name) for every data object (STT_OBJECT) of
  // the module holding the address, in symbol-table order.
  void ForEachObject(uint64_t moduleAddress,
                     const std::function<void(uint64_t, uint64_t, const std::string&)>& visit) const;

  static std::string Demangle(const char* name);

 private:
  Dwfl* dwfl_ = nullptr;
};

}  // namespace zr::sys::crash
