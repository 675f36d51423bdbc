// Loading "KwSymbolsRemote.conf": the endpoint and mapping records, with the
// local tags resolved through a local workspace of the symbol library.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "KwModuleSupport.h"
#include "KwSymServer.h"
#include "Tagbridge.h"
#include "TagbridgeSym.h"
#include "kw_crc32.h"
#include "kw_file.h"

// Turns the configuration file into the endpoint and mapping records that the exchange threads
// later work on. TbLoad clears the results of the previous load, reads the file into memory, takes
// its CRC and passes the text to LoadDocument. That creates one record per endpoint, opens a local
// workspace and fills the records in document order, resolving each local tag to an address, a
// type name and a size. The first error ends the load: its code goes to Tb().loadError and is
// returned, and an error in one endpoint is also stored with that endpoint.
uint32_t g_tbConfigCrc = 0;

namespace {

// Reads the whole file: 0 or -703 (missing or empty), -701, -702 (short read).
int32_t ReadFile(const char* path, std::string* bytes) {
  int fd = KwOpenRegularFile(path, O_RDONLY);
  if (fd < 0) return kTbNoFile;
  struct stat info {};
  // The size taken here is the length that must be read: a file that grows meanwhile is read only
  // up to it, and one that shrinks ends as a short read.
  if (fstat(fd, &info) != 0 || info.st_size <= 0) {
    close(fd);
    return kTbNoFile;
  }
  try {
    bytes->resize(static_cast<size_t>(info.st_size));
  } catch (const std::exception&) {
    close(fd);
    return kTbNoMemory;
  }
  size_t done = 0;
  // read() may deliver less than asked, so the loop goes on from `done`. An interrupted call is
  // repeated; end of file or another error leaves the loop, and the length comparison below turns
  // it into -702.
  while (done < bytes->size()) {
    ssize_t n = read(fd, &(*bytes)[done], bytes->size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  close(fd);
  return done == bytes->size() ? 0 : kTbReadFailed;
}

// A decimal number of at most `max`, and nothing else.
bool ParseDecimal(const char* text, unsigned long max, unsigned long* value) {
  // strtoul itself would accept leading blanks and a sign, and would wrap "-1" to a huge value, so
  // the first character must be a digit. nullptr is refused here, which lets callers pass the
  // result of Given directly.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  // Refuses overflow (errno), trailing characters as in "80x", and values above `max`. `*value` is
  // then left as it was.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

// An attribute that is there and not empty, else nullptr.
const char* Given(const pugi::xml_node& node, const char* name) {
  // The returned text belongs to the node's document, so it must be copied before that document
  // goes away.
  pugi::xml_attribute a = node.attribute(name);
  return a && a.value()[0] != '\0' ? a.value() : nullptr;
}

// One side's mapping elements: the expression evaluated on the endpoint's
// first child. An absolute path ("/inputs/...") starts at the root of the
// first child's document, which is here the endpoint itself: its children are
// copied into a document of their own, so that both the inputs and the
// outputs element are found beside the first child.
pugi::xpath_node_set Mappings(const pugi::xml_document& children, const char* expression) {
  // An endpoint without children yields an empty set, which loads as a side with no mappings and
  // is no error.
  pugi::xml_node first = children.first_child();
  if (!first) return {};
  return first.select_nodes(expression);
}

// What stopped an endpoint's load; code 0 means nothing did. `input` and `index` (counted from 0)
// matter only when a mapping failed.
struct Failure {
  int32_t code;
  bool input;
  uint32_t index;
};

// A missing or overlong remote name, or a missing local name, is logged at kKwLogModConfig on the
// output side, but at level 1 on the input side.
void LogMappingError(int32_t code, uint32_t endpoint, bool input, uint32_t index, const char* what) {
  uint32_t level = 1;
  if (!input && (code == kTbNoRemote || code == kTbNoLocal)) level = kKwLogModConfig;
  KwModLog(level, "!! Tagbridge-XML %d: %s for endpoint %u %s %u", code, what, endpoint, input ? "input" : "output",
           index);
}

// Reads and resolves one side's mappings; 0 or the failing code in *failure.
bool LoadMappings(const pugi::xpath_node_set& nodes, bool input, uint32_t endpoint, KwSymHandle local,
                  std::vector<TbMapping>* mappings, Failure* failure) {
  // The limit also keeps each index within int16_t, to which LoadDocument and the exchange cast
  // it: 32767 mappings have 32766 as their highest index.
  if (nodes.size() > kTbMaxMappings) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Failed to allocate config structures %d", kTbAllocFailed);
    *failure = {kTbAllocFailed, input, 0};
    return false;
  }
  try {
    mappings->assign(nodes.size(), TbMapping{});
  } catch (const std::bad_alloc&) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Failed to allocate config structures %d", kTbAllocFailed);
    *failure = {kTbAllocFailed, input, 0};
    return false;
  }
  const TbSymOps& sym = TbSym();
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    const pugi::xml_node node = nodes[i].node();
    TbMapping& m = (*mappings)[i];
    auto fail = [&](int32_t code, const char* what) {
      LogMappingError(code, endpoint, input, i, what);
      *failure = {code, input, i};
      return false;
    };
    const char* remote = Given(node, "remote");
    if (remote == nullptr) return fail(kTbNoRemote, "Missing attribute remote");
    // The terminator needs a place too: 259 characters fit the 260 bytes, 260 are refused.
    if (strlen(remote) >= sizeof(m.remoteName)) return fail(kTbNoRemote, "Attribute remote too long");
    strcpy(m.remoteName, remote);
    const char* localName = Given(node, "local");
    if (localName == nullptr) return fail(kTbNoLocal, "Missing attribute local");

    KwSymHandle tag = 0;
    if (sym.GetGlobalTag(local, localName, &tag) != 0) return fail(kTbNoLocalSymbol, "Missing local symbol");
    uint16_t typeSize = sizeof(m.localType);
    // The tag is open from here on, so the three queries note their failure in `code` instead of
    // returning; every path then passes through CloseTag. A null address or a size of 0 counts as
    // a failure even when the call reports success.
    int32_t code = 0;
    const char* what = nullptr;
    if (sym.GetTagAddress(tag, &m.localAddress) != 0 || m.localAddress == nullptr) {
      code = kTbNoLocalAddress;
      what = "Missing local address";
    } else if (sym.GetTagDataType(tag, m.localType, &typeSize) != 0) {
      code = kTbNoLocalType;
      what = "Missing local type";
    } else if (sym.GetTagDataSize(tag, &m.size) != 0 || m.size == 0) {
      code = kTbNoLocalSize;
      what = "Missing local size";
    }
    // ConnectSide compares this name with the remote tag's type by strcmp, which needs a
    // terminated string.
    m.localType[sizeof(m.localType) - 1] = '\0';
    sym.CloseTag(tag);
    if (code != 0) return fail(code, what);
  }
  return true;
}

// The endpoint's attributes into its record; 0 or the failing code.
int32_t LoadEndpointAttributes(const pugi::xml_node& node, uint32_t index, TbEndpoint* e) {
  // The attributes are checked in a fixed order, and the first bad one decides the code. `params`
  // is filled only after all have passed.
  const char* caption = Given(node, "caption");
  if (caption == nullptr) {
    KwModLog(1, "!! Tagbridge-XML %d: Missing attribute name for endpoint %u", kTbNoCaption, index);
    return kTbNoCaption;
  }
  if (strlen(caption) >= sizeof(e->caption)) {
    KwModLog(1, "!! Tagbridge-XML %d: Attribute caption too long for endpoint %u", kTbNoCaption, index);
    return kTbNoCaption;
  }
  strcpy(e->caption, caption);
  const char* protocol = Given(node, "protocol");
  if (protocol == nullptr) {
    KwModLog(1, "!! Tagbridge-XML %d: Missing attribute protocol for endpoint %u", kTbNoProtocol, index);
    return kTbNoProtocol;
  }
  if (strcmp(protocol, "gdb") != 0) {
    KwModLog(1, "!! Tagbridge-XML %d: Wrong attribute protocol for endpoint %u", kTbBadProtocol, index);
    return kTbBadProtocol;
  }
  const char* params = Given(node, "params");
  if (params == nullptr) {
    KwModLog(1, "!! Tagbridge-XML %d: Missing attribute params for endpoint %u", kTbNoParams, index);
    return kTbNoParams;
  }
  // Host before the first colon, a decimal port of 16 bits after it. A host
  // that does not fit its field or a port that is not a number is refused
  // like a missing port.
  const char* colon = strchr(params, ':');
  unsigned long port = 0;
  const size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - params) : 0;
  // "plc1:1200" gives a host length of 4 and port 1200. ":1200" fails on the empty host, "plc1:0"
  // on the port, and "a:b:1" because "b:1" is not a decimal number.
  if (colon == nullptr || hostLength == 0 || hostLength >= sizeof(e->params.host) ||
      !ParseDecimal(colon + 1, 0xFFFF, &port) || port == 0) {
    KwModLog(1, "!! Tagbridge-XML %d: Wrong attribute params for endpoint %u", kTbBadParams, index);
    return kTbBadParams;
  }
  unsigned long area = 0;
  // Area 0 is valid; an absent attribute, a non-number and 256 all end with the same code.
  if (!ParseDecimal(Given(node, "plcArea"), 0xFF, &area)) {
    KwModLog(1, "!! Tagbridge-XML %d: Missing attribute plcArea for endpoint %u", kTbNoPlcArea, index);
    return kTbNoPlcArea;
  }
  e->plcArea = static_cast<uint8_t>(area);
  // memcpy brings no terminator; the reset before it and a host shorter than its field leave the
  // name terminated.
  e->params = KwSymWorkspaceParams{};
  e->params.kind = KWSYM_WORKSPACE_REMOTE;
  memcpy(e->params.host, params, hostLength);
  e->params.port = static_cast<uint16_t>(port);
  return 0;
}

