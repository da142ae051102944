// The program identity (see ZRProgramIdentity.h).
#include "ZRProgramIdentity.h"

#include "ZRCriticalSection.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"

// Weak: a program's own definition replaces it at link time.
__attribute__((weak)) extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityOther;

// A shared library that carries the class library (the web libraries) has
// its own hidden copy of the weak default; the program that loads it says
// who the process is by exporting its definition, which wins here.
const ZRProgramIdentity& ZRGetProgramIdentity() {
  static const ZRProgramIdentity* const identity = [] {
    auto* exported = static_cast<const ZRProgramIdentity*>(zr::sys::ProcessSymbol("zrProgramIdentity"));
    return exported ? exported : &zrProgramIdentity;
  }();
  return *identity;
}

namespace {
// The trace library's critical sections count in a family it cannot see
// from below: tell it this program's, as early as static objects are built.
const bool g_sectionFamilySet =
    (ZRCriticalSection::SetCounterFamily(zrProgramIdentity.counterFamily), true);
}  // namespace

std::string ZRProgramEventOwner() {
  const ZRProgramIdentity& id = ZRGetProgramIdentity();
  if (id.changeEventOwner && *id.changeEventOwner) return id.changeEventOwner;
  std::string name = zr::sys::ProgramName();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > 63) name.resize(63);
  return name.empty() ? "ZRPrograms" : name;
}
