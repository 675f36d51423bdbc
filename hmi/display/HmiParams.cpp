/*
 * Turns an XML parameter text into the one HmiParams instance that the rest of the HMI reads.
 * HmiParseParams walks the param elements in document order and hands name and value to Apply,
 * which converts the value as its name requires and stores it in g_params. Parsing clears nothing
 * first, so a second text adds to the first unless HmiResetParams runs in between.
 */
#include "HmiParams.h"

#include <stdlib.h>
#include <string.h>

#include <pugixml.hpp>

#include "HmiSurface.h"
#include "kw_text.h"

namespace {
HmiParams g_params;

void CopyText(char (&to)[kHmiParamTextSize], const char* text) {
  strncpy(to, text, kHmiParamTextSize - 1);
  to[kHmiParamTextSize - 1] = '\0';
}

// A number with automatic base (decimal, 0x hexadecimal, leading 0 octal);
// only the rotations 90, 180 and 270 are kept.
uint32_t Rotation(const char* text) {
  const long value = strtol(text, nullptr, 0);
  // Base 0 reads "0x5A" as 90, but "090" as 0, since 9 is no octal digit. Testing for a positive
  // value keeps a negative one from wrapping in the cast.
  return value > 0 ? HmiNormalRotation(static_cast<uint32_t>(value)) : 0;
}

// A repeated name overwrites its earlier value, except remote_device, which takes the next free
// slot. An unknown name, or a remote_device once the slots are full, changes nothing.
void Apply(HmiParams& p, const char* name, const char* value) {
  if (strcmp(name, "vnc_enable") == 0) {
    p.vncEnable = KwIsTrueText(value) ? 1 : 0;
  } else if (strcmp(name, "remote_params") == 0) {
    p.remoteParams = KwIsTrueText(value) ? 1 : 0;
  } else if (strcmp(name, "disable_keyboard") == 0) {
    p.disableKeyboard = KwIsTrueText(value) ? 1 : 0;
  } else if (strcmp(name, "disable_mouse") == 0) {
    p.disableMouse = KwIsTrueText(value) ? 1 : 0;
  } else if (strcmp(name, "vnc_auth_file") == 0) {
    CopyText(p.vncAuthFile, value);
  } else if (strcmp(name, "touch_device") == 0) {
    CopyText(p.touchDevice, value);
  } else if (strcmp(name, "display_rotation") == 0) {
    p.displayRotation = Rotation(value);
  } else if (strcmp(name, "remote_device") == 0 && p.remoteDeviceCount < kHmiRemoteDeviceMax) {
    auto& device = p.remoteDevices[p.remoteDeviceCount++];
    strncpy(device.text, value, kHmiRemoteDeviceSize - 1);
    device.text[kHmiRemoteDeviceSize - 1] = '\0';
    // Measured on the whole value, not the copy: 47 characters fit, 48 set the mark.
    device.cut = strlen(value) >= kHmiRemoteDeviceSize ? 1 : 0;
  }
}
}  // namespace

const HmiParams& HmiGetParams() { return g_params; }

void HmiResetParams() { g_params = HmiParams{}; }

bool HmiParseParams(const char* text) {
  pugi::xml_document doc;
  if (!doc.load_string(text)) return false;
  const pugi::xml_node root = doc.document_element();
  if (strcmp(root.name(), "params") != 0) return false;
  for (const pugi::xpath_node& selected : root.select_nodes("param")) {
    const pugi::xml_node param = selected.node();
    const pugi::xml_attribute name = param.attribute("name");
    const pugi::xml_attribute value = param.attribute("value");
    if (!name || !value) continue;
    Apply(g_params, name.value(), value.value());
  }
  return true;
}
