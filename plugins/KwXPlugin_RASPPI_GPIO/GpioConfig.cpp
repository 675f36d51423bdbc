// "KwXPlugin_GPIO.conf": root KwXPlugin_GPIO, one target (id, model), pin
// elements (IOType, gpio, db, resistor).
#include "GpioConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "KwModuleSupport.h"
#include "kw_crc32.h"
#include "kw_file.h"

namespace {

// GPIO numbers as a bit mask.
constexpr uint64_t Pins(std::initializer_list<int> list) {
  uint64_t mask = 0;
  for (int pin : list) mask |= uint64_t{1} << pin;
  return mask;
}
// Both ends are included: Range(2, 13) sets bits 2 to 13, which is 0x3FFC.
constexpr uint64_t Range(int first, int last) {
  uint64_t mask = 0;
  for (int pin = first; pin <= last; ++pin) mask |= uint64_t{1} << pin;
  return mask;
}

// A board name as the configuration spells it, compared with case, and the mask of GPIO numbers a
// pin element may use on that board.
struct BoardModel {
  const char* name;
  uint64_t pins;
};

constexpr uint64_t kRev2Pins = Pins({2, 3, 4, 7, 8, 9, 10, 11, 14, 15, 17, 18, 22, 23, 24, 25, 27});
constexpr BoardModel kModels[] = {
    {"BRev1", Pins({0, 1, 4, 7, 8, 9, 10, 11, 14, 15, 17, 18, 21, 22, 23, 24, 25})},
    {"ARev2", kRev2Pins},
    {"BRev2", kRev2Pins},
    {"BPlus", Range(2, 27)},
    {"2", Range(2, 13) | Range(16, 27)},
    {"3", Range(2, 13) | Range(16, 27)},
};

constexpr uint8_t kMaxIndex = KW_BOARD_IMAGE_SIZE - 1;

// The one configuration of the plug-in, which Gpio() hands out for reading and writing.
// GpioLoadFile fills the pin list and the CRC; RPIGPIO_LoadConf sets the rest after a successful
// load.
GpioConfig g_config;

// Each text has exactly one %d, because Fail uses it as the format with the code as the only
// argument.
const char* Message(int32_t code) {
  switch (code) {
    case kGpioErrOpen:
    case kGpioErrMemory: return "!! RPIGPIO %d: Failed to load cfg file";
    case kGpioErrTarget: return "!! RPIGPIO %d: no target node defined.";
    case kGpioErrNoId: return "!! RPIGPIO %d: no id defined.";
    case kGpioErrNoModel: return "!! RPIGPIO %d: no model defined.";
    case kGpioErrModel: return "!! RPIGPIO %d: wrong model defined.";
    case kGpioErrNoIoType: return "!! RPIGPIO %d: param with no IOType defined.";
    case kGpioErrIoType: return "!! RPIGPIO %d: param with wrong IOType defined.";
    case kGpioErrNoDb: return "!! RPIGPIO %d: param with no db defined.";
    case kGpioErrDb: return "!! RPIGPIO %d: param with wrong db defined.";
    case kGpioErrNoGpio: return "!! RPIGPIO %d: param with no gpio defined.";
    case kGpioErrGpio: return "!! RPIGPIO %d: param with wrong gpio defined.";
    case kGpioErrResistor: return "!! RPIGPIO %d: param with wrong resistor defined.";
    case kGpioErrConsistency: return "!! RPIGPIO %d: config not consistent.";
    default: return "!! RPIGPIO %d: Failed to load cfg file";
  }
}

// Logs the code, keeps it in lastError and returns it, so a caller can leave with "return
// Fail(...)". A message passed in must also hold one %d.
int32_t Fail(int32_t code, const char* message = nullptr) {
  KwModLog(kKwLogModConfig, message != nullptr ? message : Message(code), static_cast<int>(code));
  g_config.lastError = code;
  return code;
}

// A whole number: decimal, hexadecimal after "0x", octal after a leading 0,
// with nothing after it (so "08" is no number rather than 0).
bool ParseNumber(const char* text, long* value) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not reset it on success, so an older error
  // would otherwise reject a good number.
  errno = 0;
  const long parsed = strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = parsed;
  return true;
}

