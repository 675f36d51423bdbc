// Plug-in KwXPlugin_KwSymbolsRemote.
