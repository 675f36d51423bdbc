/*
 * Library functions are called here by row name, with arguments and results carried as 64-bit
 * values. CallIec finds the row, and CallAddress casts its address to the function type that the
 * Sig names. The fixture puts a thread-local task id behind the library's task source, and Str and
 * WStr read the text at addresses that such calls return.
 */
#include "IecTestSupport.h"

namespace {
// Per thread, so a thread that a test starts has kIecNoTask until it calls SetCurrentTask itself.
thread_local uint32_t t_task = kIecNoTask;
uint32_t CurrentTask() { return t_task; }
}  // namespace

uint64_t CallAddress(const void* address, Sig sig, const uint64_t* a) {
  using W = uint32_t;
  using L = uint64_t;
  // A function's address: the const of the row's pointer is not the code's.
  void* const function = const_cast<void*>(address);
  // The cast must match the function's real widths: W(a[i]) keeps the low 32 bits, and a W result
  // comes back zero-extended to 64.
  switch (sig) {
    case Sig::W_W: return reinterpret_cast<W (*)(W)>(function)(W(a[0]));
    case Sig::W_WW: return reinterpret_cast<W (*)(W, W)>(function)(W(a[0]), W(a[1]));
    case Sig::W_WWW: return reinterpret_cast<W (*)(W, W, W)>(function)(W(a[0]), W(a[1]), W(a[2]));
    case Sig::W_WWWW: return reinterpret_cast<W (*)(W, W, W, W)>(function)(W(a[0]), W(a[1]), W(a[2]), W(a[3]));
    case Sig::W_L: return reinterpret_cast<W (*)(L)>(function)(a[0]);
    case Sig::W_LL: return reinterpret_cast<W (*)(L, L)>(function)(a[0], a[1]);
    case Sig::W_LWW: return reinterpret_cast<W (*)(L, W, W)>(function)(a[0], W(a[1]), W(a[2]));
    case Sig::L_W: return reinterpret_cast<L (*)(W)>(function)(W(a[0]));
    case Sig::L_L: return reinterpret_cast<L (*)(L)>(function)(a[0]);
    case Sig::L_LL: return reinterpret_cast<L (*)(L, L)>(function)(a[0], a[1]);
    case Sig::L_WW: return reinterpret_cast<L (*)(W, W)>(function)(W(a[0]), W(a[1]));
  }
  return 0;
}

uint64_t CallIec(const char* name, Sig sig, std::initializer_list<uint64_t> args) {
  const IecFunctionRow* row = IecFindFunction(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no library row " << name;
    return 0;
  }
  // Four slots cover W_WWWW, the longest Sig, so args may hold at most four values.
  uint64_t a[4] = {};
  size_t i = 0;
  for (uint64_t v : args) a[i++] = v;
  return CallAddress(row->address, sig, a);
}

std::string Str(uint64_t address) {
  if (address == 0) return "<NULL>";
  return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)));
}

std::u16string WStr(uint64_t address) {
  if (address == 0) return u"<NULL>";
  return std::u16string(reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(address)));
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Widen(const std::string& s) {
  std::u16string out;
  // Through unsigned char, 0xE4 becomes 0x00E4; a signed char would be sign-extended to 0xFFE4.
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

void SetCurrentTask(uint32_t task) { t_task = task; }

void IecTaskTest::SetUp() {
  IecReleaseStringBuffers();
  IecSetTaskIdSource(&CurrentTask);
  SetCurrentTask(1);
}

void IecTaskTest::TearDown() {
  IecSetTaskIdSource(nullptr);
  IecReleaseStringBuffers();
  SetCurrentTask(kIecNoTask);
}