// An absent attribute and an empty one count as the same.
bool Missing(const pugi::xml_attribute& a) { return a.empty() || a.value()[0] == '\0'; }

// The whole file as text: -702, -703, -704 when it cannot be had.
int32_t ReadFile(const char* path, std::unique_ptr<char, decltype(&free)>* text, size_t* size) {
  const int fd = KwOpenRegularFile(path, O_RDONLY);
  struct stat st {};
  // An empty file is reported like one that cannot be opened.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
    if (fd >= 0) close(fd);
    return kGpioErrOpen;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  text->reset(static_cast<char*>(malloc(length + 1)));
  if (!*text) {
    close(fd);
    return kGpioErrMemory;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, text->get() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the expected length, or a read error, ends the loop; the length check
    // below then turns it into kGpioErrRead.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != length) return kGpioErrRead;
  text->get()[length] = '\0';
  *size = length;
  return 0;
}

// Adds an entry unless its byte is taken for the same direction, its GPIO is
// taken, or an output asks for a pull resistor.
bool AddEntry(const GpioPinEntry& entry) {
  if (entry.ioType == kGpioOutput && entry.resistor != kGpioNoPull) return false;
  // Inputs and outputs index separate tables, so byte 3 may be used once as input and once as
  // output. A GPIO has one direction only: once 17 is taken, a second entry for 17 is refused
  // whatever its byte.
  for (const GpioPinEntry& e : g_config.pins) {
    if (e.index == entry.index && e.ioType == entry.ioType) return false;
    if (e.gpio == entry.gpio) return false;
  }
  g_config.pins.push_back(entry);
  return true;
}

// One pin element; 0 when added or skipped, else the code.
int32_t ReadPin(const pugi::xml_node& pin, uint64_t modelPins) {
  long ioType = 0, gpio = 0, index = 0, resistor = 0;
  const pugi::xml_attribute ioTypeText = pin.attribute("IOType");
  if (Missing(ioTypeText)) return kGpioErrNoIoType;
  if (!ParseNumber(ioTypeText.value(), &ioType) || ioType < 0 || ioType > kGpioOutput) return kGpioErrIoType;
  // Returns before the other attributes are looked at, so an ignored pin may lack gpio and db or
  // hold wrong ones.
  if (ioType == kGpioIgnored) return 0;

  const pugi::xml_attribute gpioText = pin.attribute("gpio");
  if (Missing(gpioText)) return kGpioErrNoGpio;
  // The range test has to stand before the shift, since shifting a 64-bit value by a negative
  // count or by 64 and more is undefined.
  if (!ParseNumber(gpioText.value(), &gpio) || gpio < 0 || gpio > 63 || (modelPins & (uint64_t{1} << gpio)) == 0)
    return kGpioErrGpio;

  const pugi::xml_attribute dbText = pin.attribute("db");
  if (Missing(dbText)) return kGpioErrNoDb;
  // Only the part after the first dot counts: "1.5" gives index 5, and the text before the dot is
  // not checked. A second dot makes the number invalid.
  const char* dot = strchr(dbText.value(), '.');
  if (dot == nullptr || !ParseNumber(dot + 1, &index) || index < 0 || index > kMaxIndex) return kGpioErrDb;

  const pugi::xml_attribute resistorText = pin.attribute("resistor");
  if (!Missing(resistorText)) {
    if (!ParseNumber(resistorText.value(), &resistor) || resistor < -1 || resistor > kGpioPullDown)
      return kGpioErrResistor;
    // -1 is accepted as another way to write "no pull".
    if (resistor < 0) resistor = kGpioNoPull;
  }

  // The range checks above keep all four values small enough for a byte, so the casts lose
  // nothing.
  const GpioPinEntry entry{static_cast<uint8_t>(index), static_cast<uint8_t>(gpio), static_cast<uint8_t>(ioType),
                           static_cast<uint8_t>(resistor)};
  return AddEntry(entry) ? 0 : kGpioErrConsistency;
}

// Turns the pin list into rows addressed directly by image byte: an input with index 3 on GPIO 17
// becomes inputs[3] = {1, 17, resistor}. Clearing first removes the rows of an earlier load and
// leaves 0 in the first field of unused ones. No row is written twice, because AddEntry refused
// duplicates.
void BuildTables() {
  memset(g_config.inputs, 0, sizeof(g_config.inputs));
  memset(g_config.outputs, 0, sizeof(g_config.outputs));
  for (const GpioPinEntry& e : g_config.pins) {
    if (e.ioType == kGpioInput) g_config.inputs[e.index] = GpioPinRow{1, e.gpio, e.resistor};
    if (e.ioType == kGpioOutput) g_config.outputs[e.index] = GpioPinRow{1, e.gpio, 0};
  }
}

}  // namespace

