// A fresh parameter database per test, with the IDE hooks recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "params/ParDatabase.h"

namespace partest {

// What the parameter commands sent through the IDE hooks.
struct Recorded {
  std::vector<const void*> tables;
  bool haveReply = false;
  // Starts nonzero, so a status read before a reply is not mistaken for the 0 that RecordData
  // stores.
  uint8_t status = 0xEE;
  std::vector<uint8_t> data;
  GdbConnection* conn = nullptr;
};
inline Recorded g_rec;

inline int32_t RecordTable(const void* table) {
  g_rec.tables.push_back(table);
  return 1;
}
inline int32_t RecordData(const void* data, uint32_t length, GdbConnection* conn) {
  g_rec.haveReply = true;
  g_rec.status = 0;
  g_rec.conn = conn;
  const auto* p = static_cast<const uint8_t*>(data);
  g_rec.data.assign(p, p + length);
  return 1;
}
inline int32_t RecordStatus(uint8_t status, GdbConnection* conn) {
  g_rec.haveReply = true;
  g_rec.status = status;
  g_rec.conn = conn;
  // Drops the bytes of an earlier reply; otherwise a refused command would seem to have answered
  // with them.
  g_rec.data.clear();
  return 1;
}

class ParFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before KwParInit, which registers its command table through the hooks, so a test
    // finds just its own registration. The hooks must be in place first: without them KwParInit
    // returns 0.
    g_rec = Recorded{};
    KwParIdeOps ops{RecordTable, RecordData, RecordStatus};
    KwParSetIdeOps(&ops);
    ASSERT_EQ(KwParInit(), 1u);
  }
  void TearDown() override {
    KwParInit();
    KwParSetIdeOps(nullptr);
  }
};

template <typename T>
T As(const void* p) {
  T v;
  memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace partest
