/*
 * Answers reads and writes of numbered parameters by finding the table row that covers the number
 * and converting between the row's type and the type the caller asks for or hands in. A number
 * that no row covers goes to the registered fallbacks in order, until one gives an answer other
 * than KW_PAR_UNKNOWN. The two IDE handlers decode a request, go through the same get and set
 * functions and send the result through hooks. KwParSetIdeOps has to come before KwParInit, and
 * tables and fallbacks have to be added after it, because KwParInit empties the lists.
 */
#include "params/ParDatabase.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "system/SysTime.h"
#include "trace/KwLog.h"

namespace {

constexpr int kMaxTables = 40;
constexpr int kMaxFallbacks = 40;

// Written only during start-up; the count is raised after the row is stored.
const ParEntry* g_tables[kMaxTables];
std::atomic<int> g_tableCount{0};
KwParReadFn g_readFallbacks[kMaxFallbacks];
std::atomic<int> g_readCount{0};
KwParWriteFn g_writeFallbacks[kMaxFallbacks];
std::atomic<int> g_writeCount{0};

// The stamp has a meaning only while the flag is 1. KwGetParameter sets both;
// KwParCheckIdeHeartbeat and KwParInit clear the flag alone.
std::atomic<uint8_t> g_heartbeat{0};
std::atomic<uint32_t> g_heartbeatMs{0};

KwParIdeOps g_ide{};

bool ValidType(uint8_t type) {
  switch (type) {
    case KW_PAR_BOOL:
    case KW_PAR_INT:
    case KW_PAR_UINT:
    case KW_PAR_DINT:
    case KW_PAR_UDINT:
    case KW_PAR_REAL:
    case KW_PAR_STRING:
    case KW_PAR_LINT:
    case KW_PAR_ULINT: return true;
    default: return false;
  }
}

// Byte count of a numeric type; 0 for STRING and invalid types.
uint32_t NumericSize(uint8_t type) {
  switch (type) {
    case KW_PAR_BOOL: return 1;
    case KW_PAR_INT:
    case KW_PAR_UINT: return 2;
    case KW_PAR_DINT:
    case KW_PAR_UDINT:
    case KW_PAR_REAL: return 4;
    case KW_PAR_LINT:
    case KW_PAR_ULINT: return 8;
    default: return 0;
  }
}

// Searches the tables in the order they were added and takes the first row that fits, so an
// earlier table hides the same number in a later one. A row covers first to first + count - 1; the
// sum is formed in 32 bits, so first 65535 with count 1 ends at 65536 instead of wrapping to 0. A
// row whose first is 0 ends the table, which is why parameter 0 cannot be in one.
const ParEntry* Find(uint16_t number) {
  int tables = g_tableCount.load(std::memory_order_acquire);
  for (int t = 0; t < tables; ++t) {
    for (const ParEntry* e = g_tables[t]; e->first != 0; ++e) {
      if (number >= e->first && static_cast<uint32_t>(number) < static_cast<uint32_t>(e->first) + e->count) return e;
    }
  }
  return nullptr;
}

// Address of element i and, for BOOL, the bit within the 16-bit word there.
// Values are reached with memcpy: tables may point at unaligned fields.
uint8_t* ElementAddress(const ParEntry* e, uint32_t i, unsigned* bit) {
  // A single BOOL uses the bit that its row names; a BOOL array is packed 16 to a word and ignores
  // that field. Element 19 is bit 3 (19 & 15) of the word at byte offset 2 (2 * (19 >> 4)).
  auto* base = static_cast<uint8_t*>(e->data);
  *bit = 0;
  switch (e->type) {
    case KW_PAR_BOOL:
      if (e->count == 1) {
        *bit = e->bit & 15u;
        return base;
      }
      *bit = i & 15u;
      return base + 2 * (i >> 4);
    case KW_PAR_INT:
    case KW_PAR_UINT: return base + 2 * i;
    case KW_PAR_DINT:
    case KW_PAR_UDINT:
    case KW_PAR_REAL: return base + 4 * i;
    case KW_PAR_LINT:
    case KW_PAR_ULINT: return base + 8 * i;
    default: return base;
  }
}

template <typename T>
T Load(const void* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
void Store(void* p, T v) {
  memcpy(p, &v, sizeof(T));
}

// A float truncated toward zero into a 64-bit integer; false when NaN or
// outside the range [lo, hi].
bool Truncate(double f, double lo, double hi, int64_t* out) {
  // Written as a negated in-range test so that NaN, for which both comparisons are false, is
  // refused.
  if (!(f >= lo && f <= hi)) return false;
  double t = std::trunc(f);
  // As a double, 9223372036854775807.0 is 2^63, one more than int64_t can hold. A value of exactly
  // 2^63 passes the range check above, so it becomes INT64_MAX here; casting it would be
  // undefined.
  if (t >= 9223372036854775807.0) {
    *out = INT64_MAX;
  } else {
    *out = static_cast<int64_t>(t);
  }
  return true;
}

// A given value read as a signed integer of its width, or its float value.
struct Given {
  int64_t i = 0;
  double f = 0;
  bool isReal = false;
};

// Unsigned types are read as signed ones of the same width. The bit pattern survives: UINT 65535
// becomes -1, and storing its low 16 bits gives 65535 again. A given STRING does not come this
// far, since StoreNumeric turns it away first.
Given ReadGiven(uint8_t type, const void* value) {
  Given g;
  switch (type) {
    case KW_PAR_BOOL: g.i = Load<uint8_t>(value) != 0 ? 1 : 0; break;
    case KW_PAR_INT:
    case KW_PAR_UINT: g.i = Load<int16_t>(value); break;
    case KW_PAR_DINT:
    case KW_PAR_UDINT: g.i = Load<int32_t>(value); break;
    case KW_PAR_LINT:
    case KW_PAR_ULINT: g.i = Load<int64_t>(value); break;
    case KW_PAR_REAL:
      g.f = Load<float>(value);
      g.isReal = true;
      break;
    default: break;
  }
  return g;
}

constexpr double kRealMin32 = -2147483648.0;
constexpr double kRealMax32 = 2147483648.0;

// Stores a given numeric value into a numeric entry; a KW_PAR_* code.
uint32_t StoreNumeric(const ParEntry* e, uint8_t* at, unsigned bit, uint8_t givenType, const void* value) {
  if (givenType == KW_PAR_STRING) return KW_PAR_BAD_TYPE;
  Given g = ReadGiven(givenType, value);
  // A BOOL shares its 16-bit word with other bits, so the word is read, one bit changed and the
  // word written back. Two bytes are touched even for a single BOOL, so the row's data must have
  // two bytes behind it. REAL 0.5 sets the bit, because it is compared with 0 and not truncated
  // first.
  if (e->type == KW_PAR_BOOL) {
    bool set = g.isReal ? g.f != 0.0 : g.i != 0;
    uint16_t word = Load<uint16_t>(at);
    word = set ? static_cast<uint16_t>(word | (1u << bit)) : static_cast<uint16_t>(word & ~(1u << bit));
    Store<uint16_t>(at, word);
    return KW_PAR_OK;
  }
  // The exchange is one-sided: a BOOL entry, handled above, takes every numeric type, but a BOOL
  // value is accepted by no other entry.
  if (givenType == KW_PAR_BOOL) return KW_PAR_BAD_TYPE;
  if (e->type == KW_PAR_REAL) {
    float f = g.isReal ? static_cast<float>(g.f) : static_cast<float>(g.i);
    Store<float>(at, f);
    return KW_PAR_OK;
  }
  int64_t i = g.i;
  if (g.isReal) {
    bool wide = e->type == KW_PAR_LINT || e->type == KW_PAR_ULINT;
    bool ok = wide ? Truncate(g.f, -9223372036854775808.0, 9223372036854775807.0, &i)
                   : Truncate(g.f, kRealMin32, kRealMax32, &i);
    if (!ok) return KW_PAR_BAD_TYPE;
  }
  // Signed and unsigned entries share a case because just the low bits are stored: DINT 70000
  // written to an INT entry leaves 4464 (70000 - 65536).
  switch (e->type) {
    case KW_PAR_INT:
    case KW_PAR_UINT: Store<uint16_t>(at, static_cast<uint16_t>(i)); break;
    case KW_PAR_DINT:
    case KW_PAR_UDINT: Store<uint32_t>(at, static_cast<uint32_t>(i)); break;
    default:  // LINT, ULINT
      Store<uint64_t>(at, static_cast<uint64_t>(i));
      break;
  }
  return KW_PAR_OK;
}

}  // namespace

uint32_t KwGetParameter(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, void* out, uint32_t outSize,
                        uint32_t* length) {
  // Reading this number counts as a sign of life whatever the read itself returns, so it comes
  // before the lookup. The stamp is stored before the flag: the other way round,
  // KwParCheckIdeHeartbeat could see the flag with an old stamp and clear it at once.
  if (number == KW_PAR_IDE_HEARTBEAT && index == 0) {
    g_heartbeatMs.store(GetTime_ms());
    g_heartbeat.store(1);
  }
  const ParEntry* e = Find(number);
  if (e == nullptr) {
    int n = g_readCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k) {
      uint32_t code = g_readFallbacks[k](context, number, index, type, out, outSize, length);
      if (code != KW_PAR_UNKNOWN) return code;
    }
    return KW_PAR_UNKNOWN;
  }
  if ((e->access & KW_PAR_READ) == 0) return KW_PAR_NO_ACCESS;
  // The number selects the element within the row; index is merely handed on to the callback or
  // the fallbacks. In a row that starts at 100, number 103 is element 3.
  uint32_t i = number - e->first;
  unsigned bit = 0;
  uint8_t* at = ElementAddress(e, i, &bit);
  // Phase 0 marks a read. The call comes before the value is loaded, so that the callback can
  // bring the storage up to date; RefreshHalted in ParRemoteControl.cpp depends on this order.
  if (e->notify != nullptr) e->notify(0, number, index);
  if (!ValidType(e->type)) return KW_PAR_BAD_ENTRY_TYPE;

