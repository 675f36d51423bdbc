/*
 * Holds two replaceable function pointers that turn a runtime index into its raw record. Until
 * they are set, the count is 0 and every lookup gives nullptr.
 */
#include "ide/IdeRuntimeAccess.h"

#include <atomic>

namespace {
std::atomic<IdeRuntimeCountFn> g_count{nullptr};
std::atomic<IdeRuntimeRecordFn> g_record{nullptr};
}  // namespace

void IdeSetRuntimeAccess(IdeRuntimeCountFn count, IdeRuntimeRecordFn record) {
  g_count.store(count);
  g_record.store(record);
}

uint32_t IdeRuntimeCount() {
  IdeRuntimeCountFn count = g_count.load();
  return count != nullptr ? count() : 0;
}

uint8_t* IdeRuntimeRecord(uint32_t runtime) {
  IdeRuntimeRecordFn record = g_record.load();
  if (record == nullptr || runtime >= IdeRuntimeCount()) return nullptr;
  return static_cast<uint8_t*>(record(runtime));
}
