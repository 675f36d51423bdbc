/*
 * Turns the pointer's state into control events and moves the input focus, seeing the page's
 * controls only through one table of function pointers. A touch goes from HmiTouchDispatch through
 * a hit test under the drawing lock to Video_SendEvent. A focus change goes from an identifier
 * lookup through a state byte to a redraw, which for an editing control runs its editor until the
 * edit ends. The two paths share that table and three atomics: the focused identifier, the editing
 * flag and the flag that stops a lasting press from being sent twice.
 */
#include "HmiDispatch.h"

#include <atomic>

#include "HmiControls.h"
#include "HmiDrawLock.h"
#include "HmiEvents.h"
#include "HmiPointer.h"
#include "HmiScreenSaver.h"
#include "kw_clock.h"

namespace {
constexpr uint8_t kRefused = 255;
// In the upward and downward searches a control with tab index 0 is no tab stop.
constexpr uint16_t kNoTab = 0;
constexpr uint16_t kTopTab = 65535;
// Looking for the first control, Video_FirstLastEdit passes over tab indices from this value up;
// looking for the last, it does not.
constexpr uint16_t kFirstLastLimit = 255;
constexpr uint32_t kPushButtonPollMs = 20;

// An empty table is valid: each use below tests its pointer first, so without installed operations
// the counts are 0 and the popups read as closed.
HmiPageControls g_controls{};
// Holds an identifier, not an index, so it can name a control that the page does not have; Focused
// then reports no focus.
std::atomic<uint16_t> g_focus{kHmiNoControl};
std::atomic<bool> g_inEdit{false};
std::atomic<bool> g_pressDispatched{false};

uint32_t Count(HmiControlKind kind) { return g_controls.count != nullptr ? g_controls.count(kind) : 0; }

bool View(HmiControlKind kind, uint32_t index, HmiControlView* out) {
  return g_controls.view != nullptr && g_controls.view(kind, index, out);
}

void SetState(HmiControlKind kind, uint32_t index, uint8_t state) {
  if (g_controls.setState != nullptr) g_controls.setState(kind, index, state);
}

void Redraw(HmiControlKind kind, uint32_t index) {
  if (g_controls.redraw != nullptr) g_controls.redraw(kind, index);
}

// Not for a control in state 4: its editor would wait for keys with the lock held and keep the
// touch dispatch out.
void LockedRedraw(HmiControlKind kind, uint32_t index) {
  HmiDrawingLock hold;
  Redraw(kind, index);
}

bool KeyboardOpen() { return g_controls.keyboardOpen != nullptr && g_controls.keyboardOpen(); }
bool DropListOpen() { return g_controls.dropListOpen != nullptr && g_controls.dropListOpen(); }

// The bottom row of a rectangle does not count as inside.
bool Inside(const HmiControlView& v, int32_t x, int32_t y) { return v.x1 <= x && x <= v.x2 && v.y1 <= y && y < v.y2; }

// A focusable control found by identifier or tab index.
struct Found {
  HmiControlKind kind;
  // Counts within the kind, so it means nothing without `kind`. The view beside it is a snapshot
  // from the search and does not follow later state changes.
  uint32_t index;
  HmiControlView view;
};

// The order decides ties: where the first found wins, an edit box beats a combo box of equal tab
// index.
constexpr HmiControlKind kFocusKinds[] = {HmiControlKind::EditBox, HmiControlKind::ComboBox};

// Calls fn(kind, index, view) for every edit box, then every combo box.
template <typename Fn>
void ForFocusable(Fn fn) {
  for (HmiControlKind kind : kFocusKinds) {
    const uint32_t n = Count(kind);
    for (uint32_t i = 0; i < n; ++i) {
      HmiControlView v{};
      if (View(kind, i, &v)) fn(kind, i, v);
    }
  }
}

bool FindById(HmiControlKind kind, uint16_t id, Found* out) {
  const uint32_t n = Count(kind);
  for (uint32_t i = 0; i < n; ++i) {
    HmiControlView v{};
    if (View(kind, i, &v) && v.id == id) {
      *out = Found{kind, i, v};
      return true;
    }
  }
  return false;
}

// The control that has the focus (an edit box before a combo box).
bool Focused(Found* out) {
  const uint16_t focus = g_focus.load();
  if (focus == kHmiNoControl) return false;
  return FindById(HmiControlKind::EditBox, focus, out) || FindById(HmiControlKind::ComboBox, focus, out);
}

bool Qualifies(const HmiControlView& v, bool editableOnly) {
  return v.visible && v.enabled && (!editableOnly || v.editFlag);
}

// The candidate of the upward search: the smallest tab index above `low`
// and at most `high`; of equal indices the first found, or the last when
// `lastWins`.
bool Above(uint32_t low, uint32_t high, bool lastWins, Found* out) {
  // *out doubles as the best candidate so far and is read only once `found` is set, so whatever
  // the caller left in it does no harm.
  bool found = false;
  ForFocusable([&](HmiControlKind kind, uint32_t i, const HmiControlView& v) {
    if (v.tabIndex <= low || v.tabIndex > high) return;
    if (!found || v.tabIndex < out->view.tabIndex || (lastWins && v.tabIndex == out->view.tabIndex)) {
      *out = Found{kind, i, v};
      found = true;
    }
  });
  return found;
}

// The candidate of the downward search: the largest nonzero tab index below
// `high` and at least `low`; of equal indices the first found.
bool Below(uint32_t high, uint32_t low, Found* out) {
  // The strict comparison below keeps the first of equal indices. With indices 2, 5 and 5, high 9
  // and low 2, the result is the first control with 5.
  bool found = false;
  ForFocusable([&](HmiControlKind kind, uint32_t i, const HmiControlView& v) {
    if (v.tabIndex == kNoTab || v.tabIndex >= high || v.tabIndex < low) return;
    if (!found || v.tabIndex > out->view.tabIndex) {
      *out = Found{kind, i, v};
      found = true;
    }
  });
  return found;
}

void MarkForRedraw(uint32_t index) {
  if (g_controls.markForRedraw != nullptr) g_controls.markForRedraw(index);
}
}  // namespace