  // The intermediate value, as integer and as float.
  int64_t iv = 0;
  double fv = 0;
  const char* text = nullptr;
  switch (e->type) {
    case KW_PAR_BOOL:
      iv = (Load<uint16_t>(at) >> bit) & 1u;
      fv = static_cast<double>(iv);
      break;
    case KW_PAR_INT:
    case KW_PAR_UINT:
      iv = Load<int16_t>(at);
      fv = static_cast<double>(iv);
      break;
    case KW_PAR_DINT:
    case KW_PAR_UDINT:
      iv = Load<int32_t>(at);
      fv = static_cast<double>(iv);
      break;
    case KW_PAR_REAL:
      fv = Load<float>(at);
      // A REAL that is NaN or outside the 64-bit range reads as 0 when an integer type is wanted,
      // while a wanted REAL still gets the float itself.
      if (!Truncate(fv, -9223372036854775808.0, 9223372036854775807.0, &iv)) iv = 0;
      break;
    case KW_PAR_LINT:
    case KW_PAR_ULINT:
      iv = Load<int64_t>(at);
      fv = static_cast<double>(iv);
      break;
    case KW_PAR_STRING: text = static_cast<const char*>(e->data); break;
  }

  // The type goes in and out: a null pointer or a 0 asks for the entry's own type, and in place of
  // the 0 the caller gets that type back.
  uint8_t want = type != nullptr ? *type : 0;
  if (want == 0) {
    want = e->type;
    if (type != nullptr) *type = want;
  }
  if (!ValidType(want)) return KW_PAR_BAD_ENTRY_TYPE;
  // A numeric entry read as STRING gives an empty text.
  uint32_t bytes =
      want == KW_PAR_STRING ? (text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0u) : NumericSize(want);
  // Set before the buffer is checked, so a caller whose buffer is null or too small learns the
  // needed size from the failed call. The length of a STRING leaves out the terminator, which is
  // not copied either.
  if (length != nullptr) *length = bytes;
  if (out == nullptr || outSize < bytes) return KW_PAR_BAD_BUFFER;
  if (want == KW_PAR_STRING) {
    if (bytes > 0) memcpy(out, text, bytes);
  } else if (want == KW_PAR_REAL) {
    Store<float>(out, static_cast<float>(fv));
  } else {
    uint64_t u = static_cast<uint64_t>(iv);  // little-endian: the low bytes come first
    memcpy(out, &u, bytes);
  }
  return KW_PAR_OK;
}

