// Reads configuration texts with the log captured, and puts every setting
// back to its default afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/XMLConfig.h"
#include "trace/KwLog.h"

struct LoggedLine {
  uint32_t level;
  std::string text;
};

// The list is a function-local static rather than a fixture member because the sink lambda in
// SetUp captures nothing and so has no fixture to write to.
inline std::vector<LoggedLine>& CapturedLog() {
  static std::vector<LoggedLine> lines;
  return lines;
}

// One runtime with one I/O task: the smallest document that reads.
inline const char* kOneRuntime =
    "<runtimes><runtime area=\"0\" filename=\"rt.so\"><memory><debug size=\"0x1000\"/></memory>"
    "<tasks><task name=\"io\" id=\"1\" type=\"io\" period=\"1000\"/></tasks></runtime></runtimes>";

// Both parts are pasted in unescaped, so the caller supplies the quotes: Doc("a='1'") gives
// <config a='1'> around kOneRuntime.
inline std::string Doc(const std::string& rootAttributes, const std::string& body = kOneRuntime) {
  return "<config " + rootAttributes + ">" + body + "</config>";
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KwConfigRestoreDefaults();
    CapturedLog().clear();
    KwLogSetSink([](uint32_t level, const char* text) { CapturedLog().push_back({level, text}); });
    memset(&block_, 0, sizeof(block_));
  }
  void TearDown() override {
    // Detaching the sink first keeps anything logged during the restore out of the captured lines.
    KwLogSetSink(nullptr);
    KwConfigRestoreDefaults();
  }

  // Clearing the log first limits the queries below to the latest call. Settings and block_ are
  // not reset, so a test that parses several texts restores the defaults itself where that
  // matters.
  int32_t Parse(const std::string& text) {
    CapturedLog().clear();
    return KwConfigParse(text.c_str(), &block_);
  }

  bool Logged(const std::string& text) const {
    const auto& log = CapturedLog();
    return std::any_of(log.begin(), log.end(), [&](const LoggedLine& l) { return l.text == text; });
  }
  // rfind with position 0 can only match at the very beginning, which makes this a prefix test.
  bool LoggedStart(const std::string& start) const {
    const auto& log = CapturedLog();
    return std::any_of(log.begin(), log.end(), [&](const LoggedLine& l) { return l.text.rfind(start, 0) == 0; });
  }
  // Gives the level of the first line equal to the text, or 0 when there is none.
  uint32_t LevelOf(const std::string& text) const {
    for (const LoggedLine& l : CapturedLog())
      if (l.text == text) return l.level;
    return 0;
  }
  std::string LogText() const {
    std::string all;
    for (const LoggedLine& l : CapturedLog()) all += l.text + "\n";
    return all;
  }

  HostInitBlock block_;
};
