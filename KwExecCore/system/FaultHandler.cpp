/*
 * Handles fatal signals: it saves what is known about the failure, tells the host and then lets
 * the process end. KwFaultInit finds the shared status block first and installs the handler after
 * that, so the handler meets either a stored block or none. The handler fills the block, reports
 * the signal, thread and registers line by line, writes the control block of a PLC task to a file
 * and calls the optional callbacks. The setters only store pointers in atomics that the handler
 * reads when a signal arrives, so they have to be called before the failure they are meant for.
 */
#include "system/FaultHandler.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kw_dev_shm.h"
#include "trace/KwLog.h"

namespace {

std::atomic<const KwExecAPI*> g_api{nullptr};
// Null means no block. The handler and the watchdog then skip their writes to it.
std::atomic<HostStatusBlock*> g_block{nullptr};
std::atomic<key_t> g_key{KW_HOST_STATUS_KEY};
std::atomic<KwFaultCurrentTaskFn> g_currentTask{nullptr};
std::atomic<KwFaultFilePathFn> g_faultFilePath{nullptr};
std::atomic<KwFaultDumpTraceFn> g_dumpTrace{nullptr};
std::atomic<KwFaultFindFunctionFn> g_findFunction{nullptr};

// SIGABRT is not in the list, so the abort() at the end of the handler does not enter it a second
// time.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGUSR1, SIGUSR2};

// Linux signal names 0..31.
const char* const kSignalNames[32] = {
    "",          "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};

// A line of at most 99 characters, built without the allocator or stdio.
class Line {
 public:
  // A null text adds nothing, so results that may be null can be passed in directly.
  Line& Text(const char* s) {
    while (s != nullptr && *s != '\0') Put(*s++);
    return *this;
  }
  Line& Dec(int32_t v) {
    char digits[12];
    int n = 0;
    // Negating in unsigned arithmetic also works for the smallest value: -2147483648 becomes
    // 2147483648, which int32_t cannot hold.
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    do {
      // Digits come out lowest first and are put in reverse: 305 is collected as 5, 0, 3. The do
      // loop makes 0 print one digit.
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) Put('-');
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  // Upper-case hex with at least `width` digits.
  Line& Hex(uint32_t v, int width, bool upper = true) {
    // The digit buffer holds 8 places, enough for 32 bits, so width must not exceed 8. The value
    // 0x1F with width 4 gives 001F.
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
      digits[n++] = set[v & 15u];
      v >>= 4;
    } while (v != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  Line& Pointer(const void* p) {
    if (p == nullptr) return Text("(nil)");
    // Shows the low 32 bits of the address in lower case, without leading zeros.
    return Text("0x").Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)), 1, false);
  }
  const char* c_str() const { return buffer_; }

 private:
  void Put(char c) {
    // Characters beyond the 99th are dropped. The terminator follows each character, so the text
    // is complete after every step.
    if (length_ < sizeof(buffer_) - 1) {
      buffer_[length_++] = c;
      buffer_[length_] = '\0';
    }
  }
  char buffer_[100] = {};
  size_t length_ = 0;
};

// To the log, to standard output and to the system log.
void Report(const Line& line) {
  // The text goes in as an argument and not as the format, so a percent sign in a thread name is
  // printed as it is.
  KwLog(KW_LOG_BASIC, "%s", line.c_str());
  const char* text = line.c_str();
  size_t n = strlen(text);
  // Room for 99 characters and the line feed; the terminator is not copied, because write takes a
  // length.
  char out[101];
  memcpy(out, text, n);
  out[n] = '\n';
  ssize_t written = write(STDOUT_FILENO, out, n + 1);
  (void)written;
  syslog(LOG_UUCP | LOG_INFO, "%s", text);
}

void ReadRegisters(const void* context, uint32_t regs[KW_REG_COUNT]) {
  // Slots that no branch below fills stay 0. This covers a null context, other processors and the
  // registers that i386 has no counterpart for.
  memset(regs, 0, sizeof(uint32_t) * KW_REG_COUNT);
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__arm__)
  const mcontext_t& m = uc->uc_mcontext;
  // The order must match the slot numbers that the handler uses for its output; cpsr stands before
  // pc here.
  const unsigned long r[KW_REG_COUNT] = {m.arm_r0, m.arm_r1, m.arm_r2, m.arm_r3,   m.arm_r4,  m.arm_r5,
                                         m.arm_r6, m.arm_r7, m.arm_r8, m.arm_r9,   m.arm_r10, m.arm_fp,
                                         m.arm_ip, m.arm_sp, m.arm_lr, m.arm_cpsr, m.arm_pc};
  for (int i = 0; i < KW_REG_COUNT; ++i) regs[i] = static_cast<uint32_t>(r[i]);
#elif defined(__i386__)
  // The i386 registers in the slots of their ARM counterparts.
  const greg_t* g = uc->uc_mcontext.gregs;
  regs[0] = static_cast<uint32_t>(g[REG_EAX]);
  regs[1] = static_cast<uint32_t>(g[REG_EBX]);
  regs[2] = static_cast<uint32_t>(g[REG_ECX]);
  regs[3] = static_cast<uint32_t>(g[REG_EDX]);
  regs[4] = static_cast<uint32_t>(g[REG_ESI]);
  regs[5] = static_cast<uint32_t>(g[REG_EDI]);
  regs[KW_REG_FP] = static_cast<uint32_t>(g[REG_EBP]);
  regs[KW_REG_SP] = static_cast<uint32_t>(g[REG_ESP]);
  regs[KW_REG_CPSR] = static_cast<uint32_t>(g[REG_EFL]);
  regs[KW_REG_PC] = static_cast<uint32_t>(g[REG_EIP]);
#endif
}