uint32_t KwSetParameter(uint32_t context, uint16_t number, uint32_t index, uint8_t* type, const void* value,
                        uint32_t size, uint32_t* length, uint32_t origin) {
  const ParEntry* e = Find(number);
  if (e == nullptr) {
    int n = g_writeCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k) {
      uint32_t code = g_writeFallbacks[k](context, number, index, type, value, size, length, origin);
      if (code != KW_PAR_UNKNOWN) return code;
    }
    return KW_PAR_UNKNOWN;
  }
  if ((e->access & KW_PAR_WRITE) == 0) return KW_PAR_NO_ACCESS;
  uint32_t i = number - e->first;
  unsigned bit = 0;
  uint8_t* at = ElementAddress(e, i, &bit);

  uint8_t given = type != nullptr ? *type : 0;
  if (given == 0) {
    given = e->type;
    if (type != nullptr) *type = given;
  }
  if (!ValidType(given)) return KW_PAR_BAD_TYPE;
  // A text takes its length from size, a number from its type, so surplus bytes behind a number
  // are ignored: 4 bytes handed in as INT use the first 2.
  uint32_t bytes = given == KW_PAR_STRING ? size : NumericSize(given);
  if (length != nullptr) *length = bytes;
  if (value == nullptr || size < bytes) return KW_PAR_BAD_BUFFER;
  if (!ValidType(e->type)) return KW_PAR_BAD_ENTRY_TYPE;

  uint32_t code;
  if (e->type == KW_PAR_STRING) {
    // Only text is stored as text; the terminator is the core's, so the copy
    // never reads past the value that was handed in.
    if (given != KW_PAR_STRING) return KW_PAR_BAD_TYPE;
    auto* dst = static_cast<char*>(e->data);
    if (size > 0) memmove(dst, value, size);
    dst[size] = '\0';
    code = KW_PAR_OK;
  } else {
    code = StoreNumeric(e, at, bit, given, value);
  }
  if (code != KW_PAR_OK) return code;
  // Phase 1 follows the store, so the callback finds the new value in place, and a refused write
  // does not trigger it. The remote-control actions hang on this call.
  if (e->notify != nullptr) e->notify(1, number, index);
  return KW_PAR_OK;
}

