// The HMI's input: the event devices under /dev/input (a mouse shown as the
// software cursor, a keyboard, a touch screen read through tslib), a thread
// for each (TskMouse, TskKeyb, TskTouch) and TskInputEvents, which carries
// out the clicks that the program requests. All of them record the last
// press and release in the touch record (data block 60007) and hand their
// presses, moves, releases and keys to the touch dispatch and the event ring.
//
// Input is passed on only while the ready flag is set: the HMI start sets
// it, the run-time module clears it before it reloads the application.
//
// The mouse and the keyboard are grabbed for the HMI alone while it reads
// them, so that keystrokes meant for the HMI do not also reach a login shell
// on the console.
//
// Threads: HmiStartInput runs on the scheduler thread when the window
// opens, HmiStopInput when it closes (it ends the threads by a flag and a
// bounded join before anything they draw into goes away). HMIClickOnScreen
// runs in a PLC task.
#pragma once

#include <stdint.h>

// The input threads' scheduling.
constexpr uint32_t kHmiInputStackSize = 0x14000;
// How long the stop waits for each input thread.
constexpr uint32_t kHmiInputJoinMs = 2000;

extern "C" {
// Asks TskInputEvents for a press and release at (x, y): nonzero, or 0 while
// a request is pending or (x, y) lies beyond the logical screen.
uint32_t HMIClickOnScreen(int32_t x, int32_t y);
// Init level 0: the touch filter time from the hook HMIGetCustomFilter. 1.
uint32_t HMIInitTouch();
}

// Finds the devices and starts the threads; 1.
uint32_t HmiStartInput();
// Ends the threads (flag, wake, bounded join) and closes the devices.
void HmiStopInput();

// Sets the ready flag; where it was clear, a press left from before input
// stopped is ended first, without a dispatch.
void HmiSetReady();
void HmiClearReady();
bool HmiIsReady();

// The hand-off of every pointer source and of the keyboard (nothing while
// the ready flag is clear).
void HmiInputPress(uint16_t x, uint16_t y);
void HmiInputRelease(uint16_t x, uint16_t y);
void HmiInputMove(uint16_t x, uint16_t y);
void HmiInputKey(uint16_t code);

// gettimeofday in ms, 32 bits (wraps).
uint32_t HmiMsClock();

// The passes TskInputEvents has made over the click request (for tests: the
// second pass counted after a request was set has looked at it).
uint32_t HmiClickPasses();

// What the input found at its start (for the log and tests): descriptors
// are -1 when absent.
struct HmiInputDevices {
  int mouse, keyboard, touch;
};
HmiInputDevices HmiInputFound();
