/*
 * Saves and loads files in the working directory piece by piece, with a scheme that keeps an
 * earlier copy at hand. A save renames the current file to ".bak", writes the pieces to ".tmp",
 * syncs that and renames it into place; a load falls back to ".bak" when the file itself cannot be
 * opened. Code file calls find their stream by runtime number in g_codeStreams, whereas PLC file
 * calls work on a stream variable of the caller. Both use the same save and load steps with
 * different message tables. The context must be set before a runtime can be resolved.
 */
#include "files/PlcFileServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kw_file.h"
#include "trace/KwLog.h"

namespace {

constexpr uint32_t kLevelFileError = 0x10000;
constexpr uint32_t kLevelSaved = 0x200000;
// The limit includes the four characters of a suffix, so the longest path accepted by FullPath has
// 255 characters.
constexpr size_t kMaxPath = 259;
// In microseconds: 30,000,000 us are 30 seconds.
constexpr uint64_t kFaultHoldOffUs = 30000000;

// Each hook in it may be null and is tested before it is called.
PlcFileContext g_context;

// The code file stream of each runtime, by position; `forSave` tells how the
// stream was opened.
struct CodeStream {
  FILE* stream = nullptr;
  // Writing and ending a save require true, reading requires false. The flag means something only
  // while `stream` is not null.
  bool forSave = false;
};
// Indexed by runtime number and grown on demand by StreamOf.
std::vector<CodeStream> g_codeStreams;

// The messages that differ between the code file and other PLC files.
struct Messages {
  // The tables below fill these members by position, so their order must match. backupSaved,
  // backupFailed, syncFailed and renameFailed are logged without an argument and must not contain
  // a conversion; each of the others receives one string.
  const char* initSaveBusy;
  const char* backupSaved;
  const char* backupFailed;
  const char* writeOpened;
  const char* writeOpenFailed;
  const char* syncFailed;
  const char* closeFailed;
  const char* renameFailed;
  const char* dirSyncFailed;
  const char* saved;
  const char* initLoadBusy;
  const char* readOpenFailed;
  const char* readOpened;
};

const Messages kCodeMessages = {
    "** %s already opened",
    "** Succesfully saved PlcCode backup file on disk",
    "!! Error saving PlcCode backup file on disk, RENAMEFILE error",
    "** Starting to write PLC code into %s",
    "** Failed to open %s for writing",
    "!! Error saving PlcCode file to disk, SYNC_FILE error",
    "!! Error saving PlcCode file to disk, close %s error",
    "!! Error saving PlcCode file to disk, RENAMEFILE error",
    "!! Error saving PlcCode file to to disk, SYNC_DIR on %s failed",
    "** Successfully saved PLC code file %s",
    "** %s already opened",
    "!! Failed to open %s for reading",
    "** Starting to read PLC code from %s",
};

const Messages kPlcMessages = {
    "!! Cannot accomplish INIT SAVE task on PLC file %s: file handle is already in use",
    "** Succesfully saved Plc source backup file on disk",
    "!! Error saving Plc source backup file on disk, RENAMEFILE error",
    "** Starting to write PLC file %s",
    "!! Cannot accomplish INIT SAVE task on PLC file %s: failed to open file for writing",
    "!! Error saving Plc source file to disk, SYNC_FILE error",
    "!! Error saving Plc source file to disk, close %s error",
    "!! Error saving Plc source file to disk, RENAMEFILE error",
    "!! Error saving Plc source file to to disk, SYNC_DIR on %s failed",
    "** Successfully saved PLC source file %s",
    "!! Cannot accomplish INIT LOAD task on PLC file %s: file handle is already in use",
    "!! Cannot accomplish INIT LOAD task on PLC file %s: failed to open file for reading",
    "** Starting to read PLC file %s",
};

// The hook is asked on each call, so a changed directory takes effect at once. Names are appended
// without a separator, which is why the fallback ends in a slash and the hook's result needs one
// too.
const char* WorkingDir() {
  const char* dir = g_context.workingDir != nullptr ? g_context.workingDir() : nullptr;
  return dir != nullptr ? dir : "./";
}

// The full path of a name in the working directory. Refused (empty) when the
// path with ".tmp" or ".bak" appended would not fit 259 characters.
std::string FullPath(const char* name) {
  std::string path = std::string(WorkingDir()) + name;
  // The 4 stands for ".tmp" or ".bak". A path of 255 characters gives 259 and passes; one of 256
  // gives 260 and is refused. Callers test for the empty string before they touch a file.
  if (path.size() + 4 > kMaxPath) {
    KwLog(KW_LOG_BASIC, "!! File name too long: %s", path.c_str());
    return {};
  }
  return path;
}

// A failure of stat for whatever reason counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

RuntimeData* Resolve(uint16_t rt) {
  return g_context.resolveRuntime != nullptr ? g_context.resolveRuntime(rt) : nullptr;
}

CodeStream& StreamOf(uint16_t rt) {
  // Runtime 3 on an empty vector makes it 4 entries long. Growing may move the entries, so a
  // returned reference must not be kept across another StreamOf call. The callers resolve the
  // runtime first, which keeps unknown numbers from enlarging the vector.
  if (g_codeStreams.size() <= rt) g_codeStreams.resize(size_t(rt) + 1);
  return g_codeStreams[rt];
}

// Steps 2 and 3 of a save: keep the previous file as ".bak", open ".tmp".
FILE* BeginSave(const std::string& path, const Messages& m) {
  // After this rename no file has the real name until FinishSave, and a load in between finds the
  // ".bak". If a save was abandoned, the next one finds no current file here and so leaves the
  // good ".bak" alone. A failed rename is only logged, since the new data goes to a separate file
  // anyway.
  if (Exists(path)) {
    if (rename(path.c_str(), (path + ".bak").c_str()) == 0) {
      KwLog(kLevelSaved, m.backupSaved);
    } else {
      KwLog(kLevelFileError, m.backupFailed);
    }
  }
  const std::string tmp = path + ".tmp";
  FILE* stream = KwFopenRegularFile(tmp.c_str(), "wb");
  // Both messages take the same single argument, so one call serves success and failure.
  KwLog(KW_LOG_BASIC, stream != nullptr ? m.writeOpened : m.writeOpenFailed, tmp.c_str());
  return stream;
}

// Flush and sync the ".tmp" file; false leaves the stream open.
bool SyncStream(FILE* stream, const Messages& m) {
  // fflush hands the stdio buffer to the kernel and fsync then pushes it to the disk; fsync alone
  // would miss bytes still held in the buffer.
  if (fflush(stream) != 0 || fsync(fileno(stream)) != 0) {
    KwLog(kLevelFileError, m.syncFailed);
    return false;
  }
  return true;
}

// The steps of a save after the stream was closed: move ".tmp" over the
// file and sync the directory.
uint32_t FinishSave(const std::string& path, bool closed, const Messages& m) {
  const std::string tmp = path + ".tmp";
  // A failed close can mean lost data, so the ".tmp" is not moved into place.
  if (!closed) {
    KwLog(kLevelFileError, m.closeFailed, tmp.c_str());
    return 0;
  }
  // Both names lie in the same directory, where rename replaces the target in one step: a reader
  // sees either the old state or the complete new file.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    KwLog(kLevelFileError, m.renameFailed);
    return 0;
  }
  // Syncing the file does not cover its directory entry, so the directory is synced as well to
  // make the rename last through a power loss. If this fails the result is 0 although the new file
  // already has its final name.
  int dir = open(WorkingDir(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0 && close(dir) != 0) synced = false;
  if (!synced) {
    KwLog(kLevelFileError, m.dirSyncFailed, WorkingDir());
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, m.saved, path.c_str());
  return 1;
}

// Opens the file for reading, else its ".bak" copy.
FILE* BeginLoad(const std::string& path, const Messages& m) {
  // Remembered for the message further down: with no backup, the log names the file itself if it
  // was there but would not open, and the ".bak" if neither exists.
  const bool existed = Exists(path);
  FILE* stream = existed ? KwFopenRegularFile(path.c_str(), "rb") : nullptr;
  std::string opened = path;
  if (stream == nullptr) {
    const std::string bak = path + ".bak";
    if (Exists(bak)) {
      KwLog(KW_LOG_BASIC, "!! Warning: Failed to open %s for reading, trying to load %s backup file ...", path.c_str(),
            bak.c_str());
      stream = KwFopenRegularFile(bak.c_str(), "rb");
      if (stream == nullptr) {
        KwLog(KW_LOG_BASIC, m.readOpenFailed, bak.c_str());
        return nullptr;
      }
      opened = bak;
    } else {
      KwLog(KW_LOG_BASIC, m.readOpenFailed, existed ? path.c_str() : bak.c_str());
      return nullptr;
    }
  }
  KwLog(KW_LOG_BASIC, m.readOpened, opened.c_str());
  return stream;
}

// A fault marker left by the fatal-signal handler holds the runtime's tasks
// back for 30 seconds, unless an outside module handles fault restarts.
void ConsumeFaultMarker(RuntimeData* rd) {
  // Returning here leaves the marker on disk for the module that handles restarts.
  if (g_context.hasFaultRestartHook != nullptr && g_context.hasFaultRestartHook()) return;
  if (rd->faultFile == nullptr || rd->faultFile[0] == '\0') return;
  const std::string marker = FullPath(rd->faultFile);
  if (marker.empty()) return;
  FILE* f = KwFopenRegularFile(marker.c_str(), "rb");
  if (f != nullptr) {
    fclose(f);
    // The marker is removed once seen, so one fault delays the start only once. Its content is not
    // read; being able to open it is enough.
    unlink(marker.c_str());
    KwLog(KW_LOG_BASIC, "** Previous fault detected: waiting 30s before starting runtime %d", int(rd->runtimeNumber));
    // The release order makes earlier writes of this thread visible to a reader that loads the
    // value with acquire order.
    __atomic_store_n(&rd->startHoldOffUs, kFaultHoldOffUs, __ATOMIC_RELEASE);
  } else {
    // Whatever could not be opened is removed without a hold-off; when nothing is there, unlink
    // just fails and its result is ignored.
    unlink(marker.c_str());
  }
}

bool SeekTo(FILE* stream, uint32_t offset) { return fseeko(stream, off_t(offset), SEEK_SET) == 0; }

}  // namespace