const KwParIdeCommand kParIdeCommands[3] = {
    {"i", 1, GdbCmdReadParameter},
    {"I", 1, GdbCmdWriteParameter},
    {nullptr, 0, nullptr},
};

void KwParSetIdeOps(const KwParIdeOps* ops) { g_ide = ops != nullptr ? *ops : KwParIdeOps{}; }

// Without a registration hook the result is 0 as well, but by then the lists are already empty and
// the heartbeat is cleared.
uint32_t KwParInit() {
  g_tableCount.store(0);
  g_readCount.store(0);
  g_writeCount.store(0);
  g_heartbeat.store(0);
  if (g_ide.addCommandTable == nullptr) return 0;
  return g_ide.addCommandTable(kParIdeCommands) != 0 ? 1 : 0;
}

namespace {

// Appends to a list of the database: the row is stored before the count is
// raised, so that readers on other threads only ever see complete rows.
template <typename T, int N>
uint32_t Append(T (&list)[N], std::atomic<int>& count, T item) {
  // Expects one adding thread at a time, because the count is read and raised in separate steps.
  // The release store pairs with the acquire load of the readers: whoever sees the raised count
  // also sees the new row.
  int n = count.load();
  if (item == nullptr || n >= N) return 0;
  list[n] = item;
  count.store(n + 1, std::memory_order_release);
  return 1;
}

}  // namespace

uint32_t KwParAddTable(const ParEntry* table) { return Append(g_tables, g_tableCount, table); }
uint32_t KwParAddReadFallback(KwParReadFn fn) { return Append(g_readFallbacks, g_readCount, fn); }
uint32_t KwParAddWriteFallback(KwParWriteFn fn) { return Append(g_writeFallbacks, g_writeCount, fn); }

uint8_t KwGetIdeHeartbeat() { return g_heartbeat.load(); }

// The difference also holds when the millisecond counter wraps: a stamp of 0xFFFFFF00 and a time
// of 0x00000100 give 512, which is still fresh.
void KwParCheckIdeHeartbeat(uint32_t nowMs) {
  // Signed difference: a heartbeat stamped just after `nowMs` was taken is
  // fresh, not two thousand million milliseconds old.
  if (g_heartbeat.load() != 0 && int32_t(nowMs - g_heartbeatMs.load()) > 2000) g_heartbeat.store(0);
}

// --- IDE commands ------------------------------------------------------------