void HmiSetPageControls(const HmiPageControls* controls) {
  g_controls = controls != nullptr ? *controls : HmiPageControls{};
}

uint16_t HmiGetFocus() { return g_focus.load(); }
void HmiResetFocus() { g_focus.store(kHmiNoControl); }

void HmiForgetDispatchedPress() { g_pressDispatched.store(false); }

void HmiResetDispatch() {
  g_focus.store(kHmiNoControl);
  g_inEdit.store(false);
  g_pressDispatched.store(false);
}

// --- Touch dispatch ------------------------------------------------------------

void HmiDispatchPress(int32_t x, int32_t y) {
  for (HmiControlKind kind : {HmiControlKind::Button, HmiControlKind::CheckBox}) {
    const uint32_t n = Count(kind);
    for (uint32_t i = 0; i < n; ++i) {
      HmiControlView v{};
      if (View(kind, i, &v) && v.visible && Inside(v, x, y)) Video_SendEvent(kHmiEventPressed, v.id);
    }
  }
}

// An open drop list takes the whole release, so the controls it covers get no event.
void HmiDispatchRelease(int32_t x, int32_t y) {
  if (DropListOpen()) {
    if (g_controls.dropListRelease != nullptr) g_controls.dropListRelease(x, y);
    return;
  }
  for (HmiControlKind kind : {HmiControlKind::ComboBox, HmiControlKind::EditBox}) {
    const uint32_t n = Count(kind);
    for (uint32_t i = 0; i < n; ++i) {
      HmiControlView v{};
      if (!View(kind, i, &v) || !Inside(v, x, y)) continue;
      if (kind == HmiControlKind::ComboBox && !v.visible) continue;
      Video_SendEvent(kHmiEventEditTouched, v.id);
    }
  }
}

void HmiTouchDispatch() {
  uint16_t x, y;
  if (HmiPointerPressed(&x, &y)) {
    // Both tests come before the lock, so repeated calls during one long press do not compete for
    // it.
    if (HmiScreenSaverActive() || g_pressDispatched.load()) return;
    HmiDrawingLock hold;
    // The flag stays clear here, so a press that outlasts the popup can still be dispatched by a
    // later call.
    if (KeyboardOpen() || DropListOpen()) return;
    HmiDispatchPress(x, y);
    g_pressDispatched.store(true);
    return;
  }
  if (!HmiPointerReleased(&x, &y)) return;
  if (!HmiScreenSaverActive()) {
    HmiDrawingLock hold;
    uint16_t code = 0;
    if (KeyboardOpen()) {
      if (g_controls.keyboardKey != nullptr && g_controls.keyboardKey(x, y, &code)) Video_SendEvent(kHmiEventKey, code);
    } else {
      HmiDispatchRelease(x, y);
    }
  }
  // Comes after the screen-saver test: re-arming first would let the release that ends the saver
  // reach the controls. The lock's scope has already ended here.
  Video_Switch();
  g_pressDispatched.store(false);
}

