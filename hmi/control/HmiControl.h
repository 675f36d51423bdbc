// What every control of the HMI shares: the state byte's codes, the
// visibility and BOOL words, typed access to the PLC program's variables,
// text and bitmap references, the outer-rectangle and hidden test, erasing
// below a control, and the instance registries.
//
// A control is a PLC function that takes the address of its instance record
// in PLC memory. The program fills the record and calls the control once
// with state 1 when it builds the page and then every cycle; the control
// keeps what it has drawn in its own fields of the record. All multi-byte
// fields are little-endian and read in place (LeGet16/LeGet32); addresses
// in a record are 32-bit PLC addresses.
//
// Threads: the controls run in the PLC task that draws the HMI, inside the
// program's Video_Lock/Video_Unlock, and take no lock themselves. The
// registries are written by that task alone; the touch dispatch of the input
// threads reads them without a lock (see HmiRegistry).
#pragma once

#include <stdint.h>

#include <atomic>

// State byte codes (HmiControls.h has those that the dispatch writes).
constexpr uint8_t kHmiStateInactive = 0;
constexpr uint8_t kHmiStateRegister = 1;
// 2 kHmiStateRefresh, 3 kHmiStateSelected, 4 kHmiStateEditing, 6
// kHmiStateToggle are in HmiControls.h.
constexpr uint8_t kHmiStateErase = 5;
constexpr uint8_t kHmiStatePositionTest = 6;
constexpr uint8_t kHmiStateVisibilityTest = 7;
constexpr uint8_t kHmiStateRelease = 8;

// IEC type codes of the program's variables.
constexpr uint32_t kHmiTypeBool = 1;
constexpr uint32_t kHmiTypeSint = 2;
constexpr uint32_t kHmiTypeUsint = 3;
constexpr uint32_t kHmiTypeByte = 4;
constexpr uint32_t kHmiTypeInt = 5;
constexpr uint32_t kHmiTypeUint = 6;
constexpr uint32_t kHmiTypeWord = 7;
constexpr uint32_t kHmiTypeDint = 9;
constexpr uint32_t kHmiTypeUdint = 10;
constexpr uint32_t kHmiTypeDword = 11;
constexpr uint32_t kHmiTypeReal = 15;
constexpr uint32_t kHmiTypeString = 17;
constexpr uint32_t kHmiTypeLiteral = 19;  // the address word itself is the value

// The width in bytes of a type's element; 0 for a type that is not read or
// written as a number.
uint32_t HmiTypeWidth(uint32_t type);

// Reads element `index` of an array of `type` at `address` as a float: BOOL,
// USINT and BYTE unsigned 8-bit, SINT signed 8-bit, INT signed 16-bit, UINT
// and WORD unsigned 16-bit, DINT signed 32-bit, UDINT and DWORD unsigned
// 32-bit, REAL itself; a literal is the address word (signed when
// `literalSigned` is nonzero). Address 0 or any other code: 0.0.
float HmiReadTypedValue(uint32_t type, uint32_t address, uint32_t index, uint32_t literalSigned);
// With a nonzero address: converts toward zero to a 32-bit integer (signed
// for SINT, INT and DINT; unsigned for the others, negative values giving
// 0; beyond the range the 32-bit limit; NaN 0) and stores its low 8, 16 or
// 32 bits by the type's width; REAL stores the float itself; every other
// code stores nothing.
void HmiWriteTypedValue(uint32_t type, uint32_t address, float value);

// A BOOL word (the visibility word among them): 0 and 1 are literals, a
// larger word is the address of a BOOL whose byte is read.
uint8_t HmiReadBoolWord(uint32_t word);
inline bool HmiBoolWordTrue(uint32_t word) { return HmiReadBoolWord(word) != 0; }

// A text reference: the address of the language string that it names (an
// index into the loaded strings, or the address of a string's name when
// strings are taken by name) when `isLanguageString`, else the reference
// itself. 0 when there is no such language string.
uint32_t HmiResolveText(uint32_t reference, bool isLanguageString);
// A bitmap reference: when bitmaps are taken by name, the bitmap of the name
// at that address (loaded on first use; 0 when unknown), else the reference
// itself (a bitmap handle).
uint32_t HmiResolveBitmap(uint32_t reference);

// A control's rectangle, x2 and y2 inclusive, in logical screen coordinates.
struct HmiRect {
  uint16_t x1, y1, x2, y2;
};
// The four 16-bit fields x1, y1, x2, y2 at `at`.
HmiRect HmiReadRect(const uint8_t* at);
// Border types 1 and 2 are drawn in 3D (two rings); on a button also 3
// (raised when released, sunken when pressed).
constexpr uint8_t kHmiBorderButton = 3;
bool HmiBorderIs3D(uint8_t type, bool button = false);
// The common test of every control: limits the rectangle to the screen
// (HmiClipRectToScreen) and tests its outer rectangle (grown by the border)
// against the open on-screen keyboard and drop list. False when the
// rectangle is refused or hidden: the control does nothing on this call.
bool HmiControlReachable(HmiRect* rect, uint8_t borderType, uint8_t borderWidth, bool button = false);
// Erases below a control: transparent drawing background, Video_ClrRect of
// the rectangle (the page image comes back there) and, with `border`,
// Video_DelBorder of that type and width.
void HmiEraseBelow(const HmiRect& rect, bool border, uint8_t borderType, uint8_t borderWidth);

// The instances of one control family, in the order of their state-1
// calls, each with the layout version of its record. The PLC task that
// draws adds and clears; the touch dispatch reads from the input threads
// without a lock: an entry is stored before the count that makes it
// visible is raised (release), and readers take the count first
// (acquire), so they never see an entry that is not complete. A reader
// racing with a clear and a new page's registration may see an entry of the
// new page; the entries themselves are atomics, so it is never torn.
class HmiRegistry {
 public:
  static constexpr uint32_t kMaxEntries = 1000;
  struct Entry {
    uint32_t address;
    uint8_t version;
  };
  explicit HmiRegistry(uint32_t capacity = kMaxEntries);
  HmiRegistry(const HmiRegistry&) = delete;
  HmiRegistry& operator=(const HmiRegistry&) = delete;

  // Adds an instance: false (nothing stored) when the registry is full.
  bool add(uint32_t address, uint8_t version);
  uint32_t count() const { return count_.load(std::memory_order_acquire); }
  uint32_t capacity() const { return capacity_; }
  // Entry i; false past the count.
  bool entry(uint32_t i, Entry* out) const;
  // The record address of entry i; 0 past the count.
  uint32_t address(uint32_t i) const;
  void clear() { count_.store(0, std::memory_order_release); }

 private:
  uint32_t capacity_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> addresses_[kMaxEntries];
  std::atomic<uint8_t> versions_[kMaxEntries];
};

// The control families with a registry that Video_ResetMaps empties. A new
// family adds its member before Count.
enum class HmiFamily : uint8_t { Button, CheckBox, Animation, Image, Static, ComboBox, EditBox, Count };
HmiRegistry& HmiFamilyRegistry(HmiFamily family);
// Empties the registry of every family (Video_ResetMaps, through the page
// layer's forgetControls).
void HmiForgetControls();
