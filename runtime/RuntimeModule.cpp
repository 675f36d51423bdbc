// The PLC run-time module: life cycle and command register.