namespace {

// Wire types 0..9 and their ParType (0: the entry's own).
constexpr uint8_t kWireToPar[10] = {0,           KW_PAR_INT,  KW_PAR_UINT,   KW_PAR_DINT, KW_PAR_UDINT,
                                    KW_PAR_BOOL, KW_PAR_REAL, KW_PAR_STRING, KW_PAR_LINT, KW_PAR_ULINT};
// Kept apart from 0, which stands for the entry's own type: an unknown wire type has to be refused
// and must not fall back to that default.
constexpr uint8_t kInvalidType = 0xFF;

uint8_t WireToPar(uint8_t wire) { return wire < 10 ? kWireToPar[wire] : kInvalidType; }

// The search begins at 1 because wire type 0 is a request for the entry's own type and not a type
// itself; 0 comes back when nothing matches.
uint8_t ParToWire(uint8_t par) {
  for (uint8_t w = 1; w < 10; ++w) {
    if (kWireToPar[w] == par) return w;
  }
  return 0;
}

// A fallback may return a code beyond the table; it is answered with status 2.
uint8_t StatusOf(uint32_t code) {
  static constexpr uint8_t kStatus[11] = {0, 6, 2, 3, 4, 2, 4, 4, 2, 2, 1};
  return code <= 10 ? kStatus[code] : 2;
}

// A request too short to name a parameter and its type.
constexpr uint8_t kStatusFailed = 4;

void ReplyStatus(uint8_t status, GdbConnection* conn) {
  if (g_ide.replyStatus != nullptr) g_ide.replyStatus(status, conn);
}

void ReplyData(const void* data, uint32_t length, GdbConnection* conn) {
  if (g_ide.replyData != nullptr) g_ide.replyData(data, length, conn);
}

}  // namespace

// The number comes low byte first: 7E FE is 0xFE7E, or 65150. The reply repeats these two bytes,
// then gives the wire type of the value and the value itself. After a request with wire type 0,
// this is how the IDE learns the entry's type.
void GdbCmdReadParameter(const void* args, uint32_t length, GdbConnection* conn) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (a == nullptr || length < 3) {
    ReplyStatus(kStatusFailed, conn);
    return;
  }
  uint16_t number = static_cast<uint16_t>(a[0] | (a[1] << 8));
  uint8_t type = WireToPar(a[2]);
  uint8_t value[256];
  uint32_t len = 0;
  uint32_t code = KwGetParameter(0, number, 0, &type, value, sizeof(value), &len);
  if (code != KW_PAR_OK) {
    ReplyStatus(StatusOf(code), conn);
    return;
  }
  uint8_t reply[3 + 256];
  reply[0] = a[0];
  reply[1] = a[1];
  reply[2] = ParToWire(type);
  uint32_t n;
  if (type == KW_PAR_STRING) {
    // A text of 254 to 256 bytes still fits the value buffer but is refused here with status 1; a
    // longer one has already failed in KwGetParameter.
    if (len >= 254) {
      ReplyStatus(1, conn);
      return;
    }
    memcpy(reply + 3, value, len);
    n = len;
  } else if (type == KW_PAR_BOOL) {
    reply[3] = value[0];
    n = 1;
  } else if (len == 1) {
    reply[3] = value[0];
    reply[4] = 0;
    n = 2;
  } else if (len == 2 || len == 4 || len == 8) {
    memcpy(reply + 3, value, len);
    n = len;
  } else {
    ReplyStatus(3, conn);
    return;
  }
  ReplyData(reply, 3 + n, conn);
}

void GdbCmdWriteParameter(const void* args, uint32_t length, GdbConnection* conn) {
  const auto* a = static_cast<const uint8_t*>(args);
  if (a == nullptr || length < 3) {
    ReplyStatus(kStatusFailed, conn);
    return;
  }
  uint16_t number = static_cast<uint16_t>(a[0] | (a[1] << 8));
  uint8_t wire = a[2];
  const uint8_t* data = a + 3;
  uint32_t rest = length - 3;
  uint8_t type = WireToPar(wire);
  // A copy with room for the terminator of a text value.
  uint8_t value[257];
  uint32_t size;
  // With type 0 the needed size is not known until KwSetParameter has found the entry, so all
  // remaining bytes go along. An unknown wire type is passed on too, and the database refuses it.
  if (type == 0 || type == KW_PAR_STRING || type == kInvalidType) {
    uint32_t limit = type == KW_PAR_STRING ? 255 : 256;
    if (rest > limit) {
      ReplyStatus(1, conn);
      return;
    }
    size = rest;
  } else {
    // Fewer bytes than the type needs are handed on as they are: the
    // database answers "value too short".
    uint32_t need = NumericSize(type);
    size = rest < need ? rest : need;
  }
  // At most 256 bytes arrive here, so the terminator still lies within the 257 bytes of the copy.
  memcpy(value, data, size);
  value[size] = 0;
  uint32_t len = 0;
  uint32_t code = KwSetParameter(0, number, 0, &type, value, size, &len, KW_PAR_ORIGIN_IDE);
  if (code != KW_PAR_OK) {
    ReplyStatus(StatusOf(code), conn);
    return;
  }
  // KwSetParameter has put the entry's own type in place of a 0, so the reply names the type that
  // was used.
  uint8_t reply = ParToWire(type);
  ReplyData(&reply, 1, conn);
}