void KwPlcFilesSetContext(const PlcFileContext& context) { g_context = context; }

// Streams are closed without the sync and rename of a finished save, so a save still in progress
// remains a ".tmp" file.
void KwPlcFilesCloseAll() {
  for (auto& s : g_codeStreams) {
    if (s.stream != nullptr) fclose(s.stream);
  }
  g_codeStreams.clear();
}

// ---- code file services ----

uint32_t KwCodeFileInitSave(uint16_t rt) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return 0;
  const std::string path = FullPath(rd->codeFile);
  if (path.empty()) return 0;
  CodeStream& cs = StreamOf(rt);
  // Tested before BeginSave, which would otherwise rename the current file and replace the pointer
  // to the open stream. A load in progress blocks a save in the same way.
  if (cs.stream != nullptr) {
    KwLog(KW_LOG_BASIC, kCodeMessages.initSaveBusy, (path + ".tmp").c_str());
    return 0;
  }
  cs.stream = BeginSave(path, kCodeMessages);
  cs.forSave = true;
  return cs.stream != nullptr ? 1 : 0;
}

// The offset counts from the start of the file, so pieces may arrive in any order. On failure the
// stream stays open: the caller can write the piece again or drop the save with KwCodeFileClose.
uint32_t KwCodeFileWrite(uint16_t rt, const void* buffer, uint32_t offset, uint32_t length) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return 0;
  CodeStream& cs = StreamOf(rt);
  if (cs.stream == nullptr || !cs.forSave) {
    KwLog(KW_LOG_ADVANCED, "Can't open code file %s%s for writing", rd->codeFile, ".tmp");
    return 0;
  }
  if (!SeekTo(cs.stream, offset)) {
    KwLog(KW_LOG_ADVANCED, "Unable to seek into %s%s, pos=%d", rd->codeFile, ".tmp", int(offset));
    return 0;
  }
  // A length of 0 skips the write and succeeds, and `buffer` is then not touched.
  if (length > 0 && fwrite(buffer, 1, length, cs.stream) != length) {
    KwLog(KW_LOG_ADVANCED, "Unable to write %d bytes into %s%s", int(length), rd->codeFile, ".tmp");
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, "%d bytes of PLC code written into %s%s", int(length), rd->codeFile, ".tmp");
  return 1;
}

