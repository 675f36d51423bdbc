// What the touch dispatch and the focus functions need of the controls of
// the current page, which the pages and controls layer above keeps: the
// registered edit boxes, combo boxes, buttons and check boxes (each kind in
// registration order), and the open on-screen keyboard and drop list. That
// layer installs the operations; without them the page has no controls and
// no popup is open.
//
// Threads: the operations are called from the input threads (touch
// dispatch) and from the PLC task that runs the HMI (focus, push button).
// `redraw` is called under the drawing lock, except for an edit box or combo
// box in state 4 (editing), whose redraw runs its editor: that one is called
// without the lock, and the editor takes it around its own drawing steps
// (HmiDrawLock.h). The popup operations are called under the drawing lock.
#pragma once

#include <stdint.h>

enum class HmiControlKind : uint8_t { EditBox, ComboBox, Button, CheckBox };

// Control state bytes that the focus and dispatch write.
constexpr uint8_t kHmiStateRefresh = 2;
constexpr uint8_t kHmiStateSelected = 3;
constexpr uint8_t kHmiStateEditing = 4;
constexpr uint8_t kHmiStateToggle = 6;
constexpr uint16_t kHmiNoControl = 65535;
// A button's mode in which its output toggles at every release on it.
constexpr uint8_t kHmiButtonToggleMode = 1;

// A control as the dispatch sees it.
struct HmiControlView {
  uint16_t id;
  int32_t x1, y1, x2, y2;  // rectangle; the bottom row y2 does not count as inside
  uint16_t tabIndex;       // edit and combo boxes
  bool visible;            // visibility word TRUE
  bool enabled;            // enable word TRUE (edit and combo boxes)
  bool editFlag;           // edit box: edited in place; combo box: opens its list
  bool touchEnable;        // check box: touching toggles it
  bool hasOutput;          // button: has a pressed output
  uint8_t mode;            // button: kHmiButtonToggleMode or push
  uint8_t state;           // state byte
  uint8_t result;          // result byte (edit and combo boxes)
};

struct HmiPageControls {
  // Registered controls of a kind; the view of control `index` of the kind.
  uint32_t (*count)(HmiControlKind kind);
  bool (*view)(HmiControlKind kind, uint32_t index, HmiControlView* out);
  void (*setState)(HmiControlKind kind, uint32_t index, uint8_t state);
  void (*redraw)(HmiControlKind kind, uint32_t index);
  // Marks edit box `index` for redraw in its registry slot.
  void (*markForRedraw)(uint32_t index);
  // A button's pressed output.
  bool (*output)(uint32_t button);
  void (*setOutput)(uint32_t button, bool value);
  // The on-screen keyboard: open; its key at (x, y) (true and the code when
  // a key was hit).
  bool (*keyboardOpen)();
  bool (*keyboardKey)(int32_t x, int32_t y, uint16_t* code);
  // The drop list: open; a release at (x, y) taken by it.
  bool (*dropListOpen)();
  void (*dropListRelease)(int32_t x, int32_t y);
};

// Copies the operations; nullptr: no controls, no popups.
void HmiSetPageControls(const HmiPageControls* controls);
