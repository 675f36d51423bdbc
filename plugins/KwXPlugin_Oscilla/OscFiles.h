// The two files that keep the last acquisition in the process's current
// directory: the IDE's description "LastAcq_FileXml.dat" and the acquisition
// record "LastAcq_FileSamples.dat". Both are written whole and read whole, in
// the control task.
#pragma once

#include <stdint.h>

namespace osc {

extern const char kDescriptionFile[];
extern const char kSamplesFile[];

// Writes the description buffer; false when the file could not be written.
bool WriteDescriptionFile();
// Writes the current acquisition record.
bool WriteSamplesFile();
// Reads the description into a new buffer and a valid samples file into the
// current record with its parameters (a missing or rejected file changes
// nothing of its own part).
void LoadLastAcquisition();

// Frees the description buffer (length 0, not ready).
void FreeDescription();
// Replaces the description buffer by one of `length` zero bytes; false (and
// no buffer) when it cannot be allocated.
bool AllocateDescription(uint32_t length);

}  // namespace osc
