// The symbol server's pieces, shared by its module face and the tests.
#pragma once

#include <stdint.h>

#include "KwGdb.h"
#include "KwSymServer.h"

// The IDE command table with "symL"; ends with a NULL name.
extern const GdbCommand kKwSymServerCommands[];

// The hook KwSymServerGetApi: the address of the server's KwSymServerApi.
uint32_t KwSymServerGetApi();

// Forgets every symbol table read so far.
void KwSymServerForget();