// --- Focus ----------------------------------------------------------------------

uint8_t Video_EnterEditSel(uint16_t id, uint8_t selectOnly) {
  Found edit{}, combo{};
  const bool isEdit = FindById(HmiControlKind::EditBox, id, &edit);
  const bool isCombo = FindById(HmiControlKind::ComboBox, id, &combo);
  // An identifier carried by both an edit box and a combo box must pass both tests below; the edit
  // box is then the target.
  if (!isEdit && !isCombo) return kRefused;
  if (isEdit && !(edit.view.visible && edit.view.enabled && edit.view.editFlag)) return kRefused;
  if (isCombo && !(combo.view.visible && combo.view.enabled)) return kRefused;

  const uint16_t focus = g_focus.load();
  if (focus != kHmiNoControl) {
    ForFocusable([&](HmiControlKind kind, uint32_t i, const HmiControlView& v) {
      if (v.id != focus) return;
      // Leaving the editing state first means the redraw of the old control runs no editor, which
      // is what allows it under the lock.
      SetState(kind, i, kHmiStateRefresh);
      if (kind == HmiControlKind::EditBox) MarkForRedraw(i);
      LockedRedraw(kind, i);
    });
  }
  if (selectOnly == 0) g_inEdit.store(true);
  g_focus.store(id);
  const Found& target = isEdit ? edit : combo;
  // A combo box without its edit flag is only selected, even when editing was asked for; an edit
  // box without it was refused above.
  const uint8_t state = selectOnly != 0 || !target.view.editFlag ? kHmiStateSelected : kHmiStateEditing;
  SetState(target.kind, target.index, state);
  if (state == kHmiStateEditing) {
    Redraw(target.kind, target.index);  // runs the editor, which takes the lock itself
  } else {
    LockedRedraw(target.kind, target.index);
  }
  // The view is read again because the redraw may have changed the state and result bytes. If the
  // control is gone, the zeroed view gives result 0.
  HmiControlView after{};
  View(target.kind, target.index, &after);
  // A control left in the editing state would start its editor again at its next redraw.
  if (after.state == kHmiStateEditing) SetState(target.kind, target.index, kHmiStateRefresh);
  g_inEdit.store(false);
  return after.result;
}

uint8_t Video_EnterEdit(uint16_t id) { return Video_EnterEditSel(id, 0); }

uint8_t Video_IsInEdit() { return g_inEdit.load() ? 1 : 0; }

uint16_t Video_NextEdit(uint8_t editableOnly) {
  Found current{};
  const bool hasFocus = Focused(&current);
  const uint32_t cur = hasFocus ? current.view.tabIndex : 0;
  uint32_t highest = 0;
  ForFocusable([&](HmiControlKind, uint32_t, const HmiControlView& v) {
    if (v.tabIndex > highest) highest = v.tabIndex;
  });
  // When the highest index is directly above the current one, the last control registered with it
  // wins. From index 4 with two controls at 5, the second is taken.
  const bool lastWins = cur + 1 == highest;
  Found c{};
  // `low` rises to each rejected candidate's index, so the walk always ends.
  for (uint32_t low = cur; Above(low, highest, lastWins, &c); low = c.view.tabIndex) {
    if (Qualifies(c.view, editableOnly != 0)) return c.view.id;
  }
  // Wraps round from the lowest nonzero index up to and including the current one, so a control
  // that alone qualifies is its own successor. Without a focus `cur` is 0 and this loop finds
  // nothing.
  for (uint32_t low = 0; Above(low, cur, false, &c); low = c.view.tabIndex) {
    if (Qualifies(c.view, editableOnly != 0)) return c.view.id;
  }
  return g_focus.load();
}

