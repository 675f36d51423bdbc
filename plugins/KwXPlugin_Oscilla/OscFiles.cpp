/*
 * Keeps the last acquisition on disk and brings it back. Writing and reading loop until the full
 * length is done, since one system call may move less. Loading replaces the description buffer
 * first, then takes over the samples record and copies its header values into the parameter cells.
 * The record is overwritten directly, so the caller must make sure that the sampler is not writing
 * it.
 */
#include "OscFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "KwModuleSupport.h"
#include "OscState.h"
#include "kw_file.h"

namespace osc {

const char kDescriptionFile[] = "LastAcq_FileXml.dat";
const char kSamplesFile[] = "LastAcq_FileSamples.dat";

namespace {

// The file is truncated on opening, so after a failure it may be empty or cut short.
bool WriteWhole(const char* name, const void* data, size_t length) {
  int fd = KwOpenRegularFile(name, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    KwModLog(kKwLogModError, "!! Oscilloscope: cannot write %s (error %d)", name, errno);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == length;
  // close stands first in the condition so that the descriptor is released after a failed write
  // too. Its own error also counts as a failed write.
  if (close(fd) != 0 || !ok) {
    KwModLog(kKwLogModError, "!! Oscilloscope: cannot write %s (error %d)", name, errno);
    return false;
  }
  return true;
}

// An end of file before `length` bytes is a failure, as is any error other than EINTR.
bool ReadWhole(int fd, void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void LoadDescription() {
  FreeDescription();
  int fd = KwOpenRegularFile(kDescriptionFile, O_RDONLY);
  if (fd < 0) return;
  struct stat st {};
  // The order matters: the buffer is freed again only when it was allocated and the read then
  // failed. A loaded description is not marked ready, so Start does not write it back until
  // command 126.
  if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= UINT32_MAX &&
      AllocateDescription(static_cast<uint32_t>(st.st_size)) &&
      !ReadWhole(fd, g_cfg.description, g_cfg.descriptionLength)) {
    FreeDescription();
  }
  close(fd);
}

void LoadSamples() {
  int fd = KwOpenRegularFile(kSamplesFile, O_RDONLY);
  if (fd < 0) return;
  struct stat st {};
  uint32_t head[3] = {};
  // Size and header are checked before the current record is touched. The seek back to 0 is needed
  // because the record is then read whole, including the 12 header bytes already consumed.
  const bool accepted = fstat(fd, &st) == 0 && st.st_size == kRecordSize && ReadWhole(fd, head, sizeof(head)) &&
                        head[0] == kRecordMagic && head[1] == kRecordVersion && head[2] == kRecordSize &&
                        lseek(fd, 0, SEEK_SET) == 0;
  if (!accepted) {
    KwModLog(kKwLogModWarn, "Oscilloscope: %s is not a samples file of this version", kSamplesFile);
    close(fd);
    return;
  }
  OscAcquisitionRecord& r = CurrentRecord();
  const bool read = ReadWhole(fd, &r, kRecordSize);
  close(fd);
  if (!read) return;
  Store(g_par.samplesTaken, r.samplesTaken);
  Store(g_par.triggerPos, r.triggerPosition);
  Store(g_par.lastDoneId, r.acquisitionId);
  Store(g_par.startTime, r.startTime);
}

}  // namespace

bool WriteDescriptionFile() { return WriteWhole(kDescriptionFile, g_cfg.description, g_cfg.descriptionLength); }

bool WriteSamplesFile() { return WriteWhole(kSamplesFile, &CurrentRecord(), kRecordSize); }

void LoadLastAcquisition() {
  LoadDescription();
  LoadSamples();
}

void FreeDescription() {
  free(g_cfg.description);
  g_cfg.description = nullptr;
  g_cfg.descriptionLength = 0;
  g_cfg.descriptionReady = false;
}

bool AllocateDescription(uint32_t length) {
  FreeDescription();
  // Length 0 succeeds without a buffer: it is the way to drop the description.
  if (length == 0) return true;
  g_cfg.description = static_cast<uint8_t*>(calloc(1, length));
  if (g_cfg.description == nullptr) return false;
  g_cfg.descriptionLength = length;
  return true;
}

}  // namespace osc