uint32_t KwCodeFileEndSave(uint16_t rt) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return 0;
  const std::string path = FullPath(rd->codeFile);
  if (path.empty()) return 0;
  KwLog(KW_LOG_ADVANCED, "** Closing file %s...", (path + ".tmp").c_str());
  CodeStream& cs = StreamOf(rt);
  if (cs.stream == nullptr || !cs.forSave) return 0;
  // If the sync fails the stream stays open and in save mode. KwCodeFileEndSave may be tried
  // again, and until it gets through or KwCodeFileClose is called, new saves and loads of this
  // runtime are refused as busy.
  if (!SyncStream(cs.stream, kCodeMessages)) return 0;
  const bool closed = fclose(cs.stream) == 0;
  // After fclose the stream is gone even if it reported an error, so the pointer is cleared in
  // both cases.
  cs.stream = nullptr;
  return FinishSave(path, closed, kCodeMessages);
}

uint32_t KwCodeFileInitLoad(uint16_t rt) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return 0;
  CodeStream& cs = StreamOf(rt);
  if (cs.stream != nullptr) {
    KwLog(KW_LOG_BASIC, kCodeMessages.initLoadBusy, rd->codeFile);
    return 0;
  }
  // Comes after the busy test, so a refused load leaves the marker in place, but before the file
  // is opened, so the hold-off is set even when the load then fails.
  ConsumeFaultMarker(rd);
  const std::string path = FullPath(rd->codeFile);
  if (path.empty()) return 0;
  cs.stream = BeginLoad(path, kCodeMessages);
  cs.forSave = false;
  return cs.stream != nullptr ? 1 : 0;
}

