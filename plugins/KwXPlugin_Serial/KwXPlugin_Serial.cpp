// Plug-in KwXPlugin_Serial: up to ten serial ports for PLC programs. Exports
// InitializePlugin and GetFunctionDefs; declares no data blocks, parameters
// or threads.
#include "KwExport.h"
#include "KwModule.h"
#include "KwModuleSupport.h"
#include "SerialDevice.h"
#include "SerialPorts.h"

namespace {
// Ties each function to the kind and name under which the core finds it. The PLC entries work on a
// slot number or a record naming one, and the buffer, byte and string calls reach the device
// through the operations in force. The four SERIAL_Comm_ entries are the plug-in's own device
// operations, which take a configuration or a descriptor and know nothing of slots.
FunctionDef g_functions[] = {
    KW_FN(KWFUNCT_INIT_LEVEL0, Serial_Init, "Serial_Init"),
    KW_FN(KWFUNCT_SHUTDOWN, Serial_Shutdown, "Serial_Shutdown"),
    KW_FN(KWFUNCT_PLC, Serial_ConfigPort, "Serial_ConfigPort"),
    KW_FN(KWFUNCT_PLC, Serial_ConfigPortByName, "Serial_ConfigPortByName"),
    KW_FN(KWFUNCT_PLC, Serial_SetOption, "Serial_SetOption"),
    KW_FN(KWFUNCT_PLC, Serial_GetOption, "Serial_GetOption"),
    KW_FN(KWFUNCT_PLC, Serial_OpenPort, "Serial_OpenPort"),
    KW_FN(KWFUNCT_PLC, Serial_ClosePort, "Serial_ClosePort"),
    KW_FN(KWFUNCT_PLC, Serial_PutBuff, "Serial_PutBuff"),
    KW_FN(KWFUNCT_PLC, Serial_GetBuff, "Serial_GetBuff"),
    KW_FN(KWFUNCT_PLC, Serial_GetBuff_tmo, "Serial_GetBuff_tmo"),
    KW_FN(KWFUNCT_PLC, Serial_PutString, "Serial_PutString"),
    KW_FN(KWFUNCT_PLC, Serial_GetString, "Serial_GetString"),
    KW_FN(KWFUNCT_PLC, Serial_GetString_tmo, "Serial_GetString_tmo"),
    KW_FN(KWFUNCT_PLC, Serial_PutByte, "Serial_PutByte"),
    KW_FN(KWFUNCT_PLC, Serial_GetByte, "Serial_GetByte"),
    KW_FN(KWFUNCT_PLC, Serial_GetByte_tmo, "Serial_GetByte_tmo"),
    KW_FN(KWFUNCT_STATE_EVENT, Serial_RTEvent, "Serial_RTEvent"),
    KW_FN(KWFUNCT_SERVICE, SERIAL_Comm_Open, "SERIAL_Comm_Open"),
    KW_FN(KWFUNCT_SERVICE, SERIAL_Comm_Close, "SERIAL_Comm_Close"),
    KW_FN(KWFUNCT_SERVICE, SERIAL_Comm_Put, "SERIAL_Comm_Put"),
    KW_FN(KWFUNCT_SERVICE, SERIAL_Comm_Get, "SERIAL_Comm_Get"),
};
}  // namespace

// Passes on the core's interface and touches no port; the second argument is unused. Port set-up
// is left to the table's init and PLC entries.
KW_EXPORT uint32_t InitializePlugin(KwExecAPI* api, const char*) {
  KwModSetApi(api);
  return 1;
}

// The table has static storage, so its entries stay valid while the library is loaded.
KW_EXPORT uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table) {
  return KwModHandOver(g_functions, count, table);
}
