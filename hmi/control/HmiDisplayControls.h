// The display controls: they show values and take no input. Each is a PLC
// function of the HMI function table that takes the address of its
// instance record (layouts in the control's source file) and answers 0,
// which the program ignores.
//
// - Animation02: one of several bitmaps, chosen by the range in which a
//   bound variable lies, else a default bitmap.
// - Image02: a bitmap at a base position that two variables can move.
// - Progress: a horizontal or vertical bar of a value between a minimum and
//   a maximum; the value may be a remote parameter.
// - Static02: a text, literal or a language string, in a one-line field
//   with alternate colours on a condition.
//
// Threads: the PLC task that draws the HMI, under the program's drawing
// lock; the controls take no lock themselves.
#pragma once

#include <stdint.h>

extern "C" {
uint32_t Animation02(uint8_t* record);
uint32_t Image02(uint8_t* record);
uint32_t Progress(uint8_t* record);
uint32_t Static02(uint8_t* record);
}