uint32_t KwCodeFileRead(uint16_t rt, void* buffer, uint32_t offset, uint32_t length) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return 0;
  CodeStream& cs = StreamOf(rt);
  // A stream opened for saving is write-only and holds an unfinished file, so it is refused here.
  if (cs.stream == nullptr || cs.forSave) return 0;
  if (!SeekTo(cs.stream, offset)) {
    KwLog(KW_LOG_ADVANCED, "Unable to seek into %s, pos=%d", rd->codeFile, int(offset));
    return 0;
  }
  // A piece must be complete: with a 100-byte file, offset 80 and length 40 only 20 bytes arrive
  // and the result is 0. The buffer may then be partly filled.
  if (length > 0 && fread(buffer, 1, length, cs.stream) != length) {
    KwLog(KW_LOG_ADVANCED, "Unable to read %d bytes from %s", int(length), rd->codeFile);
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, "%d bytes of PLC code loaded from %s", int(length), rd->codeFile);
  return 1;
}

// Ends a load, or abandons a save: nothing is synced or renamed, so the ".tmp" stays behind and
// the previous content is still found under ".bak".
void KwCodeFileClose(uint16_t rt) {
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr || rd->codeFile == nullptr) return;
  KwLog(KW_LOG_BASIC, "** Closing file %s", rd->codeFile);
  CodeStream& cs = StreamOf(rt);
  if (cs.stream != nullptr) {
    fclose(cs.stream);
    cs.stream = nullptr;
  }
}

// ---- PLC file services ----

namespace {
// Runs first in each PLC file call, because building a path from a null name would be undefined
// behaviour.
bool ValidArgs(FILE** stream, const char* name, const char* task) {
  if (stream != nullptr && name != nullptr) return true;
  KwLog(KW_LOG_BASIC, "!! Cannot accomplish %s task on a PLC file: file is not valid", task);
  return false;
}
}  // namespace

// `*stream` must be null on entry, as any other value counts as a file in use. It receives the
// open stream, which the caller holds until KwPlcFileEndSave.
uint32_t KwPlcFileInitSave(FILE** stream, const char* name) {
  if (!ValidArgs(stream, name, "INIT SAVE")) return 0;
  const std::string path = FullPath(name);
  if (path.empty()) return 0;
  if (*stream != nullptr) {
    KwLog(KW_LOG_BASIC, kPlcMessages.initSaveBusy, (path + ".tmp").c_str());
    return 0;
  }
  *stream = BeginSave(path, kPlcMessages);
  return *stream != nullptr ? 1 : 0;
}

// No mode is recorded for a caller's stream, so the caller must pass one that came from
// KwPlcFileInitSave. `name` is used here for the length check and the messages only; the bytes go
// to the stream.
uint32_t KwPlcFileSave(FILE** stream, const char* name, const void* buffer, uint32_t offset, uint32_t length) {
  if (!ValidArgs(stream, name, "SAVE")) return 0;
  const std::string path = FullPath(name);
  if (path.empty()) return 0;
  const char* f = path.c_str();
  if (*stream == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish SAVE task on PLC file %s: file handle is not valid", f);
    return 0;
  }
  if (!SeekTo(*stream, offset)) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish SAVE task on PLC file %s: unable to move to pos=%d", f, int(offset));
    return 0;
  }
  if (length > 0 && fwrite(buffer, 1, length, *stream) != length) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish SAVE task on PLC file %s: failed to write %d bytes into file", f,
          int(length));
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, "%d bytes of data written into PLC file %s", int(length), f);
  return 1;
}

// `name` must be the one given to KwPlcFileInitSave, because the ".tmp" to rename is found by name
// and not through the stream. When the sync fails, the stream stays open and belongs to the
// caller.
uint32_t KwPlcFileEndSave(FILE** stream, const char* name) {
  if (!ValidArgs(stream, name, "END LOAD/SAVE")) return 0;
  const std::string path = FullPath(name);
  if (path.empty()) return 0;
  const std::string tmp = path + ".tmp";
  if (*stream == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish END LOAD/SAVE task on PLC file %s: file handle is not valid",
          tmp.c_str());
    return 0;
  }
  if (!SyncStream(*stream, kPlcMessages)) return 0;
  KwLog(KW_LOG_BASIC, "** Closing PLC file %s", tmp.c_str());
  const bool closed = fclose(*stream) == 0;
  *stream = nullptr;
  return FinishSave(path, closed, kPlcMessages);
}

