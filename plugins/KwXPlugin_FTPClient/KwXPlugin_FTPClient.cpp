// Plug-in KwXPlugin_FTPClient.
