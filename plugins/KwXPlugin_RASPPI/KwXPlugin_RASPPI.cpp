// Plug-in KwXPlugin_RASPPI.
