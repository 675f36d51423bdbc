// A trace area of the test's own name, created through the start-up step
// and removed again (segment deleted) after the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "trace/KwLog.h"
#include "trace/TraceArea.h"

// Gives each test a trace area of its own and takes it down afterwards. SetUp picks a name and
// clears the init block, Start fills the block and runs the start-up step, and the test then reads
// lines back through ReadAll or looks at the shared header. Lines printed to the console go to a
// list shared by the tests.
class TraceAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's
    // segment.
    name_ = std::string("kwt_") + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name_ = name_.substr(0, 90);
    memset(&block_, 0, sizeof(block_));
    Printed().clear();
  }
  // The print hook and the sink go first, so nothing is delivered while the area is taken down.
  void TearDown() override {
    KwXFcnPrintLog = nullptr;
    KwLogSetSink(nullptr);
    TraceAreaDestroy();
    KwTraceStartup(nullptr);
  }
  // Creates the area through KwXInit's trace step.
  void Start(uint32_t records, uint32_t traceMask = 0xFFFFFFFF, uint32_t consoleMask = 0, bool msStamps = false) {
    block_.traceRecords = records;
    block_.traceMask = traceMask;
    block_.traceEnabled = 1;
    block_.traceMsTimeStamps = msStamps ? 1 : 0;
    block_.consoleMask = consoleMask;
    snprintf(block_.traceAreaName, sizeof(block_.traceAreaName), "%s", name_.c_str());
    snprintf(block_.workingDir, sizeof(block_.workingDir), "%s", "/tmp/");
    KwTraceStartup(&block_);
    KwXFcnPrintLog = &Print;
  }
  // Static because Print is installed as a plain function pointer; SetUp therefore has to empty
  // it.
  static std::vector<std::string>& Printed() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Print(const char* line) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    Printed().push_back(line);
  }
  // Every unread line with the host export.
  std::vector<std::string> ReadAll(uint32_t mask = 0xFFFFFFFF) {
    std::vector<std::string> lines;
    char text[256];
    while (KwXGetTraceLine(mask, text, nullptr, nullptr, nullptr)) lines.push_back(text);
    return lines;
  }
  // Null when no area is handed out.
  TraceAreaHeader* Header() {
    void *h = nullptr, *r = nullptr;
    KwGetTraceArea(&h, &r);
    return static_cast<TraceAreaHeader*>(h);
  }

  std::string name_;
  HostInitBlock block_;
};