GpioConfig& Gpio() { return g_config; }

// Leaves *pins untouched when the model is unknown.
bool GpioModelPins(const char* model, uint64_t* pins) {
  for (const BoardModel& m : kModels) {
    if (strcmp(m.name, model) == 0) {
      *pins = m.pins;
      return true;
    }
  }
  return false;
}

// Returns 0 or the code of the first error. After an error in a pin element, the entries read
// before it stay in the list, but RPIGPIO_LoadConf then builds no tables from them.
int32_t GpioLoadFile(const char* path) {
  KwModLog(kKwLogModConfig, "** RPIGPIO: Loading configuration file");
  g_config.pins.clear();
  g_config.crc = 0;

  std::unique_ptr<char, decltype(&free)> text(nullptr, free);
  size_t size = 0;
  if (const int32_t code = ReadFile(path, &text, &size)) return Fail(code);
  // Taken over the raw bytes before parsing, so a file that is rejected later still has its CRC
  // recorded.
  g_config.crc = KwCrc32(text.get(), size);

  pugi::xml_document doc;
  if (!doc.load_buffer(text.get(), size)) return Fail(kGpioErrParse, "!! RPIGPIO %d: Failed to parse cfg file");
  const pugi::xpath_node_set targets = doc.select_nodes("/KwXPlugin_GPIO/target");
  // With exactly one target ensured here, the pin query below cannot mix pins of several boards.
  if (targets.size() != 1) return Fail(kGpioErrTarget);
  const pugi::xml_node target = targets.first().node();
  if (Missing(target.attribute("id"))) return Fail(kGpioErrNoId);
  const pugi::xml_attribute model = target.attribute("model");
  if (Missing(model)) return Fail(kGpioErrNoModel);
  uint64_t modelPins = 0;
  if (!GpioModelPins(model.value(), &modelPins)) return Fail(kGpioErrModel);

  for (const pugi::xpath_node& pin : doc.select_nodes("/KwXPlugin_GPIO/target/pin")) {
    if (const int32_t code = ReadPin(pin.node(), modelPins)) return Fail(code);
  }
  return 0;
}

// Loads the configuration and claims the process images for the GPIO side. A faulty file still
// returns 1 and shows only in the log, lastError and configured; 0 means that the state block or
// an image block was not found.
uint32_t RPIGPIO_LoadConf() {
  auto* state = static_cast<KwBoardState*>(KwModDataBlock(KW_DB_MEMORY, KW_BOARD_STATE_BLOCK));
  if (state == nullptr) return 0;
  // While this is 0, PLCsyncIO exchanges the images with the PiFace. Clearing it before the load
  // leaves them to the PiFace when the file is faulty.
  state->gpioActive = 0;
  g_config.lastError = 0;
  g_config.configured = false;

  const std::string path = std::string(KwModWorkingDir()) + kGpioConfFile;
  if (const int32_t code = GpioLoadFile(path.c_str())) {
    KwModLog(kKwLogModError, "!! RPIGPIO - XML configuration loading error %d", static_cast<int>(code));
    return 1;
  }
  g_config.configured = true;
  BuildTables();
  // From here on PLCsyncIO returns at once and no longer touches the images. It is set after
  // BuildTables so that the pin tables are complete by then.
  state->gpioActive = 1;

  g_config.inputImage = static_cast<uint8_t*>(KwModDataBlock(KW_DB_INPUT, KW_BOARD_IMAGE_BLOCK));
  g_config.outputImage = static_cast<uint8_t*>(KwModDataBlock(KW_DB_OUTPUT, KW_BOARD_IMAGE_BLOCK));
  return g_config.inputImage != nullptr && g_config.outputImage != nullptr ? 1 : 0;
}
