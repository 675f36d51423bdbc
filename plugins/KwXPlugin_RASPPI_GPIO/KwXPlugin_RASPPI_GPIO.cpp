// Plug-in KwXPlugin_RASPPI_GPIO.
