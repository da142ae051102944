// Symbols and lines from libdw: see ZRSymbolizer.h.
#include "ZRSymbolizer.h"

#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <unistd.h>

namespace zr::sys::crash {
namespace {

char* g_debuginfoPath = nullptr;

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debuginfoPath,
};

}  // namespace

Symbolizer::Symbolizer() {
  // Looking debug data up on the network is no job for a dying process.
  unsetenv("DEBUGINFOD_URLS");
  dwfl_ = dwfl_begin(&kCallbacks);
  if (!dwfl_) return;
  if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 ||
      dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
    dwfl_end(dwfl_);
    dwfl_ = nullptr;
  }
}

Symbolizer::~Symbolizer() {
  if (dwfl_) dwfl_end(dwfl_);
}

std::string Symbolizer::Demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string result(plain);
  free(plain);
  return result;
}

Symbolizer::Place Symbolizer::Lookup(uint64_t lookup) const {
  Place place;
  if (!dwfl_) return place;
  Dwfl_Module* module = dwfl_addrmodule(dwfl_, lookup);
  if (!module) return place;
  GElf_Off offset = 0;
  GElf_Sym sym;
  const char* name = dwfl_module_addrinfo(module, lookup, &offset, &sym, nullptr, nullptr, nullptr);
  if (name) {
    place.function = Demangle(name);
    place.displacement = offset;
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
    int lineNo = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
      place.file = file;
      place.line = static_cast<unsigned>(lineNo);
    }
  }
  return place;
}

void Symbolizer::ForEachObject(
    uint64_t moduleAddress,
    const std::function<void(uint64_t, uint64_t, const std::string&)>& visit) const {
  if (!dwfl_) return;
  Dwfl_Module* module = dwfl_addrmodule(dwfl_, moduleAddress);
  if (!module) return;
  int count = dwfl_module_getsymtab(module);
  for (int i = 1; i < count; ++i) {
    GElf_Sym sym;
    GElf_Addr address = 0;
    const char* name = dwfl_module_getsym_info(module, i, &sym, &address, nullptr, nullptr, nullptr);
    if (!name || !*name || GELF_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_shndx == SHN_UNDEF) continue;
    visit(address, sym.st_size, Demangle(name));
  }
}

}  // namespace zr::sys::crash
