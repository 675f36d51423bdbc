/*
 * Prints the records of a named trace area to a terminal as they arrive, or saves them to a file
 * in one go. Run checks for root, lets ParseCommandLine fill a Settings object, then hands it to a
 * Tool. In save mode Run attaches the reader itself and calls Save once; otherwise Interactive
 * loops, giving waiting keys to HandleKey and calling Poll when there are none. Poll attaches,
 * waits for a live writer, drains records and disconnects when the writer goes. Key commands
 * change the same Settings and reader filters that Poll uses on its next pass.
 */
#include "trace_print_tool.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_trace_area.h"

namespace tracetool {

namespace {

const char kUsage[] =
    "\nUsage:\n\n  HyTracePrint [<options>] <trace area name>\n\n  Options:\n\n"
    "\t    -m <mask> : starting log mask  (default=FFFFFFFF)\n"
    "\t    -sr <n>   : starting log record (default=last printed)\n"
    "\t    -t 0|1    : print/don't print time (default=1, print)\n"
    "\t    -T 0|1    : print/don't print absolute time (default=0, don't print)\n"
    "\t    -c 0|1    : print/don't print trace code (default=1, print)\n"
    "\t    -i 0|1    : print/don't print call ID (default=0, don't print)\n"
    "\t    -f filename  : save directly to file\n"
    "\t    -fs filename : save directly to file with no log\n";

const char kHelp[] =
    "\nCommands:\n\n  p          : pause printing\n  m <mask>   : set log mask\n  s <fname>  : save trace to file\n"
    "  t          : toggle trace time printing\n  T          : toggle trace absolute time printing\n"
    "  c          : toggle trace code printing\n  i          : toggle call ID printing\n"
    "  x          : reset trace data\n\n  fa <ID>    : add caller ID filter\n"
    "  fr <ID>    : remove caller ID filter (by ID)\n  fd <index> : remove caller ID filter (by index)\n"
    "  fl         : list caller ID filters\n  fx         : remove all caller ID filters\n"
    "  fs         : disable caller ID filters\n\n  ra <ID>    : add raw data filter\n"
    "  rd <index> : remove raw data filter (by index)\n  rl         : list raw data filters\n"
    "  rx         : remove all raw data filters\n  rs         : disable raw data filters\n\n"
    "  q          : exit program\n\n\nRAW MESSAGES STRUCTURE:\n"
    "- CANRX/CANTX    id1 id2 len rtr  d1 d2 d3 d4 d5 d6 d7 d8\n\n\nError codes:\n\n   0         : OK\n"
    "-100         : SAVE_ERR_CANT_GET_RECORDS\n-101         : SAVE_ERR_INVALID_FILE\n"
    "-102         : SAVE_ERR_CANT_OPEN_FILE";

void PrintBanner() {
  printf("\nHYTRACEPRINT v2.1.0 (%s version) - Trace output for NORVIK apps.\n", "ANSI");
  printf("(Build: %s %s)\n", __DATE__, __TIME__);
}

// Parses the leading number and ignores what follows it, so "12 abc" in base 10 gives 12. Text
// with no digits at the start returns false and leaves *value untouched.
bool ParseUnsigned(const char* text, int base, uint32_t* value) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  if (end == text) return false;
  *value = uint32_t(v);
  return true;
}

// Decimal, or hexadecimal after "0x".
bool ParseNumber(const char* text, uint32_t* value) {
  while (*text == ' ') ++text;
  // The prefix is skipped by hand, so "0x1F" gives 31 while a lone "0x" leaves an empty string and
  // fails. A leading zero does not mean octal: "010" gives 10.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseUnsigned(text + 2, 16, value);
  return ParseUnsigned(text, 10, value);
}

// Area names pass through here, so their letter case on the command line or at the prompt makes no
// difference. The cast to unsigned char is needed because toupper is undefined for negative char
// values.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- terminal and keys -------------------------------------------------------

termios g_savedTerminal;
// True only while the terminal holds the changed settings, which is also when g_savedTerminal has
// valid contents to put back.
bool g_terminalChanged = false;

void RestoreTerminal() {
  if (g_terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  g_terminalChanged = false;
}

// Restores the terminal on a fatal signal, since the shell would otherwise inherit non-canonical
// input. It keeps to tcsetattr and _exit, which may be called from a signal handler; stdio calls
// may not. The status follows the shell convention, so SIGINT (2) gives 130.
void OnSignal(int sig) {
  if (g_terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  _exit(128 + sig);
}

// Non-canonical input, one character at a time; echo stays on.
void RawTerminal() {
  // Fails when standard input is a pipe or file. Nothing is changed then, and the signals keep the
  // handling they had.
  if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
  termios t = g_savedTerminal;
  // Typed line ends echo as line ends, not as "^J".
  t.c_lflag &= ~tcflag_t(ICANON | ECHOCTL);
  // One byte is enough for read to return, with no timeout, so a key acts without Enter and
  // ReadKey blocks until one comes.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_terminalChanged = true;
  // The handlers are installed after the settings are saved, so OnSignal cannot restore from an
  // unfilled structure.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

// Holds the state of one session. It keeps a reference to the caller's Settings, which must
// outlive it, and works on the reader returned by TraceGlobalReader.
class Tool {
 public:
  explicit Tool(Settings& s) : s_(s) {}

  int Save();
  int Interactive();

 private:
  bool KeyWaiting();
  int ReadKey();  // -1 at the end of input
  std::string ReadLine();
  void Pause();
  void PrintColumnHeader();
  void PrintRecord(const char* text, uint32_t time, uint32_t level, uint32_t source);
  void Poll();
  void HandleKey(int key);
  void CallerFilterKey(int key);
  void RawFilterKey(int key);
  void RawFilterDialog();
  void Disconnect(uint32_t pid);

  Settings& s_;
  TraceReader& reader_ = TraceGlobalReader();
  // Set once by ReadKey at end of input and never cleared; from then on KeyWaiting reports no key
  // and every prompt returns at once.
  bool inputEnded_ = false;
  // The area is attached and its version was accepted. It can stay true for many passes while no
  // live writer is found.
  bool attached_ = false;
  // A live writer was found and announced, and pid_ holds its process id. This is set only while
  // attached_ is true, and Disconnect clears both.
  bool connected_ = false;
  uint32_t pid_ = 0;
  // The last rejected version that was reported, or 0 for none. Poll compares against it to avoid
  // repeating the message every pass.
  int32_t badVersion_ = 0;
};

bool Tool::KeyWaiting() {
  if (inputEnded_) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // The zero timeout makes this a pure check that never blocks. Hang-up and error count as a
  // waiting key, so that ReadKey gets called, sees the end of input and records it.
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int Tool::ReadKey() {
  // Prompts often end without a newline and would stay in the stdout buffer while read blocks.
  fflush(stdout);
  if (inputEnded_) return -1;
  unsigned char c;
  for (;;) {
    // Reads the descriptor directly rather than through stdin: bytes held in a stdio buffer would
    // be invisible to the poll call in KeyWaiting.
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    // Without input the tool goes on printing; only a signal ends it.
    inputEnded_ = true;
    return -1;
  }
}

std::string Tool::ReadLine() {
  std::string line;
  for (;;) {
    int c = ReadKey();
    if (c < 0 || c == '\n') break;
    // Characters past 1024 are still consumed up to the line end, so the rest of an overlong line
    // is not taken as key commands.
    if (c != '\r' && line.size() < 1024) line += char(c);
  }
  return line;
}

void Tool::Pause() {
  printf("\nTrace paused, press any key to restart");
  ReadKey();
  printf("\nTrace is now active..\n");
}

// The titles follow the same settings, order and widths as PrintRecord; "Time" is padded to 10
// characters to match its %10u. A change to a column has to be made in both methods.
void Tool::PrintColumnHeader() {
  if (s_.relativeTime)
    printf("      Time -");
  else if (s_.absoluteTime)
    printf("                 AbsTime -");
  if (s_.code) printf("     Code -");
  if (s_.callId) printf("  Call ID -");
  printf(" Message\n");
}

void Tool::PrintRecord(const char* text, uint32_t time, uint32_t level, uint32_t source) {
  if (s_.relativeTime) {
    printf("%10u - ", time);
  } else if (s_.absoluteTime && !reader_.MsTimeStamps()) {
    // A writer without millisecond stamps numbers its records: no clock
    // time can be had from them, the column shows the number.
    printf("%24u - ", time);
  } else if (s_.absoluteTime) {
    int64_t ms = reader_.ClockMs(time);
    // The reader's clock value is in milliseconds: 1500 splits into second 1 for localtime_r and
    // 500 for the fraction.
    time_t t = time_t(ms / 1000);
    tm l{};
    localtime_r(&t, &l);
    printf("%i/%i/%i %02i:%02i:%02i.%04i - ", l.tm_mday, l.tm_mon + 1, l.tm_year + 1900, l.tm_hour, l.tm_min, l.tm_sec,
           int(ms % 1000));
  }
  if (s_.code) printf("%08X - ", level);
  if (s_.callId) printf("%08X - ", source);
  printf("%s\n", text);
}

// A writer that ended without clearing its process id is no writer.
bool ProcessAlive(uint32_t pid) { return kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// Clearing both flags sends the next Poll back to attaching by name, so a new writer or a new
// segment is picked up without restarting the tool.
void Tool::Disconnect(uint32_t pid) {
  reader_.Detach();
  attached_ = connected_ = false;
  printf("\nDisconnected form PID %08X\n", pid);
}

// One pass of the state machine: attach and check the version, wait for a live writer, then print
// what is there. Each stage returns early if it cannot be completed, and the next pass resumes
// from the flags.
void Tool::Poll() {
  if (!attached_) {
    if (!reader_.Attach(s_.areaName.c_str())) {
      // With the area gone, the reported version is forgotten, so a bad one found after a later
      // attach is reported again.
      badVersion_ = 0;
      return;
    }
    int32_t version = 0;
    if (!reader_.CheckVersion(&version)) {
      // Said once per bad version, not at every pass.
      if (version != badVersion_) printf("ERROR: invalid trace area version found: %d\n\n", version);
      badVersion_ = version;
      reader_.Detach();
      return;
    }
    badVersion_ = 0;
    attached_ = true;
  }
  if (!connected_) {
    uint32_t pid = 0, capacity = 0, mask = 0;
    reader_.HeaderInfo(&pid, &capacity, &mask);
    // A process id of 0 means no writer. The tool stays attached in that case and looks at the
    // header again on the next pass, unless the segment was removed.
    if (pid == 0 || !ProcessAlive(pid)) {
      // A writer that removed its segment never comes back to it.
      if (reader_.Removed()) {
        reader_.Detach();
        attached_ = false;
      }
      return;
    }
    printf("Connected to PID %08X, trace size: %d recs, active mask: %08X\n\n", pid, int(capacity), mask);
    PrintColumnHeader();
    connected_ = true;
    pid_ = pid;
  }
  char text[256];
  uint32_t time, level, source;
  int32_t filter;
  // KeyWaiting is tested before every record, so a writer that fills the area faster than it can
  // be printed does not lock out the keyboard.
  while (!KeyWaiting() && reader_.ReadNext(s_.mask, text, &time, &level, &source, s_.startRecord, &filter)) {
    PrintRecord(text, time, level, source);
    // The requested start applies only until one record has been printed; left in place, it would
    // be passed again with every later read.
    s_.startRecord = 0xFFFFFFFF;
    // A negative index means no data filter is tied to this record. The record is already printed
    // at this point, so the user sees what caused the pause.
    TraceDataFilter* f = filter >= 0 ? reader_.DataFilterGet(uint32_t(filter)) : nullptr;
    if (f != nullptr && (f->flags & kTraceFilterPause)) {
      printf("Raw filter %i matched ('p' to remove pause from filter or any key to continue)\n", filter);
      // Clears only the pause bit in the filter itself; the entry and its other flags remain. Any
      // other key leaves the filter set to pause on its next match.
      if (ReadKey() == 'p') f->flags &= uint8_t(~kTraceFilterPause);
    }
  }
  // The writer stopped, another writer took the area over, the segment was
  // removed, or the writer ended without saying so.
  uint32_t pid = TraceLoad(reader_.Header()->writerPid);
  if (pid != pid_ || reader_.Removed() || !ProcessAlive(pid_)) Disconnect(pid_);
  fflush(stdout);
}

// The caller-ID commands that take one hex number: prompt, operation, and
// the message when it is refused.
struct IdCommand {
  // The second key of the command, after "f".
  int key;
  const char* prompt;
  int (TraceReader::*operation)(uint32_t);
  // A printf format, not plain text: it must contain exactly one conversion for the 32-bit value.
  const char* refused;
};
const IdCommand kIdCommands[] = {
    {'a', "\nNew caller ID filter: ", &TraceReader::SourceFilterAdd, "\nCan't add this filter (%08X)\n"},
    {'r', "\nRemove caller ID filter: ", &TraceReader::SourceFilterRemove, "\nCan't remove this filter (%08X)\n"},
    {'d', "\nRemove caller ID filter at position: ", &TraceReader::SourceFilterRemoveAt,
     "\nCan't remove filter at this index (%08X)\n"},
};

void Tool::CallerFilterKey(int key) {
  uint32_t value = 0;
  for (const IdCommand& c : kIdCommands) {
    if (c.key != key) continue;
    printf("%s", c.prompt);
    // The operation runs only if a number was entered, so an empty line cancels without a message.
    // A zero result from the reader means it was refused.
    if (ParseUnsigned(ReadLine().c_str(), 16, &value) && !(reader_.*c.operation)(value)) {
      printf(c.refused, value);
      Pause();
    }
    return;
  }
  switch (key) {
    case 'l':
      printf("\nCaller ID filter list:");
      if (reader_.SourceFilterEnabled()) {
        // SourceFilterGet both fetches the entry and ends the loop by returning false past the
        // last one.
        for (uint32_t i = 0; reader_.SourceFilterGet(i, &value); ++i) printf("\n% 4d - %08X", int(i), value);
        printf("\n");
      } else {
        printf("\n\nAll filters are now disabled\n");
      }
      Pause();
      break;
    case 's':
      reader_.SourceFilterEnable(!reader_.SourceFilterEnabled());
      printf(reader_.SourceFilterEnabled() ? "\nAll filters have been enabled\n"
                                           : "\nAll filters have been disabled\n");
      break;
    case 'x':
      reader_.SourceFilterClear();
      printf("\nAll filters have been cleared\n");
      break;
    default: break;
  }
}

// Up to 16 hex bytes, one every three characters ("01 07 ff").
uint32_t ParseBytes(const std::string& line, uint8_t bytes[16]) {
  uint32_t count = 0;
  // Positions are fixed, not split at blanks: "01 07" reads offsets 0 and 3 and gives bytes 1 and
  // 7. Parsing stops at the first position that holds no hex digit, keeping the bytes found so
  // far.
  for (size_t pos = 0; pos < line.size() && count < 16; pos += 3) {
    char digits[3] = {line[pos], pos + 1 < line.size() ? line[pos + 1] : '\0', 0};
    uint32_t v;
    // The isxdigit test is needed because strtoul would accept a leading blank or sign.
    if (!isxdigit(static_cast<unsigned char>(digits[0])) || !ParseUnsigned(digits, 16, &v)) break;
    bytes[count++] = uint8_t(v);
  }
  return count;
}

void Tool::RawFilterDialog() {
  uint8_t value[16] = {}, mask[16];
  // Bytes not given in the mask stay FF, meaning all bits count. For value "01 07" and mask "ff",
  // the second mask byte is still FF; an empty line leaves the whole mask at FF.
  memset(mask, 0xFF, sizeof(mask));
  printf("\nNew filter on raw data (e.g. '01 07'): ");
  uint32_t length = ParseBytes(ReadLine(), value);
  // An empty or unreadable value cancels the dialog before the mask and flags are asked for.
  if (length == 0) return;
  printf("New mask on raw data (e.g. 'ff 00', or no mask): ");
  ParseBytes(ReadLine(), mask);
  printf("Optional flags (1=pause 2=hide) : ");
  uint32_t flags = 0;
  std::string line = ReadLine();
  if (!ParseNumber(line.c_str(), &flags)) flags = 0;
  // With ten entries the filter is silently not added.
  reader_.DataFilterAdd(value, mask, length, uint8_t(flags));
}

void Tool::RawFilterKey(int key) {
  switch (key) {
    case 'a': RawFilterDialog(); break;
    case 'd': {
      printf("\nRemove raw data filter at position: ");
      uint32_t index = 0;
      std::string line = ReadLine();
      if (!ParseNumber(line.c_str(), &index) || !reader_.DataFilterRemove(index)) {
        printf("\nCan't remove this filter");
        Pause();
      }
      break;
    }
    case 'l':
      printf("\nRaw data filter list:");
      if (reader_.DataFilterEnabled()) {
        for (uint32_t i = 0; i < reader_.DataFilterCount(); ++i) {
          const TraceDataFilter* f = reader_.DataFilterGet(i);
          // Each byte takes three characters, and each snprintf overwrites the terminator of the
          // one before. Sixteen bytes end with the terminator at index 48, the last element, so a
          // filter length above 16 would overrun both buffers.
          char data[16 * 3 + 1] = "", mask[16 * 3 + 1] = "";
          for (uint32_t b = 0; b < f->length; ++b) {
            snprintf(data + 3 * b, 4, "%02X ", f->value[b]);
            snprintf(mask + 3 * b, 4, "%02X ", f->mask[b]);
          }
          // Pause takes precedence in the list: a filter with both flags set shows as "pause".
          const char* kind = (f->flags & kTraceFilterPause) ? "pause" : (f->flags & kTraceFilterExclude) ? "hide" : "";
          printf("\n%2d %s: ", int(i), kind);
          printf("%s -  ", data);
          printf("%s", mask);
        }
        printf("\n");
      } else {
        printf("\n\nAll filters are now disabled\n");
      }
      Pause();
      break;
    case 's':
      reader_.DataFilterEnable(!reader_.DataFilterEnabled());
      printf("\nAll filters have been %s\n\n", reader_.DataFilterEnabled() ? "enabled" : "disabled");
      break;
    case 'x':
      reader_.DataFilterClear();
      printf("\nAll filters have been cleared\n");
      break;
    default: break;
  }
}

void Tool::HandleKey(int key) {
  switch (key) {
    case 'c':
    case 'C':
      s_.code = !s_.code;
      PrintColumnHeader();
      break;
    case 'i':
    case 'I':
      s_.callId = !s_.callId;
      PrintColumnHeader();
      break;
    case 't':
      s_.relativeTime = !s_.relativeTime;
      // The two time columns exclude each other. Switching either one clears the other, and the
      // header is printed again so that the titles match the records that follow.
      s_.absoluteTime = false;
      PrintColumnHeader();
      break;
    case 'T':
      s_.absoluteTime = !s_.absoluteTime;
      s_.relativeTime = false;
      PrintColumnHeader();
      break;
    case 'm':
    case 'M': {
      printf("\nActual mask is %08X\nNew trace mask (return to leave unchanged): ", s_.mask);
      uint32_t mask;
      // The new value goes to a local first, so a bare return or unreadable text leaves the active
      // mask as it was.
      if (ParseUnsigned(ReadLine().c_str(), 16, &mask)) {
        s_.mask = mask;
        printf("New mask is %08X\n\n", mask);
      } else {
        printf("Mask is unchanged\n");
      }
      break;
    }
    case 'p':
    case 'P': Pause(); break;
    case 's':
    case 'S':
      Save();
      printf("\n");
      break;
    case 'x':
    case 'X':
      reader_.SkipToEnd();
      printf("\nTrace data has been reset\n");
      break;
    case 'h':
    case 'H':
      printf("%s", kHelp);
      Pause();
      break;
    // Filter commands are two keys long. This blocks for the second one, and no records are
    // printed until it arrives; an unknown second key is dropped.
    case 'f': CallerFilterKey(ReadKey()); break;
    case 'r': RawFilterKey(ReadKey()); break;
    default: break;
  }
  fflush(stdout);
}

// Writes a snapshot of the area to a file and returns kExitOk or a kSave code. The interactive
// command and the save mode of Run both use it; only the former asks for a name.
int Tool::Save() {
  // Taken before the name prompt, so the time spent typing does not affect what is saved. The
  // snapshot belongs to this method, and every return after this point has to free it.
  void* snapshot = reader_.Snapshot();
  if (snapshot == nullptr) {
    if (!s_.quiet) printf("Can't get records to save");
    return kSaveCantGetRecords;
  }
  std::string name = s_.saveFile;
  if (!s_.saveMode) {
    if (!s_.quiet) printf("\nSave trace to file: ");
    name = ReadLine();
  }
  if (name.empty()) {
    free(snapshot);
    return kSaveInvalidFile;
  }
  FILE* file = fopen(name.c_str(), "w");
  if (file == nullptr) {
    if (!s_.quiet) printf("Can't open file %s\n", name.c_str());
    free(snapshot);
    return kSaveCantOpenFile;
  }
  char text[256];
  uint32_t time, level, source;
  for (uint32_t i = 0; TraceSnapshotRecord(snapshot, i, text, &time, &level, &source, &reader_); ++i) {
    // A record is kept if its level shares at least one bit with the mask: level 4 passes mask 6
    // but not mask 3. All four fields are written, whatever columns are switched on for the
    // screen.
    if (level & s_.mask) fprintf(file, "%10u - %08X - %08X - %s\n", time, level, source, text);
  }
  fclose(file);
  free(snapshot);
  return kExitOk;
}

int Tool::Interactive() {
  printf("\nConnected to %s, mask: %08X\n", s_.areaName.c_str(), s_.mask);
  printf("Press Q to quit\n");
  fflush(stdout);
  RawTerminal();
  for (;;) {
    // Keys come first, and the loop goes straight back after each one, so all typed input is
    // handled before the next Poll and its 10 ms sleep.
    if (KeyWaiting()) {
      int key = ReadKey();
      if (key == 'q' || key == 'Q') break;
      HandleKey(key);
      continue;
    }
    Poll();
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  reader_.Detach();
  RestoreTerminal();
  fflush(stdout);
  return kExitOk;
}

}  // namespace

// Returns 1 when the run can go on; Run passes any other value back as the exit status. Settings
// are changed as options are read, so when two options conflict the later one wins.
int ParseCommandLine(int argc, char** argv, Settings& s) {
  bool nameGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option except -h and -? takes a value. The next argument is used as it stands, even if
    // it begins with a dash, and a missing one makes the option invalid.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "-h" || arg == "-?") {
      printf("%s", kUsage);
      return kExitUsage;
    }
    bool known = true;
    uint32_t v = 0;
    if (arg[0] != '-') {
      known = false;
      if (!nameGiven) {
        s.areaName = Upper(arg);
        nameGiven = true;
        // The name takes up one argument only, so this skips the extra increment at the end of the
        // loop. A second name falls through and is rejected.
        continue;
      }
    } else if (value == nullptr) {
      known = false;
    } else if (arg == "-m") {
      known = ParseUnsigned(value, 16, &s.mask);
    } else if (arg == "-sr") {
      known = ParseUnsigned(value, 10, &s.startRecord);
    } else if (arg == "-t" || arg == "-T" || arg == "-c" || arg == "-i") {
      known = ParseUnsigned(value, 10, &v);
      bool on = v != 0;
      if (arg == "-t") {
        s.relativeTime = on;
        if (on) s.absoluteTime = false;
      } else if (arg == "-T") {
        s.absoluteTime = on;
        if (on) s.relativeTime = false;
      } else if (arg == "-c") {
        s.code = on;
      } else {
        s.callId = on;
      }
    } else if (arg == "-f" || arg == "-fs") {
      s.saveFile = value;
      s.saveMode = true;
      // Quiet takes effect from here on: errors in options before -fs are still printed, later
      // ones only show in the exit status.
      s.quiet = arg == "-fs";
    } else {
      known = false;
    }
    if (!known) {
      if (!s.quiet) {
        printf("\nInvalid switch syntax for %s\n", arg.c_str());
        PrintBanner();
        printf("%s", kUsage);
      }
      return kExitUsage;
    }
    ++i;  // the option's value
  }
  if (!nameGiven) {
    if (!s.quiet) {
      PrintBanner();
      printf("\nEnter Area name to trace:");
    }
    fflush(stdout);
    // Read byte by byte: what follows the line stays for the keys.
    std::string line;
    char c;
    // End of input counts as the end of the line, and characters past 255 are read but dropped. If
    // nothing was entered, the run ends with the usage status.
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
      if (c != '\r' && line.size() < 255) line += c;
    }
    if (line.empty()) return kExitUsage;
    s.areaName = Upper(line);
  } else if (!s.quiet) {
    PrintBanner();
  }
  return 1;
}

int Run(int argc, char** argv) {
  // Either a real or an effective user id of 0 is enough, so a set-uid start passes too.
  if (getuid() != 0 && geteuid() != 0) {
    printf("HyTracePrint must run with root privileges!!\n");
    return kExitNoRoot;
  }
  Settings settings;
  int parsed = ParseCommandLine(argc, argv, settings);
  if (parsed != 1) {
    fflush(stdout);
    return parsed;
  }
  Tool tool(settings);
  int result;
  if (settings.saveMode) {
    // Tool gets its reader from the same call, so the area attached here is the one Save takes its
    // snapshot from.
    TraceReader& reader = TraceGlobalReader();
    if (reader.Attach(settings.areaName.c_str())) {
      int32_t version = 0;
      if (!reader.CheckVersion(&version)) {
        if (!settings.quiet) printf("ERROR: invalid trace area version found: %d\n\n", version);
        reader.Detach();
      }
    }
    // Save is called even if attaching failed, and its result becomes the exit status of the
    // program.
    result = tool.Save();
    reader.Detach();
  } else {
    result = tool.Interactive();
  }
  fflush(stdout);
  return result;
}

}  // namespace tracetool
