// HyTracePrint [options] <trace area name>: prints, filters and saves the
// records of a trace area. Run as root.
#include "trace_print_tool.h"

int main(int argc, char** argv) { return tracetool::Run(argc, argv); }
