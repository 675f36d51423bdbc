/*
 * Turns the XML configuration text into the records of g_kwConfig: settings, runtimes with their
 * tasks, plug-ins and data blocks. KwConfigParse drops the earlier records, parses the text with
 * pugixml and runs one reader per section, stopping at the first that fails. The root attributes
 * come first because later sections fall back on the default RETAIN service found there. Texts are
 * copied into the records, since the pugixml document ends with the call. Malformed numbers give a
 * warning and a value, while missing required attributes and unknown choices mostly refuse the
 * configuration. After a failure the records stay partly filled until they are released.
 */
#include "config/XMLConfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "config/XMLConfigStore.h"
#include "config/XMLConfigValues.h"
#include "kw_text.h"
#include "trace/KwLog.h"

namespace {

// The attribute's value when it is present, also when it is empty.
const char* Present(pugi::xml_node node, const char* name) {
  // pugixml returns an empty string as the value of a missing attribute, so the handle itself is
  // tested to keep "missing" apart from "empty". The returned text belongs to the document and has
  // to be copied if it is to outlive it.
  pugi::xml_attribute a = node.attribute(name);
  return a ? a.value() : nullptr;
}

// The attribute's value when it is present and not empty.
const char* Given(pugi::xml_node node, const char* name) {
  // Treats name="" like a missing attribute, so an empty key leaves the default in force. Readers
  // that must accept an empty text use Present instead.
  const char* v = Present(node, name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// Malformed numbers are never refused: each is read as its form reads it,
// with one warning that names the element, the attribute, its text and the
// value taken, so that a mistake is visible.
void WarnValue(pugi::xml_node node, const char* name, const char* text, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The part about the value is formatted first, into 95 characters at most, and the attribute text
// is cut to 40, so one overlong attribute cannot push the reason out of the log line.
void WarnValue(pugi::xml_node node, const char* name, const char* text, const char* format, ...) {
  char what[96];
  va_list args;
  va_start(args, format);
  vsnprintf(what, sizeof(what), format, args);
  va_end(args);
  KwLog(KW_LOG_XML, "XML: warning: <%s %s=\"%.40s\"> %s", node.name(), name, text, what);
}

// An unsigned number of the attribute `name`, cut to `bits` bits; an empty
// text reads as 0.
uint32_t ReadUnsigned(pugi::xml_node node, const char* name, const char* text, unsigned bits = 32) {
  if (*text == '\0') return 0;
  bool wellFormed = false;
  const uint32_t read = KwXmlReadUnsigned(text, &wellFormed);
  // The test for 32 avoids a shift by the full width of the type, which is undefined. With 16 bits
  // the mask is 0xFFFF, so a read value of 65537 becomes 1.
  const uint32_t value = bits < 32 ? read & ((1u << bits) - 1) : read;
  // A malformed text is reported as such even when its value was also cut, so there is one warning
  // per attribute.
  if (!wellFormed) {
    WarnValue(node, name, text, "is not a well-formed number, read as %u", value);
  } else if (value != read) {
    WarnValue(node, name, text, "does not fit %u bits, read as %u", bits, value);
  }
  return value;
}

int32_t ReadDecimal(pugi::xml_node node, const char* name, const char* text) {
  // Has no branch for an empty text as ReadUnsigned has: its callers take the text from Given, so
  // it holds at least one character.
  bool wellFormed = false;
  const int32_t value = KwXmlReadDecimal(text, &wellFormed);
  if (!wellFormed) WarnValue(node, name, text, "is not a well-formed decimal number, read as %d", value);
  return value;
}

double ReadReal(pugi::xml_node node, const char* name, const char* text) {
  bool wellFormed = false;
  const double value = KwXmlReadReal(text, &wellFormed);
  if (!wellFormed) WarnValue(node, name, text, "is not a well-formed real number, read as %f", value);
  return value;
}

// A hexadecimal mask; a text without hexadecimal digits keeps *out.
void ReadMask(pugi::xml_node node, const char* name, const char* text, uint64_t* out) {
  // On failure *out still holds what the caller put there, and the warning prints that value. The
  // caller therefore has to set *out before the call, as ParseTask does with 0.
  bool wellFormed = false;
  if (!KwXmlReadHexMask(text, out, &wellFormed)) {
    WarnValue(node, name, text, "has no hexadecimal digits, keeping %llX", static_cast<unsigned long long>(*out));
  } else if (!wellFormed) {
    WarnValue(node, name, text, "is not a well-formed hexadecimal mask, read as %llX",
              static_cast<unsigned long long>(*out));
  }
}

// A copy of text into a fixed field of `size` bytes, cut to size - 1 characters.
void CopyField(char* field, size_t size, const char* text) {
  // size must be at least 1, as size - 1 would wrap around for 0. A text of 300 characters in a
  // field of 260 bytes keeps its first 259 and the closing zero.
  size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// Printed sub-trees are indented by four spaces per level, so a deep tree
// prints to a text that grows with the square of its depth. Trees whose text
// would exceed this are refused before they are printed.
constexpr size_t kMaxPrintedText = 1 << 20;

// An upper bound of the printed size of the sub-tree of `node`.
size_t PrintedSizeBound(pugi::xml_node node) {
  // Walks the sub-tree with a loop rather than by recursion, so a very deep document cannot use up
  // the stack before it is refused. depth follows each step down and up, because the indentation
  // counts towards the size.
  size_t total = 0;
  size_t depth = 0;
  pugi::xml_node cur = node;
  // The walk ends once the limit is passed, which also bounds the work on a huge tree. The result
  // is then just some number above the limit, not the bound of the whole tree.
  while (cur && total <= kMaxPrintedText) {
    // Counts an opening and a closing tag, each indented, and six bytes for each character of the
    // value, the length of an escape such as &quot;. For <a b="x"/> at depth 0 this gives 2 * (0 +
    // 1 + 4) + 16 = 26, plus 1 + 6 + 4 = 11 for the attribute, so 37.
    size_t size = 2 * (4 * depth + strlen(cur.name()) + 4) + 6 * strlen(cur.value()) + 16;
    for (pugi::xml_attribute a : cur.attributes()) size += strlen(a.name()) + 6 * strlen(a.value()) + 4;
    total += size;
    if (cur.first_child()) {
      cur = cur.first_child();
      ++depth;
      continue;
    }
    // Climbs until a node has a sibling still to visit. The test against the start node keeps the
    // walk from going on to siblings of the sub-tree being measured.
    while (cur != node && !cur.next_sibling()) {
      cur = cur.parent();
      --depth;
    }
    if (cur == node) break;
    cur = cur.next_sibling();
  }
  return total;
}

// Prints a node with its sub-tree as XML text into *out (left NULL when the
// text is empty); false when the text would be too large.
bool PrintNode(pugi::xml_node node, char** out) {
  // The size is checked before printing, since the stream would otherwise build the whole text in
  // memory first.
  if (PrintedSizeBound(node) > kMaxPrintedText) {
    KwLog(KW_LOG_XML, "XML: <%s> in <%s> is too large to be printed as text (more than %u bytes)", node.name(),
          node.parent().name(), static_cast<unsigned>(kMaxPrintedText));
    return false;
  }
  std::ostringstream stream;
  node.print(stream, "    ", pugi::format_default);
  const std::string text = stream.str();
  // The copy is needed because the string ends with this function. On an empty text *out is not
  // written, so callers pass a field that is already null.
  if (!text.empty()) *out = KwConfigStrdup(text.c_str());
  return true;
}

// Returns a copy that the configuration record owns. The 32 bytes suffice for its use:
// "KWEXEC_AREA" has 11 characters and a 16-bit number at most 5 digits.
char* FormatArea(const char* format, unsigned number) {
  char text[32];
  snprintf(text, sizeof(text), format, number);
  return KwConfigStrdup(text);
}

// ---- root attributes --------------------------------------------------------

bool ReadBoolKey(pugi::xml_node root, const char* name, uint8_t* out, bool writeDefault, uint8_t def) {
  // Returns whether the key was given, not its value. With writeDefault false a missing key leaves
  // *out as it was; with true it is set to def. The caller thus chooses between a fixed default
  // and the value already in the settings.
  const char* v = Given(root, name);
  if (v != nullptr) {
    *out = static_cast<uint8_t>(KwIsTrueText(v));
  } else if (writeDefault) {
    *out = def;
  }
  return v != nullptr;
}

// A decimal key: true when it is given.
bool ReadDecimalKey(pugi::xml_node root, const char* name, int32_t* out, bool writeDefault, int32_t def) {
  const char* v = Given(root, name);
  if (v != nullptr) {
    *out = ReadDecimal(root, name, v);
  } else if (writeDefault) {
    *out = def;
  }
  return v != nullptr;
}

void ReadMaskKey(pugi::xml_node root, const char* name, uint64_t* out) {
  if (const char* v = Given(root, name)) ReadMask(root, name, v, out);
}

bool ReadTextField(pugi::xml_node root, const char* name, char* field, size_t size) {
  // A missing or empty key clears the field and counts as success. A text that does not fit is
  // refused rather than cut: a field of 8 bytes takes 7 characters, and 8 make the whole
  // configuration fail.
  const char* v = Given(root, name);
  if (v == nullptr) {
    field[0] = '\0';
    return true;
  }
  if (strlen(v) >= size) {
    KwLog(KW_LOG_XML, "XML: %s is longer than %u characters", name, static_cast<unsigned>(size - 1));
    return false;
  }
  CopyField(field, size, v);
  return true;
}

// gdbWriteBufSize and gdbReadBufSize: "max" or a number cut to the maximum.
void ReadIdeBufferSize(pugi::xml_node root, const char* name, uint32_t* out) {
  const char* v = Given(root, name);
  if (v == nullptr) return;
  // The limit depends on gdbBufLen, so that key has to be read before this runs. With gdbBufLen
  // 1000 it is (1000 + 3) * 2 = 2006; a given 5000 is cut to 2006, and a missing key leaves the
  // size unchanged.
  uint32_t max = (g_kwConfig.settings.gdbBufLen + 3) * 2;
  if (strcmp(v, "max") == 0) {
    *out = max;
    return;
  }
  *out = ReadUnsigned(root, name, v);
  if (*out > max) {
    KwLog(KW_LOG_XML, "XML: %s %u above (gdbBufLen + 3) * 2, cut to %u", name, *out, max);
    *out = max;
  }
}

// Reads the attributes of the root element into the settings and logs the values in effect. Two
// things make it fail: a scan text that is too long and a gdbBufLen above its maximum. Other
// values are taken as read, with a warning for a malformed number.
int32_t ReadRootAttributes(pugi::xml_node root) {
  KwConfigSettings& s = g_kwConfig.settings;
  // Both fields are cleared when their keys are missing. If the first text is too long, the second
  // is not read at all.
  if (!ReadTextField(root, "kwscan_vendorstr", s.kwscanVendorStr, sizeof(s.kwscanVendorStr)) ||
      !ReadTextField(root, "kwscan_ignoreinterface", s.kwscanIgnoreInterface, sizeof(s.kwscanIgnoreInterface)))
    return KW_CONFIG_BAD_SETTINGS;
  ReadBoolKey(root, "kwscan_disabled", &s.kwscanDisabled, true, 0);

  ReadBoolKey(root, "overtime_check", &s.overtimeCheck, true, 0);
  KwLog(KW_LOG_XML, "XML: overtime check : %i", s.overtimeCheck);
  ReadDecimalKey(root, "overtime_policy", &s.overtimePolicy, false, 0);
  KwLog(KW_LOG_XML, "XML: overtime policy : %i", s.overtimePolicy);
  if (const char* v = Given(root, "overtime_threshold")) s.overtimeThreshold = ReadReal(root, "overtime_threshold", v);
  KwLog(KW_LOG_XML, "XML: overtime threshold : %f", s.overtimeThreshold);
  ReadDecimalKey(root, "overtime_alarmCount", &s.overtimeAlarmCount, false, 0);
  KwLog(KW_LOG_XML, "XML: overtime alarm count : %i", s.overtimeAlarmCount);
  ReadDecimalKey(root, "ext_clk_tmo_factor", &s.extClkTmoFactor, false, 0);
  KwLog(KW_LOG_XML, "XML: ext clock tmo factor : %i", s.extClkTmoFactor);

  ReadMaskKey(root, "realtime_affinity_mask", &s.realtimeAffinityMask);
  KwLog(KW_LOG_XML, "XML: realtime_affinity_mask : %llX", static_cast<unsigned long long>(s.realtimeAffinityMask));
  ReadMaskKey(root, "background_affinity_mask", &s.backgroundAffinityMask);
  KwLog(KW_LOG_XML, "XML: background_affinity_mask : %llX", static_cast<unsigned long long>(s.backgroundAffinityMask));
  ReadDecimalKey(root, "override_cpu_freq_khz", &s.overrideCpuFreqKhz, false, 0);
  KwLog(KW_LOG_XML, "XML: CPU freq Khz ovverride : %i", s.overrideCpuFreqKhz);

  ReadBoolKey(root, "disable_gdb_communication", &s.disableGdbCommunication, false, 0);
  KwLog(KW_LOG_XML, "XML: GDB communication is %s", s.disableGdbCommunication ? "disabled" : "enabled");
  ReadDecimalKey(root, "max_num_gdb_tasks", &s.maxNumGdbTasks, true, 10);
  KwLog(KW_LOG_XML, "XML: max_num_gdb_tasks : %i", s.maxNumGdbTasks);
  ReadDecimalKey(root, "gdb_inactivity_timeout_sec", &s.gdbInactivityTimeoutSec, true, 0);
  KwLog(KW_LOG_XML, "XML: gdb_inactivity_timeout_sec : %i", s.gdbInactivityTimeoutSec);
  ReadBoolKey(root, "gdbFastWriteMemory", &s.gdbFastWriteMemory, true, 0);
  KwLog(KW_LOG_XML, "XML: gdbFastWriteMemory: %i", s.gdbFastWriteMemory);

  // Has to stay ahead of the two buffer sizes below, whose limit is worked out from it. A value
  // above the maximum is refused here, while those two are cut; the maximum itself is accepted,
  // and "max" selects it.
  if (const char* v = Given(root, "gdbBufLen")) {
    const uint32_t len = strcmp(v, "max") == 0 ? KW_CONFIG_GDB_BUF_LEN_MAX : ReadUnsigned(root, "gdbBufLen", v);
    if (len > KW_CONFIG_GDB_BUF_LEN_MAX) {
      KwLog(KW_LOG_XML, "XML: invalid gdbBufLen, max is %u", KW_CONFIG_GDB_BUF_LEN_MAX);
      return KW_CONFIG_BAD_SETTINGS;
    }
    s.gdbBufLen = len;
  }
  KwLog(KW_LOG_XML, "XML: gdbBufLen : %u", s.gdbBufLen);
  ReadIdeBufferSize(root, "gdbWriteBufSize", &s.gdbWriteBufSize);
  KwLog(KW_LOG_XML, "gdbWriteBufSize : %u", s.gdbWriteBufSize);
  ReadIdeBufferSize(root, "gdbReadBufSize", &s.gdbReadBufSize);
  KwLog(KW_LOG_XML, "gdbReadBufSize : %u", s.gdbReadBufSize);

  ReadBoolKey(root, "changeFPUMode", &s.changeFPUMode, true, 1);
  KwLog(KW_LOG_XML, "XML: cnf_changeFPUMode : %i", s.changeFPUMode);
  ReadBoolKey(root, "fullRuntimeCheckOfPointers", &s.fullRuntimeCheckOfPointers, true, 0);
  KwLog(KW_LOG_XML, "XML: fullRuntimeCheckOfPointers : %i", s.fullRuntimeCheckOfPointers);

  if (const char* v = Given(root, "defaultRetainMemoryService")) {
    // The setting owns its text, so the old copy is freed before the new one is stored.
    // KwConfigRetainMemory uses it later for areas without a <RetainMemory> element.
    free(s.defaultRetainMemoryService);
    s.defaultRetainMemoryService = KwConfigStrdup(v);
    KwLog(KW_LOG_XML, "XML: default RETAIN memory service set to %s", s.defaultRetainMemoryService);
  } else {
    KwLog(KW_LOG_XML,
          "XML: default RETAIN memory service not provided: configuration for each RETAIN memory area required");
  }

  if (const char* v = Given(root, "PLCErrorPolicy")) {
    if (strcmp(v, "stopAtTaskEnd") == 0) {
      s.plcErrorPolicy = KW_PLC_ERROR_STOP_AT_TASK_END;
    } else if (strcmp(v, "stopImmediately") == 0) {
      s.plcErrorPolicy = KW_PLC_ERROR_STOP_IMMEDIATELY;
    } else if (strcmp(v, "continue") == 0) {
      s.plcErrorPolicy = KW_PLC_ERROR_CONTINUE;
    } else {
      // Any other text is read as a number, so a policy can also be given by its value. A misspelt
      // name ends up here too and shows as a warning about a malformed number.
      s.plcErrorPolicy = ReadDecimal(root, "PLCErrorPolicy", v);
    }
  }
  KwLog(KW_LOG_XML, "XML: PLC Error Policy : %i", s.plcErrorPolicy);

  // These two keys have no default here: when they are missing, the settings keep their value and
  // nothing is logged.
  if (ReadBoolKey(root, "waitStartAndStopTasks", &s.waitStartAndStopTasks, false, 0))
    KwLog(KW_LOG_XML, "XML: waitStartAndStopTasks : %i", s.waitStartAndStopTasks);
  if (ReadDecimalKey(root, "waitRestartAfterWatchdogSec", &s.waitRestartAfterWatchdogSec, false, 0))
    KwLog(KW_LOG_XML, "XML: cnf_waitRestartAfterWatchdogSec : %i", s.waitRestartAfterWatchdogSec);
  return KW_CONFIG_OK;
}

// ---- runtimes ---------------------------------------------------------------

struct TaskTypeRow {
  // The attribute text, compared exactly and with case.
  const char* text;
  uint32_t type;
  // Used unless the task has a priority attribute of its own.
  int32_t priority;
  const char* message;
};

// The type numbers are tied to kTaskTypeEvent and MayProgramTaskTime below, so renumbering a row
// means changing those as well.
constexpr TaskTypeRow kTaskTypes[] = {
    {"io", 0, 60, "XML: task type = I/O"},           {"cyclic", 1, 36, "XML: task type = CYCLIC"},
    {"async", 2, 30, "XML: task type = ASYNC"},      {"background", 3, 0, "XML: task type = BACKGROUND"},
    {"event", 4, 35, "XML: task type = EVENT"},      {"boot", 5, 1, "XML: task type = BOOT"},
    {"init", 6, 1, "XML: task type = INIT"},         {"worker", 7, 0, "XML: task type = WORKER"},
    {"callback", 8, 0, "XML: task type = CALLBACK"},
};
constexpr uint32_t kTaskTypeEvent = 4;

// Allows io, cyclic, async, background (0 to 3) and worker (7); event, boot, init and callback
// tasks are turned down.
bool MayProgramTaskTime(uint32_t type) { return type <= 3 || type == 7; }

struct TextValue {
  const char* text;
  uint8_t value;
};

// "no" and "false" share 0, the value a task also keeps when its text matches no row.
constexpr TextValue kProcImgTypes[] = {{"no", 0}, {"false", 0}, {"ieo", 1}, {"oie", 2}, {"eoi", 3}};

// Fills one task row and returns 0 or KW_CONFIG_TASK_BAD. name, id and type are required, though
// name and id may be empty: an empty id reads as 0. The order matters in two places: the type has
// to be known before the programmable-time check, and its default priority has to be set before
// the priority attribute can replace it.
int32_t ParseTask(pugi::xml_node el, uint16_t number, TaskDef* task) {
  task->runtimeNumber = number;
  task->asTimed = 0;

  const char* name = Present(el, "name");
  if (name == nullptr) {
    KwLog(KW_LOG_XML, "XML: missing task name");
    return KW_CONFIG_TASK_BAD;
  }
  // A long task name is cut to the field, not refused, so two names that differ only beyond the
  // cut become the same.
  CopyField(task->name, sizeof(task->name), name);
  KwLog(KW_LOG_XML, "XML: task name = %s", task->name);

  const char* id = Present(el, "id");
  if (id == nullptr) {
    KwLog(KW_LOG_XML, "XML: missing task ID");
    return KW_CONFIG_TASK_BAD;
  }
  task->taskId = ReadUnsigned(el, "id", id);
  KwLog(KW_LOG_XML, "XML: task ID = %d", static_cast<int>(task->taskId));

  if (const char* period = Present(el, "period")) {
    task->period = ReadUnsigned(el, "period", period);
    KwLog(KW_LOG_XML, "XML: task period = %d us", static_cast<int>(task->period));
  }

  const char* type = Given(el, "type");
  if (type == nullptr) {
    KwLog(KW_LOG_XML, "XML: task type not defined");
    return KW_CONFIG_TASK_BAD;
  }
  const TaskTypeRow* row = nullptr;
  // The loop runs to the end without a break; the texts in the table differ, so at most one row
  // matches.
  for (const TaskTypeRow& r : kTaskTypes)
    if (strcmp(type, r.text) == 0) row = &r;
  if (row == nullptr) {
    KwLog(KW_LOG_XML, "XML: invalid task type");
    return KW_CONFIG_TASK_BAD;
  }
  task->type = row->type;
  task->priority = row->priority;
  KwLog(KW_LOG_XML, "%s", row->message);
  // An eventid on a task of another type is ignored without a message.
  if (row->type == kTaskTypeEvent) {
    if (const char* ev = Given(el, "eventid")) {
      task->eventId = ReadUnsigned(el, "eventid", ev);
      KwLog(KW_LOG_XML, "XML: task event = %d", static_cast<int>(task->eventId));
    }
  }

  const int taskId = static_cast<int>(task->taskId);
  const char* ptt = Given(el, "programmableTaskTime");
  task->programmableTaskTime = ptt != nullptr ? static_cast<uint8_t>(KwIsTrueText(ptt)) : 0;
  KwLog(KW_LOG_XML, "XML: Programmable task time for %i : %i", taskId, task->programmableTaskTime);
  // Refuses the whole task instead of dropping the flag, which in turn makes the runtime and the
  // configuration fail.
  if (task->programmableTaskTime && !MayProgramTaskTime(task->type)) {
    KwLog(KW_LOG_XML, "XML: Task %i cannot be time programmable", taskId);
    return KW_CONFIG_TASK_BAD;
  }

  // Comes after the type's default: a cyclic task starts with 36, and priority="40" makes it 40.
  // Without the attribute, or with an empty one, 36 stays.
  if (const char* prio = Given(el, "priority")) {
    task->priority = ReadDecimal(el, "priority", prio);
    KwLog(KW_LOG_XML, "XML: Task priority for %i : %i", taskId, task->priority);
  }

  // Set first because ReadMask keeps the old value when the text has no hexadecimal digits; such a
  // mask then counts as 0.
  task->affinityMask = 0;
  if (const char* mask = Given(el, "affinity_mask")) {
    ReadMask(el, "affinity_mask", mask, &task->affinityMask);
    KwLog(KW_LOG_XML, "XML: cpu affinity for %i : %i", taskId, static_cast<int>(task->affinityMask));
  }

  task->procImgType = 0;
  // A non-empty img attribute wins, and procImgType is then not looked at. img only passes on the
  // result of KwIsTrueText, while procImgType can select each value of the table.
  if (const char* img = Given(el, "img")) {
    task->procImgType = static_cast<uint8_t>(KwIsTrueText(img));
  } else if (const char* order = Given(el, "procImgType")) {
    bool known = false;
    for (const TextValue& r : kProcImgTypes) {
      if (strcmp(order, r.text) == 0) {
        task->procImgType = r.value;
        known = true;
      }
    }
    // An unknown text is only logged; the task goes on with type 0.
    if (!known) KwLog(KW_LOG_XML, "XML: Task %i process image type UNKNOWN: %s", taskId, order);
  }
  KwLog(KW_LOG_XML, "XML: Task %i process image type: %i", taskId, task->procImgType);

  if (const char* timed = Given(el, "asTimed")) {
    task->asTimed = static_cast<uint8_t>(KwIsTrueText(timed));
    KwLog(KW_LOG_XML, "XML: Task %i asTimed: %i", taskId, task->asTimed);
  }
  return 0;
}

// A size or address of a memory child; present but empty reads as 0.
void ReadMemoryValue(pugi::xml_node el, const char* name, uint32_t* out, const char* message, unsigned number) {
  // A missing attribute keeps what the row already holds, such as the size of 0x100000 that
  // ParseRuntimes sets. message is used as the format string, so it must take exactly two numbers:
  // the runtime number, then the value.
  const char* v = Present(el, name);
  if (v == nullptr) return;
  *out = ReadUnsigned(el, name, v);
  KwLog(KW_LOG_XML, message, number, *out);
}

// Each child of <memory> is optional and, when missing, leaves its fields alone. Two things fail:
// a <dataret> for which no RETAIN service can be found, and a code size above the maximum. The
// runtime number must already be set, as the log lines print it.
int32_t ParseMemory(pugi::xml_node memory, RuntimeDef* rt) {
  const unsigned n = rt->runtimeNumber;
  if (pugi::xml_node data = memory.child("data")) {
    ReadMemoryValue(data, "size", &rt->dataSize, "XML: %d data size = %08X", n);
    ReadMemoryValue(data, "addr", &rt->dataAddress, "XML: %d data addr = %08X", n);
  }
  if (pugi::xml_node databit = memory.child("databit")) {
    ReadMemoryValue(databit, "size", &rt->bitSize, "XML: %d data bit size = %08X", n);
  }
  if (pugi::xml_node dataret = memory.child("dataret")) {
    ReadMemoryValue(dataret, "size", &rt->retSize, "XML: %d data retain size = %08X", n);
    // Runs for any <dataret>, even one of size 0, so such an element always needs its own service
    // or the default one.
    if (!KwConfigRetainMemory(dataret, &rt->retainService, &rt->retainConfig)) return KW_CONFIG_RUNTIME_BAD;
  }
  if (pugi::xml_node code = memory.child("code")) {
    ReadMemoryValue(code, "size", &rt->codeSize, "XML: %d code size = 0x%08X", n);
    // Checked only when <code> is present. A size equal to the maximum passes.
    if (rt->codeSize > KW_CONFIG_CODE_SIZE_MAX) {
      KwLog(KW_LOG_BASIC, "PLC runtime %d code size = 0x%08X exceeds MAX size supported 0x%08X", n, rt->codeSize,
            KW_CONFIG_CODE_SIZE_MAX);
      return KW_CONFIG_RUNTIME_BAD;
    }
    ReadMemoryValue(code, "addr", &rt->code1Address, "XML: %d code addr = %08X", n);
  }
  if (pugi::xml_node debug = memory.child("debug")) {
    ReadMemoryValue(debug, "size", &rt->debugSize, "XML: %d debug size = %08X", n);
    ReadMemoryValue(debug, "addr", &rt->debugAddress, "XML: %d debug addr = %08X", n);
  }
  if (pugi::xml_node trace = memory.child("trace")) {
    ReadMemoryValue(trace, "size", &rt->traceSize, "XML: %d trace size = %08X", n);
    ReadMemoryValue(trace, "addr", &rt->traceAddress, "XML: %d trace addr = %08X", n);
  }
  return 0;
}

}  // namespace

// Finds the RETAIN service for an area, from its <RetainMemory> child or else from the default
// setting. Returns 1 or 0, not a KW_CONFIG code. *configuration has to be null on entry, since it
// is tested afterwards to see whether a text was printed. The copies belong to the record whose
// fields are passed in, also when 0 is returned after the service was stored.
int32_t KwConfigRetainMemory(pugi::xml_node element, char** service, char** configuration) {
  pugi::xml_node rm = element.child("RetainMemory");
  if (rm) {
    // Once the element exists, a missing or empty service is an error; the default does not step
    // in for it.
    const char* name = Present(rm, "service");
    if (name == nullptr) {
      KwLog(KW_LOG_XML, "!! XML: invalid <RetainMemory> node found: \"service\" attribute is missing!");
      return 0;
    }
    if (*name == '\0') {
      KwLog(KW_LOG_XML, "!! XML: invalid value of \"service\" attribute of <RetainMemory> node!");
      return 0;
    }
    *service = KwConfigStrdup(name);
    // Just the first child node becomes the configuration text; further children are ignored.
    // Without a child the service runs on its own default configuration.
    pugi::xml_node first = rm.first_child();
    if (first && !PrintNode(first, configuration)) return 0;
    if (*configuration != nullptr) {
      KwLog(KW_LOG_XML, "XML: using RETAIN memory service %s and the following configuration: %s", *service,
            *configuration);
    } else {
      KwLog(KW_LOG_XML, "XML: using RETAIN memory service %s and its default configuration", *service);
    }
    return 1;
  }
  const char* def = g_kwConfig.settings.defaultRetainMemoryService;
  if (def != nullptr) {
    KwLog(KW_LOG_XML, "XML: no <RetainMemory> node found: defaulting to RETAIN memory service %s", def);
    *service = KwConfigStrdup(def);
    return 1;
  }
  KwLog(KW_LOG_XML, "!! XML: no <RetainMemory> node found but no default configuration has been provided!");
  return 0;
}

// Fills the row at index, which is the position in the document, while the runtime number comes
// from area; the two may differ. Numbers have to be below the count and unique, so a complete set
// of n runtimes uses 0 to n - 1 exactly once. With two runtimes, areas 1 and 0 are fine and area 2
// is refused. ParseRuntimes must have prepared the rows beforehand.
int32_t KwConfigParseRuntime(pugi::xml_node el, int32_t index) {
  RuntimeDef* rt = &g_kwConfig.runtimes[index];
  const uint32_t count = g_kwConfig.runtimeCount;

  const char* fileName = Present(el, "filename");
  if (fileName == nullptr) {
    KwLog(KW_LOG_XML, "XML: missing runtime implementation DLL (rec %d)", index);
    return KW_CONFIG_RUNTIME_BAD;
  }
  const char* area = Present(el, "area");
  if (area == nullptr) {
    KwLog(KW_LOG_XML, "XML: missing runtime area ID (rec %d)", index);
    return KW_CONFIG_RUNTIME_BAD;
  }
  // Cut to 16 bits before the range check, so an area of 65536 becomes 0 with a warning and may
  // then pass as runtime 0.
  const uint32_t number = ReadUnsigned(el, "area", area, 16);
  if (number >= count) {
    KwLog(KW_LOG_XML, "XML: invalid runtime area ID (%d in rec %d)", static_cast<int>(number), index);
    return KW_CONFIG_RUNTIME_BAD;
  }

  if (const char* bin = Given(el, "binFilename")) {
    // The row already owns a default name, which is freed when a new one of up to 259 characters
    // replaces it. A longer name is logged and the default stays.
    if (strlen(bin) < 260) {
      free(rt->codeFileName);
      rt->codeFileName = KwConfigStrdup(bin);
    } else {
      KwLog(KW_LOG_XML, "XML: binFilename of rec %d has 260 characters or more, using %s", index, rt->codeFileName);
    }
  }

  // The loop also visits this row and those not parsed yet. They do not match because they still
  // hold KW_CONFIG_NO_RUNTIME_NUMBER, so the number may be stored in the row only after the loop.
  for (uint32_t i = 0; i < count; ++i) {
    if (g_kwConfig.runtimes[i].runtimeNumber == number) {
      KwLog(KW_LOG_XML, "XML: overlapping runtime area definition (%d in rec %d)", static_cast<int>(number), index);
      return KW_CONFIG_RUNTIME_BAD;
    }
  }

  rt->fileName = KwConfigStrdup(fileName);
  rt->runtimeNumber = static_cast<uint16_t>(number);
  const int n = static_cast<int>(number);
  KwLog(KW_LOG_XML, "XML: runtime %d implemented in %s", n, rt->fileName);

  if (const char* prefix = Given(el, "DLLPrefix")) rt->dllPrefix = KwConfigStrdup(prefix);
  const char* targetId = Present(el, "targetId");
  // An empty targetId is kept as an empty text; only a missing one gets the default, KWEXEC_AREA1
  // for runtime 1. targetComm follows the same rule.
  rt->targetId = targetId != nullptr ? KwConfigStrdup(targetId) : FormatArea("KWEXEC_AREA%i", number);
  const char* targetComm = Present(el, "targetComm");
  rt->targetComm = targetComm != nullptr ? KwConfigStrdup(targetComm) : FormatArea("KWEXEC_AREA%i", number);

  const char* source = Given(el, "sourceCodeDownload");
  rt->sourceCodeDownload = source != nullptr ? static_cast<uint8_t>(KwIsTrueText(source)) : 0;
  KwLog(KW_LOG_XML, "XML: source code download for RT %d : %i", n, rt->sourceCodeDownload);
  const char* debug = Given(el, "debugSymbolsDownload");
  rt->debugSymbolsDownload = debug != nullptr ? static_cast<uint8_t>(KwIsTrueText(debug)) : 0;
  KwLog(KW_LOG_XML, "XML: debug symbols download for RT %d : %i", n, rt->debugSymbolsDownload);
  if (const char* secondary = Present(el, "secondaryCode")) rt->secondaryCodeFileName = KwConfigStrdup(secondary);

  if (pugi::xml_node memory = el.child("memory")) {
    if (int32_t r = ParseMemory(memory, rt)) return r;
  } else {
    KwLog(KW_LOG_XML, "XML: no memory section for RT %d", n);
  }

  pugi::xpath_node_set tasksSets = el.select_nodes("tasks");
  // A runtime needs a <tasks> element, though it may be empty: without one it is refused, with an
  // empty one it simply has no tasks. If there are several, the first is used.
  if (tasksSets.empty()) return KW_CONFIG_RUNTIME_BAD;
  pugi::xpath_node_set tasks = tasksSets.first().node().select_nodes("task");
  if (tasks.empty()) {
    KwLog(KW_LOG_XML, "XML: no tasks section for %d", n);
  } else {
    rt->tasks = static_cast<TaskDef*>(KwConfigCalloc(tasks.size(), sizeof(TaskDef)));
    // Set before the rows are parsed, so the array and its count match even when a task in the
    // middle fails.
    rt->taskCount = static_cast<uint32_t>(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
      if (int32_t r = ParseTask(tasks[i].node(), rt->runtimeNumber, &rt->tasks[i])) return r;
    }
  }

  // Without a <compiler> child, pugixml gives a null node whose attributes are all missing, so no
  // separate test is needed.
  if (const char* cmd = Given(el.child("compiler"), "commandline")) {
    rt->compilerCommandLine = KwConfigStrdup(cmd);
    KwLog(KW_LOG_XML, "XML: %d compiler command line %s", n, rt->compilerCommandLine);
  }

  // The element wins over the attribute of the same name and is printed whole, with its own
  // <params> tag. Plug-ins differ in both points: the attribute wins there, and the first child is
  // printed.
  if (pugi::xml_node params = el.child("params")) {
    if (!PrintNode(params, &rt->params)) return KW_CONFIG_RUNTIME_BAD;
  } else if (const char* params = Present(el, "params")) {
    rt->params = KwConfigStrdup(params);
  }
  if (rt->params != nullptr) KwLog(KW_LOG_XML, "XML: runtime %d params %s", n, rt->params);
  return 0;
}

namespace {

int32_t ParseRuntimes(pugi::xml_node root, const char* prefix) {
  pugi::xpath_node_set set = root.select_nodes("/*/runtimes/runtime");
  if (set.empty()) {
    KwLog(KW_LOG_XML, "XML: no runtimes defined");
    return KW_CONFIG_BAD_SETTINGS;
  }
  const uint32_t n = static_cast<uint32_t>(set.size());
  g_kwConfig.runtimes = static_cast<RuntimeDef*>(KwConfigCalloc(n, sizeof(RuntimeDef)));
  g_kwConfig.runtimeCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    RuntimeDef& rt = g_kwConfig.runtimes[i];
    rt.runtimeNumber = KW_CONFIG_NO_RUNTIME_NUMBER;
    // The three default names are made from the position in the document, not from the area
    // number, which is not known yet.
    rt.codeFileName = KwMakeRuntimeFileName("PlcCode%d.bin", static_cast<int32_t>(i), prefix);
    rt.faultMarkerName = KwMakeRuntimeFileName("PlcCode%d.flt", static_cast<int32_t>(i), prefix);
    rt.retainImageName = KwMakeRuntimeFileName("RetainMemoryImage%d.bin", static_cast<int32_t>(i), prefix);
    if (rt.codeFileName == nullptr || rt.faultMarkerName == nullptr || rt.retainImageName == nullptr)
      KwConfigOutOfMemory();
    // Defaults of 1 MiB for data and code, in force unless <memory> gives a size. The other areas
    // stay at the zero of the fresh array.
    rt.dataSize = 0x100000;
    rt.codeSize = 0x100000;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The exact code, of a bad task or a bad runtime, is replaced by a single one for the caller;
    // the log tells which it was.
    if (KwConfigParseRuntime(set[i].node(), static_cast<int32_t>(i)) != 0) return KW_CONFIG_BAD_RUNTIME;
  }
  return KW_CONFIG_OK;
}

constexpr char kOscillaOld[] = "KwXPluginOscilla.so";
constexpr char kOscillaNew[] = "KwXPlugin_Oscilla.so";
// Includes the closing zero, so a rewritten name may have 131 characters. The new file name takes
// 20 of them, which leaves 111 for the directory.
constexpr size_t kPluginNameField = 132;

// The plug-in file name after the oscilloscope rewrite; NULL when the
// rewritten name does not fit its field.
char* PluginFileName(const char* fileName) {
  // Everything from the match onwards is replaced, including any ending after it:
  // "lib/KwXPluginOscilla.so.1" becomes "lib/KwXPlugin_Oscilla.so". Names without a match are
  // copied unchanged, and the length limit does not apply to them.
  const char* hit = strstr(fileName, kOscillaOld);
  if (hit == nullptr) return KwConfigStrdup(fileName);
  std::string name(fileName, static_cast<size_t>(hit - fileName));
  name += kOscillaNew;
  if (name.size() >= kPluginNameField) {
    KwLog(KW_LOG_XML, "XML: plugin file name %s is longer than %u characters", name.c_str(),
          static_cast<unsigned>(kPluginNameField - 1));
    return nullptr;
  }
  return KwConfigStrdup(name.c_str());
}

// Counts the plug-ins with a filename first to size the array, then fills it. Both passes must use
// the same test, or the rows would not match the array: an empty filename counts, a missing one is
// skipped. Having no plug-ins is not an error.
int32_t ParsePlugins(pugi::xml_node root) {
  pugi::xpath_node_set set = root.select_nodes("/*/plugins/plugin");
  uint32_t m = 0;
  for (const pugi::xpath_node& x : set)
    if (x.node().attribute("filename")) ++m;
  if (m == 0) return KW_CONFIG_OK;
  g_kwConfig.plugins = static_cast<PluginDef*>(KwConfigCalloc(m, sizeof(PluginDef)));
  for (const pugi::xpath_node& x : set) {
    pugi::xml_node el = x.node();
    const char* fileName = Present(el, "filename");
    if (fileName == nullptr) continue;
    PluginDef& p = g_kwConfig.plugins[g_kwConfig.pluginCount];
    p.fileName = PluginFileName(fileName);
    if (p.fileName == nullptr) return KW_CONFIG_BAD_SETTINGS;
    // Raised once the file name is stored, so a row whose name was refused is not counted, while
    // one that fails later in its parameters is.
    ++g_kwConfig.pluginCount;
    if (const char* prefix = Given(el, "DLLPrefix")) p.dllPrefix = KwConfigStrdup(prefix);
    // The attribute goes before a child element, of which only the first is printed. An empty
    // attribute counts as missing, so the child is then used.
    const char* params = Given(el, "params");
    if (params != nullptr) {
      p.params = KwConfigStrdup(params);
    } else if (pugi::xml_node first = el.first_child()) {
      if (!PrintNode(first, &p.params)) return KW_CONFIG_BAD_SETTINGS;
    }
    // Parameters printed from a child element are not written to the log, only those from the
    // attribute.
    if (params != nullptr) {
      KwLog(KW_LOG_XML, "XML: plugin %s (%s)", p.fileName, p.params);
    } else {
      KwLog(KW_LOG_XML, "XML: plugin %s", p.fileName);
    }
  }
  return KW_CONFIG_OK;
}

// A yes/no attribute: 1 or 0, logged with its message; -1 for any other
// text, after the message of the invalid value.
int ReadYesNo(const char* text, const char* invalid, const char* yesMessage, const char* noMessage) {
  // Compares exactly: "Yes", "true" and an empty text all give -1, which makes ParseDataBlock
  // refuse the block.
  int yes = strcmp(text, "yes") == 0 ? 1 : strcmp(text, "no") == 0 ? 0 : -1;
  KwLog(KW_LOG_XML, "%s", yes < 0 ? invalid : yes ? yesMessage : noMessage);
  return yes;
}

// An attribute text, the value it stands for and the line that logs it.
struct ChoiceRow {
  const char* text;
  uint16_t value;
  const char* message;
};

// The row of a table of attribute texts whose text is `text`; NULL after the
// message of the invalid value.
template <size_t N>
const ChoiceRow* ReadChoice(const char* text, const ChoiceRow (&rows)[N], const char* invalid) {
  // The first matching row is returned as a pointer into the static table, so it stays valid. The
  // table size is taken from the array type, so rows can be added without changing a count.
  for (const ChoiceRow& row : rows) {
    if (strcmp(text, row.text) == 0) {
      KwLog(KW_LOG_XML, "%s", row.message);
      return &row;
    }
  }
  KwLog(KW_LOG_XML, "%s", invalid);
  return nullptr;
}

// The attribute text for a memory block is "memo"; "memory" is refused although the log lines use
// that word.
constexpr ChoiceRow kDbTypes[] = {
    {"input", KW_DB_INPUT, "XML: DB type = input"},
    {"output", KW_DB_OUTPUT, "XML: DB type = output"},
    {"memo", KW_DB_MEMORY, "XML: DB type = memory"},
    {"handle", KW_DB_HANDLE, "XML: DB type = handle"},
};

constexpr ChoiceRow kDbAccess[] = {
    {"rw", KW_DB_ACCESS_RW, "XML: DB access = rw"},
    {"r", KW_DB_ACCESS_READ, "XML: DB access = r"},
    {"w", KW_DB_ACCESS_WRITE, "XML: DB access = w"},
};

// A required unsigned attribute of a <db>, cut to `bits` bits; empty reads as 0.
bool ReadRequired(pugi::xml_node el, const char* name, const char* missing, unsigned bits, uint32_t* out) {
  // Fails only when the attribute is missing. A malformed or oversized number passes with a
  // warning from ReadUnsigned, and *out is written only on success.
  const char* v = Present(el, name);
  if (v == nullptr) {
    KwLog(KW_LOG_XML, "%s", missing);
    return false;
  }
  *out = ReadUnsigned(el, name, v, bits);
  return true;
}

// Fills one data-block row, which starts zeroed, so options that are left out stay 0 or "no". id,
// elems, datasize and type are required. The type is read before retain because the RETAIN flag is
// added to the same field and a handle block has to be recognised by then.
bool ParseDataBlock(pugi::xml_node el, DataBlockDef* db) {
  uint32_t id = 0, datasize = 0;
  if (!ReadRequired(el, "id", "XML: missing db ID (id)", 16, &id)) return false;
  db->id = static_cast<uint16_t>(id);
  KwLog(KW_LOG_XML, "XML: DB ID = %d", db->id);
  if (!ReadRequired(el, "elems", "XML: missing DB number of elements (elems)", 32, &db->elems)) return false;
  KwLog(KW_LOG_XML, "XML: DB num elements = %d", static_cast<int>(db->elems));
  if (!ReadRequired(el, "datasize", "XML: missing DB datasize (datasize))", 16, &datasize)) return false;
  db->datasize = static_cast<uint16_t>(datasize);
  KwLog(KW_LOG_XML, "XML: DB data size = %d", db->datasize);

  const char* v = nullptr;
  if ((v = Present(el, "img")) == nullptr) {
    KwLog(KW_LOG_XML, "XML: DB image (img) not defined, defaulting to NO");
  } else {
    // An img that is present but empty is an invalid value, unlike a missing one, which means no.
    int yes = ReadYesNo(v, "XML: invalid DB image (yes/no)", "XML: DB image = yes", "XML: DB image = no");
    if (yes < 0) return false;
    db->img = static_cast<uint8_t>(yes);
  }

  if ((v = Present(el, "type")) == nullptr) {
    KwLog(KW_LOG_XML, "XML: DB type not defined (type)");
    return false;
  }
  const ChoiceRow* type = ReadChoice(v, kDbTypes, "XML: invalid DB type (input/output/memory/handle)");
  if (type == nullptr) return false;
  db->type = static_cast<uint8_t>(type->value);

  if ((v = Present(el, "retain")) == nullptr) {
    KwLog(KW_LOG_XML, "XML: DB retentivity (retain) not specified, defaulting to NO");
  } else {
    int yes =
        ReadYesNo(v, "XML: invalid DB retentivity (yes/no)", "XML: DB retentivity = yes", "XML: DB retentivity = no");
    if (yes < 0) return false;
    if (yes) {
      // A handle block holds no data of its own to keep.
      if (db->type == KW_DB_HANDLE) {
        KwLog(KW_LOG_XML, "XML: a DB of type handle cannot be RETAIN (DB %d)", db->id);
        return false;
      }
      // Adds the flag to the type stored above, so from here on db->type no longer equals a plain
      // KW_DB value for such a block.
      db->type |= KW_DB_RETAIN;
      // Looks for <RetainMemory> directly below this <db>. Without it and without a default
      // service, the block is refused.
      if (!KwConfigRetainMemory(el, &db->retainService, &db->retainConfig)) return false;
    }
  }

  if ((v = Present(el, "access")) == nullptr) {
    db->access = KW_DB_ACCESS_RW;
    KwLog(KW_LOG_XML, "XML: DB access (access) not defined, defaulting to rw");
  } else {
    const ChoiceRow* access = ReadChoice(v, kDbAccess, "XML: invalid DB access (rw/r/w)");
    if (access == nullptr) return false;
    db->access = access->value;
  }

  v = Present(el, "resetOnRestart");
  // The old name is looked at only when the new one is missing; if both are given, resetOnRestart
  // decides and no notice is logged.
  if (v == nullptr && (v = Present(el, "resetOnColdRestart")) != nullptr)
    KwLog(KW_LOG_BASIC, "XML: resetOnColdRestart is DEPRECATED, please use resetOnRestart");
  if (v == nullptr) {
    KwLog(KW_LOG_XML, "XML: DB resetOnRestart not specified, defaulting to NO");
  } else {
    int yes = ReadYesNo(v, "XML: invalid DB resetOnRestart (yes/no)", "XML: DB resetOnRestart = yes",
                        "XML: DB resetOnRestart = no");
    if (yes < 0) return false;
    db->resetOnRestart = static_cast<uint8_t>(yes);
  }

  if ((v = Present(el, "flags")) != nullptr) {
    // Only the low 8 bits are kept: a read value of 511 becomes 255, with a warning.
    db->flags = static_cast<uint8_t>(ReadUnsigned(el, "flags", v, 8));
    KwLog(KW_LOG_XML, "XML: fixed DB flags = %02x", db->flags);
  }

  // More lenient than the other yes/no attributes: "yes" and "true" give 1, and any other text
  // gives 0 without an error.
  if ((v = Present(el, "codeBlock")) != nullptr)
    db->codeBlock = strcmp(v, "yes") == 0 || strcmp(v, "true") == 0 ? 1 : 0;
  KwLog(KW_LOG_XML, "XML: DB codeBlock = %i", db->codeBlock);
  return true;
}

// Data blocks are optional. The area address comes from the first <datablocks> element alone,
// while the blocks are gathered from all of them, in document order.
int32_t ParseDataBlocks(pugi::xml_node root) {
  pugi::xpath_node_set areas = root.select_nodes("/*/datablocks");
  if (!areas.empty()) {
    pugi::xml_node first = areas.first().node();
    if (const char* addr = Given(first, "addr")) g_kwConfig.dataBlockAreaAddress = ReadUnsigned(first, "addr", addr);
  }
  pugi::xpath_node_set set = root.select_nodes("/*/datablocks/db");
  if (set.empty()) return KW_CONFIG_OK;
  g_kwConfig.dataBlocks = static_cast<DataBlockDef*>(KwConfigCalloc(set.size(), sizeof(DataBlockDef)));
  for (const pugi::xpath_node& x : set) {
    // The row counts as soon as it is started, so that KwConfigFree releases
    // the RETAIN texts of a row that failed half way.
    DataBlockDef* db = &g_kwConfig.dataBlocks[g_kwConfig.dataBlockCount++];
    if (!ParseDataBlock(x.node(), db)) return KW_CONFIG_BAD_SETTINGS;
  }
  return KW_CONFIG_OK;
}

}  // namespace

// Entry point for a configuration text; returns KW_CONFIG_OK or the code of the first section that
// failed. The text is only read, so the caller keeps it. block may be null and is used just for
// the file-name prefix, which is then empty.
int32_t KwConfigParse(const char* text, const HostInitBlock* block) {
  if (text == nullptr) return KW_CONFIG_XML_SYNTAX;
  // Has to come before the readers: they allocate new arrays and count rows upwards from the
  // current plug-in and data-block counts, so old rows would be mixed with new ones.
  KwConfigReleaseRecords();

  char prefix[260] = "";
  if (block != nullptr) CopyField(prefix, sizeof(prefix), block->filePrefix);

  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(text, strlen(text), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    // The offset is the byte position in the text at which the parser stopped, which helps to find
    // the mistake.
    KwLog(KW_LOG_XML, "XML: %s at offset %d", parsed.description(), static_cast<int>(parsed.offset));
    return KW_CONFIG_XML_SYNTAX;
  }
  pugi::xml_node root = doc.document_element();
  if (!root) {
    KwLog(KW_LOG_XML, "XML: no root element");
    return KW_CONFIG_XML_SYNTAX;
  }

  // The settings must be complete before the runtimes and data blocks are read, as both may fall
  // back on defaultRetainMemoryService. A failure returns at once and leaves the later sections
  // unread.
  if (int32_t r = ReadRootAttributes(root)) return r;
  if (int32_t r = ParseRuntimes(root, prefix)) return r;
  if (int32_t r = ParsePlugins(root)) return r;
  return ParseDataBlocks(root);
}
