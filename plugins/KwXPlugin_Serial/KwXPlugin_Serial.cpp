// Plug-in KwXPlugin_Serial.