uint16_t Video_PrevEdit(uint8_t editableOnly) {
  Found current{};
  const bool hasFocus = Focused(&current);
  const uint32_t cur = hasFocus ? current.view.tabIndex : kTopTab;
  uint32_t lowest = 0;
  ForFocusable([&](HmiControlKind, uint32_t, const HmiControlView& v) {
    if (v.tabIndex != kNoTab && (lowest == 0 || v.tabIndex < lowest)) lowest = v.tabIndex;
  });
  Found c{};
  for (uint32_t high = cur; Below(high, lowest, &c); high = c.view.tabIndex) {
    if (Qualifies(c.view, editableOnly != 0)) return c.view.id;
  }
  // Wraps round from the top. The start is 65536, not 65535, because Below excludes its upper
  // bound and index 65535 must still be found.
  for (uint32_t high = kTopTab + 1u; Below(high, cur, &c); high = c.view.tabIndex) {
    if (Qualifies(c.view, editableOnly != 0)) return c.view.id;
    // From a focused control with tab index 0, only the topmost candidate is tried; when it does
    // not qualify, the answer is no control.
    if (cur == 0) return kHmiNoControl;
  }
  return g_focus.load();
}

int32_t Video_FirstLastEdit(uint8_t editableOnly, uint8_t last) {
  bool found = false;
  HmiControlView best{};
  ForFocusable([&](HmiControlKind, uint32_t, const HmiControlView& v) {
    if (!Qualifies(v, editableOnly != 0)) return;
    // With indices 0, 3 and 300, the first control is the one with 0 and the last is the one with
    // 300.
    if (last == 0 ? v.tabIndex >= kFirstLastLimit : v.tabIndex == kNoTab) return;
    if (!found || (last == 0 ? v.tabIndex < best.tabIndex : v.tabIndex > best.tabIndex)) {
      best = v;
      found = true;
    }
  });
  return found ? best.id : -1;
}

// --- Push button ------------------------------------------------------------------

uint32_t Video_PushButton(uint16_t id) {
  {
    // The scope ends before the redraws below, because LockedRedraw takes this lock again and it
    // is not recursive.
    HmiDrawingLock hold;
    if (KeyboardOpen()) return 0;
  }
  Found button{};
  if (!FindById(HmiControlKind::Button, id, &button) || !button.view.visible) {
    Found box{};
    if (!FindById(HmiControlKind::CheckBox, id, &box) || !box.view.visible || !box.view.touchEnable) return 0;
    // The state must be written before the redraw, which draws from it. A check box is not
    // followed: the call returns at once.
    SetState(HmiControlKind::CheckBox, box.index, kHmiStateToggle);
    LockedRedraw(HmiControlKind::CheckBox, box.index);
    return 1;
  }
  const uint32_t b = button.index;
  const HmiControlView& v = button.view;
  // Starts true so that a press already over at the first poll counts as a release on the button.
  // Later only pressed positions change it, so a release is judged by the last of them.
  bool inside = true;
  LockedRedraw(HmiControlKind::Button, b);
  for (;;) {
    uint16_t x = 0, y = 0;
    bool pressed = HmiPointerPressed(&x, &y);
    if (pressed) inside = Inside(v, x, y);
    // A halt of the calling task ends the press as a release off the button.
    if (HmiCallerHalted()) pressed = inside = false;
    if (v.hasOutput && g_controls.setOutput != nullptr) {
      if (v.mode != kHmiButtonToggleMode) {
        // The output follows the finger: it drops when the press slides off, comes back when it
        // returns, and is off after the release.
        g_controls.setOutput(b, pressed && inside);
      } else if (!pressed && inside) {
        g_controls.setOutput(b, !(g_controls.output != nullptr && g_controls.output(b)));
        LockedRedraw(HmiControlKind::Button, b);
        KwSleepMs(kPushButtonPollMs);
        return 1;
      }
    }
    LockedRedraw(HmiControlKind::Button, b);
    // The lock is free during the sleep, so other threads can draw and dispatch between polls.
    KwSleepMs(kPushButtonPollMs);
    // Tested after the redraw, so the released look is drawn before the call returns.
    if (!pressed) return inside ? 1 : 0;
  }
}

bool HmiOnScreenKeyboardOpen() {
  HmiDrawingLock hold;
  return KeyboardOpen();
}
