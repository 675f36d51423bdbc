// printf formatting of log lines without the cost of the C library's
// vsnprintf: the same text, cut to size - 1 characters and terminated.
#pragma once

#include <stdarg.h>
#include <stddef.h>

void TraceFormatV(char* text, size_t size, const char* format, va_list args);