uint32_t DefaultFaultFilePath(uint32_t runtime, char* buffer, uint32_t size) {
  Line l;
  l.Text("PlcCode").Dec(static_cast<int32_t>(runtime)).Text(".flt");
  size_t n = strlen(l.c_str());
  // Counts the terminator: PlcCode3.flt has 12 characters and needs 13 bytes. A buffer that is too
  // small is left untouched.
  if (n + 1 > size) return 0;
  memcpy(buffer, l.c_str(), n + 1);
  return 1;
}

void WriteFaultFile(const KwFaultTask& task) {
  KwFaultFilePathFn pathFn = g_faultFilePath.load();
  if (pathFn == nullptr) pathFn = DefaultFaultFilePath;
  char path[512];
  // A path function that returns 0 suppresses the file for this task.
  if (pathFn(task.runtime, path, sizeof(path)) == 0) return;
  // Never blocks on a FIFO of that name (no reader: the file is skipped).
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;  // skipped
  const auto* p = static_cast<const uint8_t*>(task.tcb);
  // Without a control block the file is still created, but stays empty.
  size_t left = task.tcb != nullptr ? task.tcbSize : 0;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    // An interrupted write is repeated and a short one continues behind the bytes already written.
    // Another error ends the loop and leaves what was written so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

// Passing null switches a callback off again; for the file path it brings back the default name.
void KwFaultSetCurrentTask(KwFaultCurrentTaskFn fn) { g_currentTask.store(fn); }
void KwFaultSetFaultFilePath(KwFaultFilePathFn fn) { g_faultFilePath.store(fn); }
void KwFaultSetTraceDump(KwFaultDumpTraceFn fn) { g_dumpTrace.store(fn); }
void KwFaultSetFindFunction(KwFaultFindFunctionFn fn) { g_findFunction.store(fn); }
// The key is read only by KwFaultInit, so a later change has no effect on a block that is already
// attached.
void KwFaultSetShmKey(key_t key) { g_key.store(key); }
HostStatusBlock* KwFaultHostStatus() { return g_block.load(); }

uint32_t KwFaultInit(const KwExecAPI* api, uint32_t attach) {
  g_api.store(api);
  if (attach == 0) {
    g_block.store(nullptr);
  } else {
    int id = KwShmFind(g_key.load());
    if (id < 0) {
      KwLog(0x10000, "Impossible to open shared memory");
      // Returns before any handler is installed, so the signals keep their previous actions.
      return 0;
    }
    g_block.store(static_cast<HostStatusBlock*>(KwShmAttach(id)));
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = KwFaultHandler;
  // SA_SIGINFO selects the handler form with three arguments. SA_RESETHAND restores the default
  // action on entry, which the last step of the handler relies on to end the process.
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  return 1;
}

extern "C" void KwFaultHandler(int signal, siginfo_t* info, void* context) {
  // The calls below may change errno, which the interrupted code could still be about to read.
  int savedErrno = errno;
  uint32_t regs[KW_REG_COUNT];
  ReadRegisters(context, regs);
  HostStatusBlock* block = g_block.load();
  if (block != nullptr) {
    // The block is filled before any reporting, so the host has the registers and the signal even
    // if a later step fails.
    memcpy(reinterpret_cast<uint8_t*>(block) + offsetof(HostStatusBlock, registers), regs, sizeof(regs));
    block->signal = static_cast<uint16_t>(signal);
    // SIGQUIT is treated as a requested stop: it switches the watchdog off and does not mark a
    // fault, while the other signals do.
    if (signal == SIGQUIT) {
      block->watchdogEnabled = 0;
    } else {
      block->fault = 1;
    }
  }

  const char* name = signal >= 0 && signal < 32 ? kSignalNames[signal] : "UNKNOWN";
  const char* description = sigdescr_np(signal);
  Report(Line().Text(name).Text(" (").Dec(signal).Text(") signal arrived : ").Text(description));
  Report(Line()
             .Text("errno: ")
             .Dec(info != nullptr ? info->si_errno : 0)
             .Text("   code: ")
             .Dec(info != nullptr ? info->si_code : 0)
             .Text("   addr: ")
             .Pointer(info != nullptr ? info->si_addr : nullptr));

  const char* kind = "sys thread";
  char threadName[48] = "?";
  KwFaultTask task{};
  KwFaultCurrentTaskFn currentTask = g_currentTask.load();
  if (currentTask != nullptr && currentTask(&task) != 0) {
    kind = "PLC task";
    // At most 47 characters are taken, which leaves room for the terminator.
    size_t n = task.name != nullptr ? strnlen(task.name, sizeof(threadName) - 1) : 0;
    memcpy(threadName, task.name, n);
    threadName[n] = '\0';
    WriteFaultFile(task);
  } else {
    // The kernel returns at most 16 bytes including the terminator. If the name is empty or cannot
    // be read, the question mark stays.
    char own[17] = {};
    if (prctl(PR_GET_NAME, own, 0, 0, 0) == 0 && own[0] != '\0') {
      memcpy(threadName, own, sizeof(own));
    }
  }
  Report(Line().Text(kind).Text(" : ").Text(threadName));

  auto r = [&](const char* label, int slot, int width, const char* tail, Line& l) {
    l.Text(label).Hex(regs[slot], width).Text(tail);
  };
  // Split into three because a Line stops at 99 characters: with eight digits per register they
  // take 77, 65 and 78.
  Line l1, l2, l3;
  r("r0:", 0, 8, ", ", l1), r("r1:", 1, 8, ", ", l1), r("r2:", 2, 8, ", ", l1), r("r3:", 3, 8, ", ", l1);
  r("r4:", 4, 8, ", ", l1), r("r5:", 5, 4, ",", l1);
  r("r6:", 6, 8, ", ", l2), r("r7:", 7, 8, ", ", l2), r("r8:", 8, 8, ", ", l2), r("r9:", 9, 8, ", ", l2);
  r("r10:", 10, 8, ",", l2);
  r("cpsr:", KW_REG_CPSR, 8, ", ", l3), r("fp:", KW_REG_FP, 8, ", ", l3), r("ip:", KW_REG_IP, 8, ", ", l3);
  r("lr:", KW_REG_LR, 8, ", ", l3), r("pc:", KW_REG_PC, 8, ", ", l3), r("sp:", KW_REG_SP, 8, "", l3);
  Report(l1);
  Report(l2);
  Report(l3);

  KwFaultDumpTraceFn dump = g_dumpTrace.load();
  if (dump != nullptr) dump(nullptr, 0);

  Report(Line().Text("Stopping system after signal handler..."));
  if (block != nullptr) block->stopping = 1;

  KwFaultFindFunctionFn find = g_findFunction.load();
  // The hook is looked up by name at the time of the failure, so it may be absent, and then
  // nothing is called.
  auto notify = find != nullptr ? reinterpret_cast<KwCustomErrorNotifyFn>(find("CustomErrorNotify")) : nullptr;
  if (notify != nullptr) {
    Line text;
    text.Text(name).Text(" (").Dec(signal).Text(") signal arrived\n").Text(kind).Text(": ").Text(threadName);
    text.Text("\npc:0x").Hex(regs[KW_REG_PC], 8).Text(", ip:0x").Hex(regs[KW_REG_IP], 8);
    notify(1, 0xFFFF, text.c_str(), info);
  }

  if (signal == SIGFPE) abort();
  // _exit ends the process at once, without running exit handlers or static destructors while
  // other threads may still be in use of the data.
  if (signal == SIGQUIT || signal == SIGUSR1 || signal == SIGUSR2) _exit(1);
  // SIGSEGV, SIGBUS and SIGILL get this far, because the other signals in the list have ended the
  // process above.
  errno = savedErrno;
  // Returning runs the faulting instruction again under the default action.
  // A signal that was sent rather than caused by an instruction would not come
  // back: send it again, so that its default action ends the process once the
  // handler has returned.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}
