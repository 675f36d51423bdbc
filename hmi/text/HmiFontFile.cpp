/*
 * Loads font files into heap buffers and registers the font inside each, which is then used in
 * place. A name passes through HmiLoadVrkFile, which builds the path and reads the file, to
 * HmiAddFontFile, which checks the file header and hands the rest to HmiAddUnicodeFont. Buffers on
 * g_files live until HmiFreeFonts, because the font table points into them. LoadFontsPath must run
 * before loading if the configured directory is to be used.
 */
#include "HmiFontFile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "HmiConfigFile.h"
#include "HmiFont.h"
#include "HmiUtf.h"
#include "KwModuleSupport.h"
#include "kw_file.h"

namespace {
constexpr size_t kPathMax = 259;  // characters of a path and of the font directory
constexpr size_t kFileNameLength = 8;
constexpr size_t kFileFontData = 9;  // + the name field's length
constexpr uint8_t kFileMagic[3] = {0, 0, 1};

char g_fontDir[kPathMax + 1] = "";
std::vector<uint8_t*> g_files;  // loaded font files, newest first
}  // namespace

uint8_t* HmiReadWholeFile(const char* path, size_t* size, int* error) {
  // Only a regular file can be read whole (a FIFO would block the PLC task).
  FILE* f = KwFopenRegularFile(path, "rb");
  if (f == nullptr) {
    *error = errno == EINVAL ? kHmiFileShortRead : kHmiFileCannotOpen;
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    fclose(f);
    *error = kHmiFileShortRead;
    return nullptr;
  }
  if (st.st_size == 0) {
    fclose(f);
    *error = kHmiFileEmpty;
    return nullptr;
  }
  // Keeps the cast to size_t and the added byte below from overflowing where st_size is wider than
  // size_t.
  if (static_cast<uint64_t>(st.st_size) >= SIZE_MAX / 2) {
    fclose(f);
    *error = kHmiFileShortRead;
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(st.st_size);
  auto* buffer = static_cast<uint8_t*>(malloc(bytes + 1));
  if (buffer == nullptr || fread(buffer, 1, bytes, f) != bytes) {
    free(buffer);
    fclose(f);
    *error = kHmiFileShortRead;
    return nullptr;
  }
  fclose(f);
  // The NUL lies behind the reported size, so callers may treat the content as a string.
  buffer[bytes] = 0;
  *size = bytes;
  return buffer;
}

uint8_t* HmiLoadVrkFile(const char* dir, const char* name, const char* function, const char* noun, size_t* size) {
  char path[kPathMax + 1];
  // A directory that does not start with a slash, the empty one included, is taken relative to the
  // working directory.
  const char* base = dir[0] == '/' ? "" : KwModWorkingDir();
  const int length = snprintf(path, sizeof(path), "%s%s%s.vrk", base, dir, name != nullptr ? name : "");
  int error = kHmiFileCannotOpen;
  uint8_t* buffer = nullptr;
  // A path over 259 characters is refused, since snprintf has cut it and another file could be
  // opened; the log then shows the cut path.
  if (name != nullptr && length >= 0 && static_cast<size_t>(length) <= kPathMax) {
    buffer = HmiReadWholeFile(path, size, &error);
  }
  if (buffer == nullptr) {
    KwModLog(1, "!! %s: error %i loading %s %s", function, error, noun, path);
    return nullptr;
  }
  KwModLog(64, "%s: succeeded loading %s %s", function, noun, path);
  return buffer;
}

uint8_t* HmiLoadFontFile(const char* name, size_t* size) {
  return HmiLoadVrkFile(g_fontDir, name, "Video_LoadFontFromFile", "font", size);
}

uint8_t* Video_LoadFontFromFile(const char* name) {
  size_t size;
  return HmiLoadFontFile(name, &size);
}

// Takes over the buffer: it is freed on refusal or kept on g_files, so the caller must not free
// it.
uint32_t HmiAddFontFile(uint8_t* buffer, size_t size, const char* name) {
  if (size < kFileFontData || buffer[0] != kFileMagic[0] || buffer[1] != kFileMagic[1] || buffer[2] != kFileMagic[2]) {
    free(buffer);
    return 0;
  }
  // The font data follows the variable name field: a length byte of 12 puts it at byte 21.
  const size_t start = kFileFontData + buffer[kFileNameLength];
  if (start > size) {
    KwModLog(1, "!! Video_LoadExternalFont: error %i loading font %s", kHmiFontDoesNotFit, name);
    free(buffer);
    return 0;
  }
  // The count before the call tells the two refusals apart, since HmiAddUnicodeFont returns 0 for
  // both.
  const uint32_t fonts = HmiFontCount();
  const uint32_t added = HmiAddUnicodeFont(buffer + start, size - start);
  if (added == 0 && fonts < kHmiFontTableSize) {
    // Not a full table: the font data runs past the file.
    KwModLog(1, "!! Video_LoadExternalFont: error %i loading font %s", kHmiFontDoesNotFit, name);
    free(buffer);
    return 0;
  }
  // A font that a full table refuses keeps its buffer on the list too.
  g_files.insert(g_files.begin(), buffer);
  // This address is also the id under which the font was registered, so it can go straight to
  // Video_SetFont.
  return added != 0 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer + start)) : 0;
}

uint32_t Video_LoadExternalFont(const char* name) {
  size_t size;
  uint8_t* buffer = HmiLoadFontFile(name, &size);
  if (buffer == nullptr) return 0;
  return HmiAddFontFile(buffer, size, name);
}

uint32_t LoadFontsPath() {
  // Cleared first because the read leaves the buffer alone on failure, and an old directory would
  // stay in use.
  g_fontDir[0] = '\0';
  HmiReadConfigDirectory("fontspath", g_fontDir, sizeof(g_fontDir));
  KwModLog(1, "LoadFontsPath: font path is %s", g_fontDir);
  return 1;
}

const char* HmiFontDirectory() { return g_fontDir; }

void HmiFreeFonts() {
  // The table goes first, as its entries point into the buffers freed below.
  HmiForgetFonts();
  HmiFreeWorkBuffer16();
  for (uint8_t* buffer : g_files) free(buffer);
  g_files.clear();
}
