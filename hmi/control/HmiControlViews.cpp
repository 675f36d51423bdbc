// The registered edit boxes, buttons, check boxes and combo boxes as the
// touch dispatch, the focus functions and Video_PushButton see them
// (HmiPageControls).
#include "HmiButtons.h"
#include "HmiComboBox.h"
#include "HmiControl.h"
#include "HmiDrawLock.h"
#include "HmiEditBox.h"
#include "KwLittleEndian.h"

namespace {
// Presents registered controls of four kinds through one interface of kind and index, which
// HmiFillPageControls hands out as a table of functions. Each call finds the family's registry,
// takes the record address and layout version from the entry, and goes on to that family's field,
// set or redraw function. A kind without a registry, an index past the count or a zero address
// ends the call without effect, or with false. Nothing is cached, so a view is a snapshot of the
// record at the time of the call.
uint8_t* Record(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// The registry of a kind, nullptr for the kinds that this layer does not
// keep yet.
HmiRegistry* RegistryOf(HmiControlKind kind) {
  switch (kind) {
    case HmiControlKind::Button: return &HmiFamilyRegistry(HmiFamily::Button);
    case HmiControlKind::CheckBox: return &HmiFamilyRegistry(HmiFamily::CheckBox);
    case HmiControlKind::EditBox: return &HmiFamilyRegistry(HmiFamily::EditBox);
    case HmiControlKind::ComboBox: return &HmiFamilyRegistry(HmiFamily::ComboBox);
    default: return nullptr;
  }
}

bool EntryOf(HmiControlKind kind, uint32_t index, HmiRegistry::Entry* e) {
  const HmiRegistry* registry = RegistryOf(kind);
  // The order matters: the registry pointer is tested before it is used, and the address is looked
  // at only once entry() has filled it. Callers can therefore use the record address without a
  // test of their own.
  return registry != nullptr && registry->entry(index, e) && e->address != 0;
}

// The pressed output of button `index`, nullptr when it has none.
uint8_t* OutputOf(uint32_t index) {
  HmiRegistry::Entry e{};
  if (!EntryOf(HmiControlKind::Button, index, &e)) return nullptr;
  // The field function returns a signed 32-bit value, and the cast restores an address of
  // 0x80000000 or above. Resolving is off because the address itself is wanted here, not the BOOL
  // behind it.
  const uint32_t output =
      static_cast<uint32_t>(HmiButtonField(Record(e.address), e.version, kHmiButtonFieldOutput, false));
  return output != 0 ? Record(output) : nullptr;
}
}  // namespace

uint32_t HmiControlCount(HmiControlKind kind) {
  const HmiRegistry* registry = RegistryOf(kind);
  // The count includes entries whose address is 0 or whose version is not supported. A loop up to
  // this count must therefore expect HmiControlGetView to return false for some indexes.
  return registry != nullptr ? registry->count() : 0;
}

namespace {
using FieldFn = int32_t (*)(const uint8_t*, uint32_t, uint32_t, bool);

// The members that buttons and check boxes share: fields 1 to 5 are the
// rectangle and the identifier of both, 7 the visibility word.
void SharedView(FieldFn field, const uint8_t* r, uint32_t version, uint32_t stateField, HmiControlView* v) {
  // The two field enumerations are distinct types: compare their numbers.
  constexpr auto same = [](uint32_t a, uint32_t b) { return a == b; };
  // The button's field numbers are used below for check boxes as well, so renumbering one of these
  // pairs on one side only stops the build here.
  static_assert(same(kHmiButtonFieldX1, kHmiCheckBoxFieldX1) && same(kHmiButtonFieldY2, kHmiCheckBoxFieldY2) &&
                same(kHmiButtonFieldId, kHmiCheckBoxFieldId) &&
                same(kHmiButtonFieldVisibility, kHmiCheckBoxFieldVisibility));
  v->x1 = field(r, version, kHmiButtonFieldX1, false);
  v->y1 = field(r, version, kHmiButtonFieldY1, false);
  v->x2 = field(r, version, kHmiButtonFieldX2, false);
  v->y2 = field(r, version, kHmiButtonFieldY2, false);
  v->id = static_cast<uint16_t>(field(r, version, kHmiButtonFieldId, false));
  // Resolving is on, so a visibility word that holds the address of a BOOL gives the value of that
  // BOOL. Unresolved, any such address would be nonzero and count as visible.
  v->visible = field(r, version, kHmiButtonFieldVisibility, true) != 0;
  // The state's field number comes from the caller, as it is not among the numbers checked as
  // shared above.
  v->state = static_cast<uint8_t>(field(r, version, stateField, false));
}

// A combo box: its rectangle comes as x1, x2, y1, y2.
void ComboBoxView(const uint8_t* r, uint32_t version, HmiControlView* v) {
  // Fields are asked for by name because the numbers run x1, x2, y1, y2: for a box from (10, 20)
  // to (110, 40), fields 1 to 4 give 10, 110, 20, 40.
  v->x1 = HmiComboBoxField(r, version, kHmiComboBoxFieldX1, false);
  v->x2 = HmiComboBoxField(r, version, kHmiComboBoxFieldX2, false);
  v->y1 = HmiComboBoxField(r, version, kHmiComboBoxFieldY1, false);
  v->y2 = HmiComboBoxField(r, version, kHmiComboBoxFieldY2, false);
  v->id = static_cast<uint16_t>(HmiComboBoxField(r, version, kHmiComboBoxFieldId, false));
  v->visible = HmiComboBoxField(r, version, kHmiComboBoxFieldVisibility, true) != 0;
  v->enabled = HmiComboBoxField(r, version, kHmiComboBoxFieldEnable, true) != 0;
  v->editFlag = HmiComboBoxField(r, version, kHmiComboBoxFieldEditFlag, false) != 0;
  v->result = static_cast<uint8_t>(HmiComboBoxField(r, version, kHmiComboBoxFieldResult, false));
  v->tabIndex = static_cast<uint16_t>(HmiComboBoxField(r, version, kHmiComboBoxFieldTab, false));
  v->state = static_cast<uint8_t>(HmiComboBoxField(r, version, kHmiComboBoxFieldState, false));
}
}  // namespace

bool HmiControlGetView(HmiControlKind kind, uint32_t index, HmiControlView* out) {
  HmiRegistry::Entry e{};
  if (out == nullptr || !EntryOf(kind, index, &e)) return false;
  const uint8_t* r = Record(e.address);
  // The view is built in a local that starts out cleared, so members that a kind does not supply
  // keep their initial value. It is copied out only at the end, and a false return leaves the
  // caller's view untouched.
  HmiControlView v{};
  if (kind == HmiControlKind::EditBox) {
    if (e.version != kHmiEditBoxVersion) return false;
    // Resolving is off by default; only the visibility and enable words, which may be addresses of
    // a BOOL, turn it on.
    const auto field = [&](uint32_t f, bool resolve = false) { return HmiEditBoxField(r, e.version, f, resolve); };
    v.x1 = field(kHmiEditFieldX1);
    v.y1 = field(kHmiEditFieldY1);
    v.x2 = field(kHmiEditFieldX2);
    v.y2 = field(kHmiEditFieldY2);
    v.id = static_cast<uint16_t>(field(kHmiEditFieldId));
    v.tabIndex = static_cast<uint16_t>(field(kHmiEditFieldTab));
    v.visible = field(kHmiEditFieldVisibility, true) != 0;
    v.enabled = field(kHmiEditFieldEnable, true) != 0;
    v.editFlag = field(kHmiEditFieldEditFlag) != 0;
    v.state = static_cast<uint8_t>(field(kHmiEditFieldState));
    v.result = static_cast<uint8_t>(field(kHmiEditFieldResult));
  } else if (kind == HmiControlKind::ComboBox) {
    if (e.version != kHmiComboBoxVersion) return false;
    ComboBoxView(r, e.version, &v);
  } else if (kind == HmiControlKind::Button) {
    if (e.version != kHmiButtonVersion) return false;
    SharedView(HmiButtonField, r, e.version, kHmiButtonFieldState, &v);
    // Tells only whether an output address is set; the value at that address is read by
    // HmiButtonOutput.
    v.hasOutput = HmiButtonField(r, e.version, kHmiButtonFieldOutput, false) != 0;
    v.mode = static_cast<uint8_t>(HmiButtonField(r, e.version, kHmiButtonFieldMode, false));
  } else {
    // Only check boxes reach this branch, because EntryOf has already refused every kind without a
    // registry. A kind added to RegistryOf needs its own branch here and in the set and redraw
    // functions, or its records are handled as check boxes.
    if (e.version != kHmiCheckBoxVersion) return false;
    SharedView(HmiCheckBoxField, r, e.version, kHmiCheckBoxFieldState, &v);
    v.touchEnable = HmiCheckBoxField(r, e.version, kHmiCheckBoxFieldTouchEnable, false) != 0;
  }
  *out = v;
  return true;
}

void HmiControlSetState(HmiControlKind kind, uint32_t index, uint8_t state) {
  HmiRegistry::Entry e{};
  if (!EntryOf(kind, index, &e)) return;
  if (kind == HmiControlKind::EditBox) {
    HmiEditBoxSetField(Record(e.address), e.version, kHmiEditFieldState, state);
  } else if (kind == HmiControlKind::ComboBox) {
    HmiComboBoxSetField(Record(e.address), e.version, kHmiComboBoxFieldState, state);
  } else if (kind == HmiControlKind::Button) {
    // The state byte is written straight into the record, so the version has to be tested here:
    // the offset holds for this layout only. The other kinds hand the version to their set
    // function.
    if (e.version == kHmiButtonVersion) Record(e.address)[kHmiButtonStateOffset] = state;
  } else {
    HmiCheckBoxSetField(Record(e.address), e.version, kHmiCheckBoxFieldState, state);
  }
}

namespace {
// The focus redraws an edit box or a combo box in state 4 without the
// drawing lock (its editor runs in that redraw); the box wants it held on
// entry and gives it back held, so it is taken here for the box and
// released after it.
void RedrawEditing(uint8_t* record, bool editing, void (*redraw)(uint8_t*)) {
  if (!editing) {
    redraw(record);
    return;
  }
  // A result of 0 means that the lock was taken here. With any other result the redraw still runs,
  // but the unlock is skipped, so this function gives back only a lock that it took itself.
  const bool taken = HmiDrawLock() == 0;
  redraw(record);
  if (taken) HmiDrawUnlock();
}
}  // namespace

void HmiControlRedraw(HmiControlKind kind, uint32_t index) {
  HmiRegistry::Entry e{};
  if (!EntryOf(kind, index, &e)) return;
  uint8_t* record = Record(e.address);
  if (kind == HmiControlKind::EditBox) {
    const bool editing = HmiEditBoxField(record, kHmiEditBoxVersion, kHmiEditFieldState, false) == kHmiStateEditing;
    RedrawEditing(record, editing, HmiRedrawEditBox);
  } else if (kind == HmiControlKind::ComboBox) {
    // The state is read once, before the redraw, so the choice to lock does not depend on what the
    // redraw does to the state byte. The edit box branch above works the same way.
    const bool editing =
        HmiComboBoxField(record, kHmiComboBoxVersion, kHmiComboBoxFieldState, false) == kHmiStateEditing;
    RedrawEditing(record, editing, HmiRedrawComboBox);
  } else if (kind == HmiControlKind::Button) {
    HmiRedrawButton(Record(e.address), e.version);
  } else {
    HmiRedrawCheckBox(Record(e.address));
  }
}

bool HmiButtonOutput(uint32_t button) {
  const uint8_t* output = OutputOf(button);
  // A button without an output, or an index that is not registered, reads as not pressed.
  return output != nullptr && *output != 0;
}

void HmiButtonSetOutput(uint32_t button, bool value) {
  uint8_t* output = OutputOf(button);
  // Stores exactly 1 or 0 in the PLC byte, and does nothing for a button without an output.
  if (output != nullptr) *output = value ? 1 : 0;
}

void HmiFillPageControls(HmiPageControls* controls) {
  // Every member set here is a plain function that keeps no state of its own, so the table can be
  // filled again at any time. The caller must pass a valid table, as the pointer is not tested.
  controls->count = HmiControlCount;
  controls->view = HmiControlGetView;
  controls->setState = HmiControlSetState;
  controls->redraw = HmiControlRedraw;
  controls->markForRedraw = HmiMarkEditRedrawAt;
  controls->output = HmiButtonOutput;
  controls->setOutput = HmiButtonSetOutput;
  // The wrapper turns the uint32_t result of HmiDropListIsOpen into a bool.
  controls->dropListOpen = [] { return HmiDropListIsOpen() != 0; };
  controls->dropListRelease = HmiDropListTouch;
}