int32_t LoadFailed(int32_t code) {
  Tb().loadError = code;
  return code;
}

// Parses the document and builds the records. `bytes` is the file's text.
int32_t LoadDocument(const std::string& bytes) {
  TbState& tb = Tb();
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML %d: Failed to parse cfg file", kTbReadFailed);
    return LoadFailed(kTbReadFailed);
  }
  pugi::xml_node root = doc.select_node("/KwSymRemote").node();
  if (!root) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML %d: Failed to parse cfg file", kTbReadFailed);
    return LoadFailed(kTbReadFailed);
  }
  // The version is optional and only its leading integer counts: "1.5" is read as 1 and accepted,
  // "2.0" as 2 and refused.
  if (const char* version = Given(root, "version")) {
    long v = strtol(version, nullptr, 10);
    if (v >= 2) {
      KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Unable to manage database.conf version %d", static_cast<int>(v));
      return LoadFailed(kTbBadVersion);
    }
  }
  // Set first so that a rate from an earlier load does not survive. "0" becomes 1 ms, while an
  // absent or malformed value such as "50ms" leaves the default.
  tb.scanRateMs = kTbDefaultScanMs;
  unsigned long scan = 0;
  if (ParseDecimal(Given(root, "scanRateMs"), 0xFFFFFFFFul, &scan)) tb.scanRateMs = scan > 0 ? uint32_t(scan) : 1;

  pugi::xpath_node_set nodes = doc.select_nodes("/KwSymRemote/kwsymEndpoint");
  if (nodes.size() > kTbMaxEndpoints) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Too many endpoints (%u), at most %u", unsigned(nodes.size()),
             unsigned(kTbMaxEndpoints));
    return LoadFailed(kTbAllocFailed);
  }
  try {
    // Each record has its own allocation, so its address stays fixed while a thread holds a
    // pointer to it.
    for (size_t i = 0; i < nodes.size(); ++i) tb.endpoints.push_back(std::make_unique<TbEndpoint>());
  } catch (const std::bad_alloc&) {
    tb.endpoints.clear();
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Failed to allocate config structures %d", kTbAllocFailed);
    return LoadFailed(kTbAllocFailed);
  }

  const TbSymOps& sym = TbSym();
  sym.Init();
  auto getApi = KwModFindFunctionAs<KwSymServerGetApiFn>("KwSymServerGetApi");
  // Failures from here on leave the records in the list. SYMREM_init starts no threads after a
  // failed load, and the next TbFreeEndpoints removes them.
  if (getApi == nullptr) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Failed get function KwSymServerGetApi %d", kTbNoServer);
    return LoadFailed(kTbNoServer);
  }
  KwSymWorkspaceParams localParams{};
  localParams.kind = KWSYM_WORKSPACE_LOCAL;
  localParams.server = getApi();
  KwSymHandle local = 0;
  const int32_t opened = sym.OpenWorkspace(0, &localParams, &local);
  KwModLog(kKwLogModError, "** Tagbridge: Opening workspace");
  if (opened != 0) {
    KwModLog(kKwLogModError, "!! Tagbridge: error in KwSym_OpenWorkspace(%d) res = %d", kTbWorkspaceMessageId,
             static_cast<int>(opened));
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML: Failed to load KwSymbols");
    // The library's own result becomes the load error here, not one of the kTb codes.
    return LoadFailed(opened);
  }

  for (uint32_t i = 0; i < nodes.size(); ++i) {
    TbEndpoint& e = *tb.endpoints[i];
    const pugi::xml_node node = nodes[i].node();
    Failure failure{0, true, 0};
    bool mappingFailure = false;
    if (int32_t code = LoadEndpointAttributes(node, i, &e)) {
      failure.code = code;
    } else {
      pugi::xml_document children;
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) children.append_copy(child);
      // The || skips the outputs once an input has failed, so `failure` keeps describing the first
      // error.
      mappingFailure =
          !LoadMappings(Mappings(children, "/inputs/kwsymMapping"), true, i, local, &e.inputs, &failure) ||
          !LoadMappings(Mappings(children, "/outputs/kwsymMapping"), false, i, local, &e.outputs, &failure);
    }
    if (failure.code == 0) continue;
    sym.CloseWorkspace(local);
    if (failure.code == kTbAllocFailed) return LoadFailed(kTbAllocFailed);
    // The first error ends the load.
    if (mappingFailure) {
      // A failure at output 4 gives failingInput -1 and failingOutput 4.
      e.failingInput = failure.input ? static_cast<int16_t>(failure.index) : -1;
      e.failingOutput = failure.input ? -1 : static_cast<int16_t>(failure.index);
    }
    e.error = failure.code;
    // The endpoint gets the specific code and the load the general one: a missing caption gives
    // -707 for the endpoint and -719 for the load.
    TbSetEndpointError(i, failure.code);
    KwModLog(1, "!! Tagbridge-XML %d: Wrong endpoint %u", kTbWrongEndpoint, i);
    return LoadFailed(kTbWrongEndpoint);
  }
  // The local workspace served only to resolve the local tags.
  sym.CloseWorkspace(local);
  return 0;
}

}  // namespace

// The exchange threads must have been stopped before this call, as SYMREM_init does, because the
// records are replaced.
int32_t TbLoad(const char* path) {
  TbState& tb = Tb();
  tb.loadError = 0;
  g_tbConfigCrc = 0;
  // Clears every possible row, since the earlier configuration may have had more endpoints than
  // the new one.
  for (uint32_t i = 0; i < kTbMaxEndpoints; ++i) TbSetEndpointError(i, 0);
  TbFreeEndpoints();

  std::string bytes;
  if (int32_t code = ReadFile(path, &bytes)) {
    KwModLog(kKwLogModConfig, "!! Tagbridge-XML %d: Failed to load conf XML", code);
    return LoadFailed(code);
  }
  // Taken before parsing, so a file that was read but then refused still shows its CRC; after a
  // failed read it stays 0.
  g_tbConfigCrc = KwCrc32(bytes.data(), bytes.size());
  return LoadDocument(bytes);
}
