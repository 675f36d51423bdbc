// The log line formatter against the C library's vsnprintf: the same text
// for every conversion that log lines use, and the cut at the buffer size.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "trace/TraceFormat.h"

namespace {

// Runs the project's formatter. The size is passed on apart from the real 512 bytes, so a test can
// ask for a cut at any smaller size.
std::string Ours(size_t size, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  TraceFormatV(text, size, format, args);
  va_end(args);
  return text;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
// The reference result, made with the same buffer and size so that cuts compare too.
std::string Libc(size_t size, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, size, format, args);
  va_end(args);
  return text;
}
#pragma GCC diagnostic pop

// Expands the arguments twice, once for each formatter, so they must have no side effects. A
// failure prints them as written.
#define SAME(...) EXPECT_EQ(Ours(239, __VA_ARGS__), Libc(239, __VA_ARGS__)) << #__VA_ARGS__

TEST(TraceFormatTest, IntegersMatchTheCLibrary) {
  const int ints[] = {0, 1, -1, 7, 42, -42, 99, 100, 12345, INT_MAX, INT_MIN};
  const char* formats[] = {"%d",      "%i",     "%5d",  "%-5d|", "%05d",  "%+d",  "% d",         "%.3d", "%8.3d",
                           "%-8.3d|", "%08.3d", "%.0d", "%+05d", "%u",    "%x",   "%X",          "%#x",  "%#X",
                           "%08X",    "%#010x", "%o",   "%#o",   "%#.0o", "%.0x", "%hd",         "%hhd", "%hu",
                           "%hhx",    "%ld",    "%lx",  "%zu",   "%zd",   "%td",  "%c|%3c|%-3c|"};
  for (const char* f : formats) {
    for (int v : ints) {
      // The %c format takes three arguments. v & 15 keeps the first one a letter from a to p: -1
      // gives 15, so 'p'.
      if (std::string(f).find('c') != std::string::npos) {
        SAME(f, 'a' + (v & 15), 'b', 'c');
      } else {
        SAME(f, v);
      }
    }
  }
  // 4294967295 and 4294967296 lie on either side of the 32-bit limit, where a formatter that drops
  // the upper half would show it.
  const long long wide[] = {0, -1, 4294967295LL, 4294967296LL, LLONG_MAX, LLONG_MIN, 1234567890123LL};
  for (const char* f : {"%lld", "%llu", "%llx", "%20lld", "%-20lld|", "%020llX", "%jd", "%qd", "%Ld"}) {
    for (long long v : wide) SAME(f, v);
  }
}

TEST(TraceFormatTest, TextPointersFloatsAndTheRest) {
  SAME("plain text without conversions");
  SAME("");
  SAME("100%% %s", "done");
  SAME("%s|%10s|%-10s|%.2s|%10.2s|", "abc", "abc", "abc", "abc", "abc");
  SAME("%s %.3s %.8s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
       static_cast<const char*>(nullptr));
  SAME("%p %20p %-20p|", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xBEEF), nullptr);
  SAME("%*d|%-*d|%.*d|%*.*s|", 6, 42, 6, 42, 4, 7, 8, 2, "xyz");
  // A negative width from an argument means left-justified: "42    |". A negative precision, as in
  // the next check, counts as none given.
  SAME("%*d|", -6, 42);
  SAME("%.*s|", -1, "abc");
  SAME("%f %.2f %10.3f %-10.1f| %e %E %g %G %a", 3.14159, 2.5, -1.0, 0.25, 12345.678, 0.000123, 1e20, 1e-5, 1.0);
  SAME("%+08.2f %Lf", 3.14159, static_cast<long double>(2.5));
  SAME("%05s|%05c|", "ab", 'x');
  SAME("%2$d %1$d", 1, 2);  // positional: handed to the C library as a whole
  SAME("%ls", L"wide");
  SAME("%y %d", 5);  // unknown conversion
  SAME("trailing %");
  // Set anew before each formatter, since the calls in between may change errno and %m prints its
  // text.
  errno = ENOENT;
  std::string ours = Ours(239, "%m");
  errno = ENOENT;
  EXPECT_EQ(ours, Libc(239, "%m"));
}

TEST(TraceFormatTest, OutputIsCutAtTheSize) {
  std::string long_text(400, 'x');
  for (size_t size : {1u, 2u, 10u, 239u}) {
    // One byte goes to the terminator, so size 1 gives the empty string and size 10 nine
    // characters.
    EXPECT_EQ(Ours(size, "%s", long_text.c_str()), std::string(size - 1, 'x'));
    EXPECT_EQ(Ours(size, "%300d", 5), Libc(size, "%300d", 5)) << size;
    // The cut falls inside different conversions: size 10 leaves "123456-1." and 239 holds the
    // whole text.
    EXPECT_EQ(Ours(size, "%d-%f-%s", 123456, 1.5, "abcdefghij"), Libc(size, "%d-%f-%s", 123456, 1.5, "abcdefghij"))
        << size;
  }
  // Compared with a fixed text, because the C library would write through the null pointer.
  EXPECT_EQ(Ours(239, "%d%n|", 5, static_cast<int*>(nullptr)), "5|");  // %n writes nothing
}

}  // namespace