// Follows the code file's load, including the ".bak" fallback, but without the fault marker and
// its hold-off.
uint32_t KwPlcFileInitLoad(FILE** stream, const char* name) {
  if (!ValidArgs(stream, name, "INIT LOAD")) return 0;
  const std::string path = FullPath(name);
  if (path.empty()) return 0;
  if (*stream != nullptr) {
    KwLog(KW_LOG_BASIC, kPlcMessages.initLoadBusy, path.c_str());
    return 0;
  }
  *stream = BeginLoad(path, kPlcMessages);
  return *stream != nullptr ? 1 : 0;
}

uint32_t KwPlcFileLoad(FILE** stream, const char* name, void* buffer, uint32_t offset, uint32_t length) {
  if (!ValidArgs(stream, name, "LOAD")) return 0;
  const std::string path = FullPath(name);
  if (path.empty()) return 0;
  const char* f = path.c_str();
  if (*stream == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish LOAD task on PLC file %s: file handle is not valid", f);
    return 0;
  }
  if (!SeekTo(*stream, offset)) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish LOAD task on PLC file %s: unable to move to pos=%d", f, int(offset));
    return 0;
  }
  // As with code files, a short read fails, so callers ask for no more than the file holds;
  // KwPlcFileGetSize tells how much that is.
  if (length > 0 && fread(buffer, 1, length, *stream) != length) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish LOAD task on PLC file %s: failed to read %d bytes from file", f,
          int(length));
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, "%d bytes of data loaded from PLC file %s", int(length), f);
  return 1;
}

uint32_t KwPlcFileEndLoad(FILE** stream, const char* name) {
  if (!ValidArgs(stream, name, "END LOAD/SAVE")) return 0;
  // Built without the length check of FullPath, since the path is only logged and an open stream
  // must still be closed.
  const std::string path = std::string(WorkingDir()) + name;
  if (*stream == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish END LOAD/SAVE task on PLC file %s: file handle is not valid",
          path.c_str());
    return 0;
  }
  KwLog(KW_LOG_BASIC, "** Closing PLC file %s", path.c_str());
  fclose(*stream);
  *stream = nullptr;
  sync();
  return 0;
}

// Measures by moving to the end and leaves the position there, which does no harm because each
// load or save call seeks to its own offset first. A result of 0 stands for an empty file as well
// as for a failure.
uint32_t KwPlcFileGetSize(FILE** stream, const char* name) {
  if (!ValidArgs(stream, name, "GET FILE SIZE")) return 0;
  const std::string path = std::string(WorkingDir()) + name;
  const char* f = path.c_str();
  if (*stream == nullptr) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish GET FILE SIZE task on PLC file %s: file handle is not valid", f);
    return 0;
  }
  if (fseeko(*stream, 0, SEEK_END) != 0) {
    KwLog(KW_LOG_BASIC, "!! Cannot accomplish GET FILE SIZE task on PLC file %s: unable to move to the end of file", f);
    return 0;
  }
  off_t size = ftello(*stream);
  if (size < 0) {
    KwLog(KW_LOG_BASIC,
          "!! Cannot accomplish GET FILE SIZE task on PLC file %s: unable to get file size from file handle", f);
    return 0;
  }
  KwLog(KW_LOG_ADVANCED, "PLC file %s is %d bytes long", f, int(size));
  return uint32_t(size);
}

// Size 0 succeeds and keeps the present buffer. Otherwise the old one is freed before the new one
// is allocated, so both never take up memory together. Its content is not carried over, the new
// bytes are uninitialized, and pointers into the old buffer become invalid.
uint32_t KwSetRuntimeBuffer(uint16_t rt, uint32_t size) {
  if (size == 0) return 1;
  RuntimeData* rd = Resolve(rt);
  if (rd == nullptr) return 0;
  free(rd->runtimeBuffer);
  // Pointer and size are reset before the allocation, so a failure leaves the runtime with no
  // buffer and size 0 and not with a freed pointer.
  rd->runtimeBuffer = nullptr;
  rd->runtimeBufferSize = 0;
  void* buffer = malloc(size);
  if (buffer == nullptr) return 0;
  rd->runtimeBuffer = buffer;
  rd->runtimeBufferSize = size;
  return 1;
}
