// The method table of IZRDataHandler as data (see ZRDataMethods.h).
#include "ZRDataMethods.h"

#include <sstream>
#include <type_traits>

#include "IZRDataHandler.h"

namespace {

// The interface's word for a parameter type.
template <typename T>
struct TypeWord;
// The primary template has no definition, so an interface method using a parameter type without a
// row here fails to compile instead of getting a wrong word.
template <> struct TypeWord<int32_t> { static constexpr const char* kWord = "long"; };
template <> struct TypeWord<uint32_t> { static constexpr const char* kWord = "unsigned long"; };
template <> struct TypeWord<int16_t> { static constexpr const char* kWord = "short"; };
template <> struct TypeWord<int64_t> { static constexpr const char* kWord = "hyper"; };
template <> struct TypeWord<uint8_t> { static constexpr const char* kWord = "unsigned char"; };
template <> struct TypeWord<float> { static constexpr const char* kWord = "float"; };
template <> struct TypeWord<double> { static constexpr const char* kWord = "double"; };
template <> struct TypeWord<BSTR> { static constexpr const char* kWord = "BSTR"; };
template <> struct TypeWord<VARIANT> { static constexpr const char* kWord = "VARIANT"; };
template <> struct TypeWord<ZRGenericItemDataIDL> { static constexpr const char* kWord = "_ZRGenericItemDataIDL"; };

template <typename T>
std::string Word() {
  // BSTR is itself a pointer type, so it is kept out of this branch and gets its own word. One
  // pointer level is stripped: int32_t* gives "long*" and BSTR* gives "BSTR*".
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR>)
    return std::string(TypeWord<std::remove_pointer_t<T>>::kWord) + "*";
  else
    return TypeWord<T>::kWord;
}

template <typename F>
struct Words;
// Takes the parameter types from the member function's own declaration, so the type words follow
// the interface and need no second list.
template <typename... Params>
struct Words<HRESULT (IZRDataHandler::*)(Params...)> {
  // The pack expands in declaration order, which Make relies on to pair types with directions and
  // names by index; a method without parameters gives an empty vector.
  static std::vector<std::string> Get() { return {Word<Params>()...}; }
};

// Splits at whitespace, one word per parameter: "i o io" gives In, Out, InOut. Any other word
// becomes OutRetval.
std::vector<ZRDataDirection> ParseDirections(const char* text) {
  std::vector<ZRDataDirection> out;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "i") out.push_back(ZRDataDirection::In);
    else if (word == "o") out.push_back(ZRDataDirection::Out);
    else if (word == "io") out.push_back(ZRDataDirection::InOut);
    else out.push_back(ZRDataDirection::OutRetval);
  }
  return out;
}

// The parameter names of a stringified parameter list "(T a, U* b)".
std::vector<std::string> ParseNames(const char* text) {
  std::vector<std::string> out;
  std::string list(text);
  // "()" becomes an empty string here, so the loop yields no names.
  if (list.size() >= 2 && list.front() == '(') list = list.substr(1, list.size() - 2);
  std::istringstream pieces(list);
  std::string piece;
  while (std::getline(pieces, piece, ',')) {
    size_t end = piece.find_last_not_of(" \t\n");
    if (end == std::string::npos) continue;
    // The name starts after the last blank or star: in " U* b" end is 4 and begin is 3, which
    // leaves "b". Without either, begin is npos and end - begin wraps to end + 1, the whole word.
    size_t begin = piece.find_last_of(" *\t\n", end);
    std::string name = piece.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
    out.push_back(name == "unnamed" ? "(unnamed)" : name);
  }
  return out;
}

ZRDataMethod Make(int32_t slot, int32_t dispid, const char* name, ZRDataKind kind, const char* directions,
                  std::vector<std::string> types, const char* parameters) {
  ZRDataMethod method{slot, dispid, name, kind, {}};
  std::vector<ZRDataDirection> dirs = ParseDirections(directions);
  std::vector<std::string> names = ParseNames(parameters);
  // The types decide how many parameters there are; a missing direction falls back to In and a
  // missing name to an empty string.
  for (size_t i = 0; i < types.size(); ++i)
    method.parameters.push_back({i < dirs.size() ? dirs[i] : ZRDataDirection::In, types[i],
                                 i < names.size() ? names[i] : std::string()});
  return method;
}

std::vector<ZRDataMethod> Build() {
  std::vector<ZRDataMethod> all;
// Each row of the .def becomes one push_back. The parameter list is stringified with its
// parentheses, which also keep its commas from splitting the macro's arguments.
#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments)              \
  all.push_back(Make(slot, dispid, #name, ZRDataKind::kind, directions,                          \
                     Words<decltype(&IZRDataHandler::name)>::Get(), #parameters));
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
  return all;
}

}  // namespace

const std::vector<ZRDataMethod>& ZRDataMethods::All() {
  // Built once, on first use, and never changed afterwards, so the pointers Find returns stay
  // valid while the program runs.
  static const std::vector<ZRDataMethod> all = Build();
  return all;
}

const ZRDataMethod* ZRDataMethods::Find(int32_t slot) {
  if (slot < kFirstSlot || slot > kLastSlot) return nullptr;
  // Indexes directly instead of searching, so the .def must hold a row for each slot from
  // kFirstSlot to kLastSlot, in ascending order.
  const ZRDataMethod& method = All()[size_t(slot - kFirstSlot)];
  return method.slot == slot ? &method : nullptr;
}

ZRDataDirection ZRDataMethods::Direction(int32_t slot, size_t index) {
  const ZRDataMethod* method = Find(slot);
  // An unknown slot or index gives In, which a caller can't tell from a real [in] parameter.
  if (!method || index >= method->parameters.size()) return ZRDataDirection::In;
  return method->parameters[index].direction;
}

const char* ZRDataMethods::DirectionText(ZRDataDirection direction) {
  switch (direction) {
    case ZRDataDirection::In:
      return "[in]";
    case ZRDataDirection::Out:
      return "[out]";
    case ZRDataDirection::InOut:
      return "[in,out]";
    case ZRDataDirection::OutRetval:
      return "[out,retval]";
  }
  // Reached only by a value outside the enumerators.
  return "[in]";
}

// Gives one line per method, for example "7 | 3 | Count | property get | [out,retval] long*
// value".
std::string ZRDataMethods::Describe(const ZRDataMethod& method) {
  // Indexed by the numeric value of ZRDataKind, so the texts must keep the enumerators' order.
  static const char* const kKinds[] = {"method", "property get", "property put"};
  // The two accessors of the property carry the property's own name.
  std::string name = method.name;
  // Drops the four-character accessor prefix: get_Count becomes Count.
  if (method.kind != ZRDataKind::Method && name.size() > 4) name = name.substr(4);
  std::string line = std::to_string(method.slot) + " | " + std::to_string(method.dispid) + " | " + name + " | " +
                     kKinds[int(method.kind)] + " | ";
  if (method.parameters.empty()) line += "(none)";
  for (size_t i = 0; i < method.parameters.size(); ++i) {
    const ZRDataParameter& p = method.parameters[i];
    if (i) line += "; ";
    line += std::string(DirectionText(p.direction)) + " " + p.type + " " + p.name;
  }
  return line;
}
